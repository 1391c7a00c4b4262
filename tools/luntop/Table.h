// The refreshing view's model: LUNs of one JSON report, the rates between
// two reports, and the text table.
#ifndef LUNTOP_TABLE_H
#define LUNTOP_TABLE_H

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Options.h"

namespace luntop {

struct Lun {
    std::string kind;  // the report's "type"
    std::string device;
    std::string uuid;
    uint64_t readBytes = 0, writeBytes = 0, readCmds = 0, writeCmds = 0;
    // The target core's own figures, in its own units.
    uint64_t coreReadThroughput = 0, coreWriteThroughput = 0, coreIops = 0;
    uint64_t readLatency = 0, writeLatency = 0;
    uint64_t queued = 0, executing = 0, writeback = 0;
};

// A counter member's value; text that is no plain decimal number gives 0.
uint64_t CounterValue(const Json::Value& entry, const char* member);

std::vector<Lun> LunsFromReport(const Json::Value& report);

struct Row {
    Lun lun;
    bool hasRates = false;  // false: first sample of this LUN, or its counters went back
    double readBytesPerSec = 0, writeBytesPerSec = 0, readIops = 0, writeIops = 0;
};

// Rows of `now`, with rates from the LUN of the same kind, device and UUID
// in `before`, `seconds` earlier.
std::vector<Row> ComputeRows(const std::vector<Lun>& before, const std::vector<Lun>& now, double seconds);

// Stable: LUNs that tie keep the report's order.
void SortRows(std::vector<Row>& rows, SortKey key);

// 1536 -> "1.5K": binary multiples, one decimal below 10 of a unit.
std::string HumanBytes(double bytes);

// Column header and one line per row, columns padded to fit.
std::vector<std::string> RenderRows(const std::vector<Row>& rows);

// Generic aligned table: `rightAligned[i]` for numeric columns.
std::vector<std::string> RenderColumns(const std::vector<std::vector<std::string>>& cells,
                                       const std::vector<bool>& rightAligned);

}  // namespace luntop

#endif
