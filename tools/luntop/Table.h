// SPDX-License-Identifier: Apache-2.0
// The refreshing view's model: LUNs of one JSON report, the rates between
// two reports, and the text table.
#ifndef LUNTOP_TABLE_H
#define LUNTOP_TABLE_H

#include <json/value.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/Layout.h"

#include "Options.h"

namespace luntop {

// A counter's entry in the library's catalogue, by its JSON member; only
// for members that are there.
constexpr size_t CounterEntry(std::string_view member) {
    for (size_t i = 0; i < tarn::layout::kCounterCount; ++i)
        if (tarn::layout::kCounters[i].member == member) return i;
    // In a constant expression, a member the catalogue lacks does not compile.
    throw "not a counter of the catalogue";
}

// The entries luntop computes with. Latencies are in the target core's
// latency unit; its throughputs and IOPS are its own figures per second.
namespace counter {
inline constexpr size_t kReadBytes = CounterEntry("ReadBytes");
inline constexpr size_t kWriteBytes = CounterEntry("WriteBytes");
inline constexpr size_t kReadCmds = CounterEntry("ReadCmdCount");
inline constexpr size_t kWriteCmds = CounterEntry("WriteCmdCount");
inline constexpr size_t kCoreReadThroughput = CounterEntry("ReadThroughput");
inline constexpr size_t kCoreWriteThroughput = CounterEntry("WriteThroughput");
inline constexpr size_t kCoreIops = CounterEntry("TotalIOPS");
inline constexpr size_t kReadLatency = CounterEntry("ReadAvgLatency");
inline constexpr size_t kWriteLatency = CounterEntry("WriteAvgLatency");
inline constexpr size_t kQueued = CounterEntry("QueueQUE");
inline constexpr size_t kExecuting = CounterEntry("QueueEXE");
inline constexpr size_t kWriteback = CounterEntry("QueueWBK");
}  // namespace counter

struct Lun {
    // Who the LUN is: its backstore and LUN directory names, as the tree
    // has them ("fileio_0", "LUN_2"). Empty only for a report that does not
    // say (a plug-in loaded with --plugin).
    std::string backstore;
    std::string lunDir;
    std::string kind;  // the report's "type"
    std::string device;
    std::string uuid;
    // The LUN could not be read: `cause` says where and why, and the
    // counters are all 0.
    bool failed = false;
    std::string cause;
    // Each counter of the report at its catalogue entry; 0 when absent.
    std::array<uint64_t, tarn::layout::kCounterCount> counters{};
    uint64_t operator[](size_t entry) const { return counters[entry]; }
    uint64_t& operator[](size_t entry) { return counters[entry]; }
};

// A counter member's value (tarntools::CounterNumber); absent gives 0.
uint64_t CounterValue(const Json::Value& entry, std::string_view member);

std::vector<Lun> LunsFromReport(const Json::Value& report);

struct Row {
    Lun lun;
    bool hasRates = false;  // false: first sample of this LUN, or its counters went back
    double readBytesPerSec = 0, writeBytesPerSec = 0, readIops = 0, writeIops = 0;
};

// Rows of `now`, with rates from the same LUN in `before`, `seconds`
// earlier: the LUN of the same kind, device and UUID, and among LUNs that
// share all three, the one at the same place in report order.
std::vector<Row> ComputeRows(const std::vector<Lun>& before, const std::vector<Lun>& now, double seconds);

// Stable: LUNs that tie keep the report's order. Numbers sort largest
// first and text in byte order; `reverse` turns either round.
void SortRows(std::vector<Row>& rows, SortKey key, bool reverse = false);

// No I/O in the interval: rates known and all of them 0. A row without
// rates yet, or a LUN that could not be read, is not idle.
bool RowIdle(const Row& row);

// Whether the row's name or UUID holds `filter`, ASCII letters in either
// case, as the tree has it or as the table shows it ("\x1B").
bool RowMatches(const Row& row, const std::string& filter);

// 1536 -> "1.5K": binary multiples, one decimal below 10 of a unit.
std::string HumanBytes(double bytes);

// 7680 -> "7.7K": commands in decimal multiples, one decimal below 10 of
// a unit, zero included ("0.0").
std::string HumanCount(double count);

// A latency of the report in milliseconds (tarntools::kLatencyUnitsPerSecond).
double LatencyMs(uint64_t latency);

// The table's columns, in order, with what the help screen says of each.
struct ColumnInfo {
    const char* header;
    const char* help;
    SortKey key;
    const char* sortName;  // its name for --sort
};
const std::vector<ColumnInfo>& Columns();

// Above these a latency or a queue is marked: "!" after the figure, and
// in colour where the terminal has it.
constexpr double kLatencyMarkMs = 20;
constexpr uint64_t kQueueMark = 32;

struct TableLayout {
    SortKey sort = SortKey::Report;
    bool reverse = false;
    bool rawBytes = false;
    bool totals = false;      // a line of totals over the rows, under the header
    size_t width = 0;         // terminal columns; 0: as wide as the cells need
    size_t firstNumber = 0;   // scrolled columns off to the left
    bool revealSort = false;  // scroll so that the sorted column is shown
    // The columns chosen, by their sort keys (-o): the text ones first, each
    // kind in the order given; empty: all.
    std::vector<SortKey> columns;
};

// What a stretch of a line means, for a terminal that shows colour.
enum class Style { Sorted, Marked, Failed, Total };
struct Span {
    size_t begin, end;  // bytes of the line
    Style style;
};

struct RenderedTable {
    std::vector<std::string> lines;          // column header, [totals,] then one line per row
    std::vector<std::vector<Span>> spans;    // for each line
    size_t headerLines = 1;                  // the header, and the totals when asked for
    size_t hiddenLeft = 0, hiddenRight = 0;  // columns not shown, reached by scrolling
    size_t firstNumber = 0;                  // the scroll the table was drawn with
};

// In a narrow width the numbers stay whole: the UUID (and the backstore
// and LUN directory) go first, then the
// name is shortened, then the kind goes. Columns that went, and numeric
// ones that still do not fit, are reached by horizontal scrolling: the
// numbers, then the kind and the UUID. Room the shown columns leave goes
// to the name, so that it is cut only when the row is full; without a
// width (plain output) a name is cut beyond 32 cells. A LUN that could not
// be read shows why in place of its numbers; the totals line sums rates
// and queues and takes the worst latency.
RenderedTable RenderTable(const std::vector<Row>& rows, const TableLayout& layout);

// Generic aligned table of raw cells, escaped for the terminal and padded
// by display width: `rightAligned[i]` for numeric columns.
std::vector<std::string> RenderColumns(const std::vector<std::vector<std::string>>& cells,
                                       const std::vector<bool>& rightAligned);

}  // namespace luntop

#endif
