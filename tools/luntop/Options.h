// SPDX-License-Identifier: Apache-2.0
// Command line of luntop, parsed without touching the process.
#ifndef LUNTOP_OPTIONS_H
#define LUNTOP_OPTIONS_H

#include <string>
#include <vector>

namespace luntop {

enum class Format { Table, Json, Jsonl, Records, Prometheus, Csv };

// Order of the table's rows; Report keeps the plug-in's order, Total puts
// the busiest first (read and written bytes per second). The order here is
// the order of the table's columns, which < and > walk.
enum class SortKey {
    Report,
    Total,
    Kind,
    Device,
    Uuid,
    Place,
    Read,
    Write,
    ReadIops,
    WriteIops,
    CoreRead,
    CoreWrite,
    CoreIops,
    ReadLat,
    WriteLat,
    Queue
};

enum class Colour { Auto, Always, Never };

struct Options {
    double interval = 2.0;           // seconds
    long count = 0;                  // 0: not given
    double timeout = 10;             // seconds a scan may take before it counts as stuck
    std::vector<SortKey> columns;    // -o: the table's columns by their sort names; empty: all
    std::string plugin;              // empty: the tree's own scan, in-process
    std::vector<std::string> roots;  // trees read in place of /config, one per sample in turn
    std::string captureDir;
    Format format = Format::Table;
    SortKey sort = SortKey::Total;
    Colour colour = Colour::Auto;
    bool csv = false;
    bool intervalGiven = false;
    bool rawBytes = false;  // throughputs as plain bytes per second
    bool hideIdle = false;  // LUNs without I/O in the interval are left out
    bool reverse = false;   // from the settings: the order turned round
    bool noConfig = false;  // the settings file is neither read nor written
    // What the command line set, which the settings file does not change.
    bool sortGiven = false, hideIdleGiven = false, colourGiven = false, columnsGiven = false;
    bool capture = false;
    bool loop = false;  // a replay starts over after its last tree
    bool help = false;
    bool version = false;
};

// Fills `out` from argv[1..]; returns "" or the reason the line is not usable.
[[nodiscard]] std::string ParseOptions(int argc, const char* const* argv, Options& out);

// "kind,device,read" (-o) as columns; "" or why not. Names as --sort
// gives them, each once.
[[nodiscard]] std::string ParseColumns(const std::string& list, std::vector<SortKey>& out);
std::string ColumnList(const std::vector<SortKey>& columns);

// Name of a sort key as given on the command line.
const char* SortKeyName(SortKey key);

// The sort key `step` columns to the right (left when negative), round
// from the last to the first.
SortKey StepSort(SortKey key, int step);

// Whether the view draws in colour: --color, then NO_COLOR (set and not
// empty: none), a terminal and a TERM other than "dumb".
bool UseColour(Colour asked, bool terminal, const char* noColor, const char* term);

// The --help text, from the same table as the parser.
const std::string& UsageText();

// The first report off a terminal measures its rates over this many
// seconds, unless --interval says how long.
constexpr double kFirstInterval = 0.5;

// The formats that show samples rather than one report, and how messages
// name them.
bool SamplesFormat(Format f);
extern const char kWithSamples[];

}  // namespace luntop

#endif
