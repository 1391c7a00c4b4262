// Command line of luntop, parsed without touching the process.
#ifndef LUNTOP_OPTIONS_H
#define LUNTOP_OPTIONS_H

#include <string>
#include <vector>

namespace luntop {

enum class Format { Table, Json, Records, Prometheus };

// Order of the table's rows; Report keeps the plug-in's order.
enum class SortKey { Report, Kind, Device, Uuid, Read, Write, ReadIops, WriteIops, ReadLat, WriteLat, Queue };

struct Options {
    Format format = Format::Table;
    bool csv = false;
    double interval = 2.0;  // seconds
    long count = 0;         // 0: not given
    SortKey sort = SortKey::Report;
    std::string plugin;               // empty: the library beside the tool
    std::vector<std::string> roots;   // trees read in place of /config, one per sample in turn
    bool capture = false;
    std::string captureDir;
    bool help = false;
    bool version = false;
};

// Fills `out` from argv[1..]; returns "" or the reason the line is not usable.
std::string ParseOptions(int argc, const char* const* argv, Options& out);

// Name of a sort key as given on the command line.
const char* SortKeyName(SortKey key);

extern const char kUsage[];

}  // namespace luntop

#endif
