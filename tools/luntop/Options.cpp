#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace luntop {

const char kUsage[] =
    "usage: luntop [options]\n"
    "       luntop capture DIR [--root DIR]\n"
    "Shows the I/O of the SCSI target core's LUNs, as the tarniscsitop plug-in reports it.\n"
    "\n"
    "  --format F     table (default), json, records or prometheus\n"
    "  --csv          with --format records: comma-separated values\n"
    "  --interval S   seconds between samples of the table (default 2)\n"
    "  --count N      print N samples of the table and exit\n"
    "  --sort KEY     table order: report (default), kind, device, uuid, read, write,\n"
    "                 riops, wiops, rlat, wlat, queue (numbers largest first)\n"
    "  --plugin PATH  load this plug-in instead of the one installed beside luntop\n"
    "  --root DIR     read DIR in place of /config; given again, the trees are\n"
    "                 read in turn, one per sample (a replay of successive captures)\n"
    "  --help, --version\n"
    "\n"
    "capture DIR copies the files the plug-in reads into the new or empty DIR.\n"
    "In a terminal the table refreshes until q or Ctrl-C; elsewhere, or with\n"
    "--count, it prints plain samples (one by default) and exits.\n";

namespace {

struct SortName {
    const char* name;
    SortKey key;
};
constexpr SortName kSortNames[] = {
    {"report", SortKey::Report}, {"kind", SortKey::Kind},       {"device", SortKey::Device},
    {"uuid", SortKey::Uuid},     {"read", SortKey::Read},       {"write", SortKey::Write},
    {"riops", SortKey::ReadIops}, {"wiops", SortKey::WriteIops}, {"rlat", SortKey::ReadLat},
    {"wlat", SortKey::WriteLat}, {"queue", SortKey::Queue},
};

bool ParseFormat(const std::string& s, Format& f) {
    if (s == "table") f = Format::Table;
    else if (s == "json") f = Format::Json;
    else if (s == "records") f = Format::Records;
    else if (s == "prometheus") f = Format::Prometheus;
    else return false;
    return true;
}

}  // namespace

const char* SortKeyName(SortKey key) {
    for (const SortName& s : kSortNames)
        if (s.key == key) return s.name;
    return "?";
}

std::string ParseOptions(int argc, const char* const* argv, Options& out) {
    out = Options();
    bool countGiven = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (name == "--help" || name == "--version" || name == "--csv") {
            if (inlineValue) return name + " takes no value";
            if (name == "--help") out.help = true;
            else if (name == "--version") out.version = true;
            else out.csv = true;
            continue;
        }
        if (name != "--format" && name != "--interval" && name != "--count" && name != "--sort" &&
            name != "--plugin" && name != "--root")
            return "unknown option " + name;
        if (!inlineValue) {
            if (i + 1 >= argc) return name + " needs a value";
            value = argv[++i];
        }
        if (value.empty()) return name + " needs a value";
        if (name == "--format") {
            if (!ParseFormat(value, out.format)) return "unknown format " + value;
        } else if (name == "--interval") {
            char* end = nullptr;
            errno = 0;
            double v = std::strtod(value.c_str(), &end);
            if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0.1 || v > 86400)
                return "--interval wants seconds from 0.1 to 86400, not " + value;
            out.interval = v;
        } else if (name == "--count") {
            char* end = nullptr;
            errno = 0;
            long v = std::strtol(value.c_str(), &end, 10);
            if (errno != 0 || *end != '\0' || v < 1) return "--count wants a positive number, not " + value;
            out.count = v;
            countGiven = true;
        } else if (name == "--sort") {
            bool found = false;
            for (const SortName& s : kSortNames) {
                if (value == s.name) {
                    out.sort = s.key;
                    found = true;
                }
            }
            if (!found) return "unknown sort key " + value;
        } else if (name == "--plugin") {
            out.plugin = value;
        } else {
            out.roots.push_back(value);
        }
    }
    if (out.help || out.version) return "";
    if (!positional.empty()) {
        if (positional[0] != "capture") return "unexpected argument " + positional[0];
        if (positional.size() != 2) return "capture wants one directory";
        out.capture = true;
        out.captureDir = positional[1];
    }
    if (out.csv && out.format != Format::Records) return "--csv goes with --format records";
    if (countGiven && out.format != Format::Table) return "--count goes with the table";
    return "";
}

}  // namespace luntop
