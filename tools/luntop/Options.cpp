#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace luntop {

const char kUsage[] =
    "usage: luntop [options]\n"
    "       luntop capture DIR [--count N [--interval S]] [--root DIR]\n"
    "Shows the I/O of the SCSI target core's LUNs, as the tarniscsitop plug-in reports it.\n"
    "\n"
    "  -f, --format F     table (default), json, jsonl, records or prometheus\n"
    "      --csv          with --format records: comma-separated values (RFC 4180)\n"
    "  -i, --interval S   seconds between samples of the table, jsonl and a capture\n"
    "                     series (default 2)\n"
    "  -n, --count N      print N samples of the table or jsonl and exit;\n"
    "                     with capture: N captures DIR/0001, DIR/0002, ... (up to 9999)\n"
    "  -s, --sort KEY     table order: report (default), kind, device, uuid, read, write,\n"
    "                     riops, wiops, coreread, corewrite, coreiops, rlat, wlat, queue\n"
    "                     (numbers largest first)\n"
    "  -b, --bytes        throughputs and sizes of the table and the record table\n"
    "                     in bytes, not K, M, G\n"
    "      --plugin PATH  load this plug-in instead of the one installed beside luntop\n"
    "      --root DIR     read DIR in place of /config; given again, or naming a capture\n"
    "                     series, the trees are read in turn, one per sample (a replay)\n"
    "      --loop         a replay starts over after its last tree (else it ends there)\n"
    "  -h, --help, -V, --version\n"
    "\n"
    "capture DIR copies the files the plug-in reads into the new or empty DIR,\n"
    "with the time and luntop's version. In a terminal the table refreshes\n"
    "until q or Ctrl-C (? lists the keys); elsewhere, or with --count, it\n"
    "prints plain samples: one by default, with --interval one per interval\n"
    "until --count samples or a signal.\n";

namespace {

struct SortName {
    const char* name;
    SortKey key;
};
constexpr SortName kSortNames[] = {
    {"report", SortKey::Report},      {"kind", SortKey::Kind},           {"device", SortKey::Device},
    {"uuid", SortKey::Uuid},          {"read", SortKey::Read},           {"write", SortKey::Write},
    {"riops", SortKey::ReadIops},     {"wiops", SortKey::WriteIops},     {"coreread", SortKey::CoreRead},
    {"corewrite", SortKey::CoreWrite}, {"coreiops", SortKey::CoreIops},  {"rlat", SortKey::ReadLat},
    {"wlat", SortKey::WriteLat},      {"queue", SortKey::Queue},
};

bool ParseFormat(const std::string& s, Format& f) {
    if (s == "table") f = Format::Table;
    else if (s == "json") f = Format::Json;
    else if (s == "jsonl") f = Format::Jsonl;
    else if (s == "records") f = Format::Records;
    else if (s == "prometheus") f = Format::Prometheus;
    else return false;
    return true;
}

// Short spellings of the long options.
const char* LongOf(char c) {
    switch (c) {
    case 'h': return "--help";
    case 'V': return "--version";
    case 'f': return "--format";
    case 'i': return "--interval";
    case 'n': return "--count";
    case 's': return "--sort";
    case 'b': return "--bytes";
    default: return nullptr;
    }
}

bool TakesValue(const std::string& name) {
    return name == "--format" || name == "--interval" || name == "--count" || name == "--sort" ||
           name == "--plugin" || name == "--root";
}

}  // namespace

const char* SortKeyName(SortKey key) {
    for (const SortName& s : kSortNames)
        if (s.key == key) return s.name;
    return "?";
}

std::string ParseOptions(int argc, const char* const* argv, Options& out) {
    out = Options();
    bool countGiven = false, sortGiven = false, formatGiven = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name, value;
        bool inlineValue = false;
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
            // -f json, or -fjson
            const char* full = LongOf(arg[1]);
            if (full == nullptr) return "unknown option " + arg.substr(0, 2);
            name = full;
            if (arg.size() > 2) {
                if (!TakesValue(name)) return arg.substr(0, 2) + " takes no value";
                value = arg.substr(2);
                inlineValue = true;
            }
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            name = arg;
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
        } else {
            positional.push_back(arg);
            continue;
        }
        if (name == "--help" || name == "--version" || name == "--csv" || name == "--bytes" || name == "--loop") {
            if (inlineValue) return name + " takes no value";
            if (name == "--help") out.help = true;
            else if (name == "--version") out.version = true;
            else if (name == "--csv") out.csv = true;
            else if (name == "--loop") out.loop = true;
            else out.rawBytes = true;
            continue;
        }
        if (!TakesValue(name)) return "unknown option " + name;
        if (!inlineValue) {
            if (i + 1 >= argc) return name + " needs a value";
            value = argv[++i];
        }
        if (value.empty()) return name + " needs a value";
        if (name == "--format") {
            if (!ParseFormat(value, out.format)) return "unknown format " + value;
            formatGiven = true;
        } else if (name == "--interval") {
            char* end = nullptr;
            errno = 0;
            double v = std::strtod(value.c_str(), &end);
            if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0.1 || v > 86400)
                return "--interval wants seconds from 0.1 to 86400, not " + value;
            out.interval = v;
            out.intervalGiven = true;
        } else if (name == "--count") {
            char* end = nullptr;
            errno = 0;
            long v = std::strtol(value.c_str(), &end, 10);
            if (errno != 0 || *end != '\0' || v < 1) return "--count wants a number from 1 on, not " + value;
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
            sortGiven = true;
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
    // An option that would change nothing is a mistake in the line.
    if (out.capture) {
        if (formatGiven) return "--format does not go with capture";
        if (out.csv || sortGiven || out.rawBytes || out.loop) return "capture takes only --count, --interval and --root";
        if (out.count > 9999) return "a capture series holds up to 9999 captures, not " + std::to_string(out.count);
        if (!out.plugin.empty()) return "--plugin does not go with capture";
        if (out.intervalGiven && !countGiven) return "--interval goes with --count in a capture series";
        if (out.roots.size() > 1) return "capture reads one --root";
        return "";
    }
    bool samples = out.format == Format::Table || out.format == Format::Jsonl;
    if (out.csv && out.format != Format::Records) return "--csv goes with --format records";
    if (countGiven && !samples) return "--count goes with the table or --format jsonl";
    if (out.intervalGiven && !samples) return "--interval goes with the table or --format jsonl";
    if (sortGiven && out.format != Format::Table) return "--sort goes with the table";
    if (out.rawBytes && out.format != Format::Table && (out.format != Format::Records || out.csv))
        return "--bytes goes with the table or the record table";
    if (out.roots.size() > 1 && !samples) return "several --root trees go with the table or --format jsonl";
    if (out.loop && out.roots.empty()) return "--loop goes with a replay (--root)";
    return "";
}

}  // namespace luntop
