// SPDX-License-Identifier: Apache-2.0
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "Table.h"

namespace luntop {

const char kWithSamples[] = "the table, --format jsonl or csv";

bool SamplesFormat(Format f) {
    // No default: a new format does not build until it says which it is.
    switch (f) {
        case Format::Table:
        case Format::Jsonl:
        case Format::Csv:
            return true;
        case Format::Json:
        case Format::Records:
        case Format::Prometheus:
            return false;
    }
    throw std::logic_error("not a format");
}

namespace {

bool ParseFormat(const std::string& s, Format& f) {
    if (s == "table")
        f = Format::Table;
    else if (s == "json")
        f = Format::Json;
    else if (s == "jsonl")
        f = Format::Jsonl;
    else if (s == "records")
        f = Format::Records;
    else if (s == "prometheus")
        f = Format::Prometheus;
    else if (s == "csv")
        f = Format::Csv;
    else
        return false;
    return true;
}

// Seconds from `least` to `most` into *out; "" or why not, naming `flag`.
std::string ParseSeconds(const std::string& v, double least, double most, const char* flag, double* out) {
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || errno != 0 || *end != '\0' || !std::isfinite(d) || d < least || d > most) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", least, most);
        return std::string(flag) + " wants seconds from " + range + ", not " + v;
    }
    *out = d;
    return "";
}

// What an option sets; "" or why its value is not usable.
using Setter = std::string (*)(const std::string& value, Options& out);

// Each option, once: the parser, the usage text and through it the manual
// page's check follow this table.
struct OptionRow {
    const char* name;
    char shortName;     // 0: none
    const char* value;  // what the usage calls its value; nullptr: it takes none
    const char* help;   // lines apart by '\n'; nullptr: listed on the last line
    Setter set;
};

// The strings the check sees are built in the setters' bodies, which run
// only when called; building the table itself cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
const OptionRow kOptions[] = {
    {"--format", 'f', "F",
     "table (default), json, jsonl, csv (the table's rates),\n"
     "records or prometheus",
     [](const std::string& v, Options& o) { return ParseFormat(v, o.format) ? "" : "unknown format " + v; }},
    {"--csv", 0, nullptr, "with --format records: comma-separated values (RFC 4180)",
     [](const std::string&, Options& o) { return o.csv = true, std::string(); }},
    {"--interval", 'i', "S",
     "seconds from the start of one sample to the next\n"
     "(default 2); also how long the first report off a terminal\n"
     "measures its rates over (default 0.5)",
     [](const std::string& v, Options& o) {
         std::string why = ParseSeconds(v, 0.1, 86400, "--interval", &o.interval);
         o.intervalGiven = why.empty();
         return why;
     }},
    {"--count", 'n', "N",
     "print N samples of the table, jsonl or csv and exit;\n"
     "with capture: N captures DIR/0001, DIR/0002, ... (up to 9999)",
     [](const std::string& v, Options& o) {
         char* end = nullptr;
         errno = 0;
         long n = std::strtol(v.c_str(), &end, 10);
         if (errno != 0 || *end != '\0' || n < 1) return "--count wants a number from 1 on, not " + v;
         o.count = n;
         return std::string();
     }},
    {"--sort", 's', "KEY",
     "table order: total (default: the busiest first), report,\n"
     "kind, device, uuid, lun, read, write, riops, wiops,\n"
     "coreread, corewrite, coreiops, rlat, wlat, queue\n"
     "(numbers largest first)",
     [](const std::string& v, Options& o) {
         o.sortGiven = true;
         if (v == "report") return o.sort = SortKey::Report, std::string();
         if (v == "total") return o.sort = SortKey::Total, std::string();
         for (const ColumnInfo& c : Columns()) {
             if (v == c.sortName) {
                 o.sort = c.key;
                 return std::string();
             }
         }
         return "unknown sort key " + v;
     }},
    {"--bytes", 'b', nullptr,
     "throughputs and sizes of the table and the record table\n"
     "in bytes, not K, M, G",
     [](const std::string&, Options& o) { return o.rawBytes = true, std::string(); }},
    {"--hide-idle", 'z', nullptr,
     "leave out of the table the LUNs without I/O in the\n"
     "interval",
     [](const std::string&, Options& o) { return o.hideIdle = o.hideIdleGiven = true, std::string(); }},
    {"--columns", 'o', "LIST",
     "the table's columns, in order, by their --sort names\n"
     "(kind,device,read,write); text columns come first",
     [](const std::string& v, Options& o) {
         o.columnsGiven = true;
         return ParseColumns(v, o.columns);
     }},
    {"--no-config", 0, nullptr, "neither read nor save the settings file (luntoprc)",
     [](const std::string&, Options& o) { return o.noConfig = true, std::string(); }},
    {"--color", 0, "WHEN",
     "auto (default: on a terminal, unless NO_COLOR is set),\n"
     "always or never; every mark reads without colour too",
     [](const std::string& v, Options& o) {
         o.colourGiven = true;
         if (v == "auto")
             o.colour = Colour::Auto;
         else if (v == "always")
             o.colour = Colour::Always;
         else if (v == "never")
             o.colour = Colour::Never;
         else
             return "--color wants auto, always or never, not " + v;
         return std::string();
     }},
    {"--timeout", 0, "S",
     "seconds a scan may take before luntop gives up on it and says\n"
     "where it is stuck (default 10)",
     [](const std::string& v, Options& o) { return ParseSeconds(v, 0.1, 3600, "--timeout", &o.timeout); }},
    {"--plugin", 0, "PATH",
     "report through this plug-in, loaded as the host loads it, on the\n"
     "live /config (not with --root)",
     [](const std::string& v, Options& o) { return o.plugin = v, std::string(); }},
    {"--root", 0, "DIR",
     "read DIR in place of /config; given again, or naming a capture\n"
     "series, the trees are read in turn, one per sample (a replay)",
     [](const std::string& v, Options& o) { return o.roots.push_back(v), std::string(); }},
    {"--loop", 0, nullptr, "a replay starts over after its last tree (else it ends there)",
     [](const std::string&, Options& o) { return o.loop = true, std::string(); }},
    {"--help", 'h', nullptr, nullptr, [](const std::string&, Options& o) { return o.help = true, std::string(); }},
    {"--version", 'V', nullptr, nullptr,
     [](const std::string&, Options& o) { return o.version = true, std::string(); }},
};

const OptionRow* ByName(const std::string& name) {
    for (const OptionRow& r : kOptions)
        if (name == r.name) return &r;
    return nullptr;
}

const OptionRow* ByShort(char c) {
    for (const OptionRow& r : kOptions)
        if (r.shortName != 0 && c == r.shortName) return &r;
    return nullptr;
}

// The options that were on the line.
using Given = std::set<std::string>;

// A line that the parser takes but that would do something other than
// what it seems to: each rule a row, checked in order.
struct Rule {
    bool capture;  // the rule of capture, or of the reports
    bool (*broken)(const Options& o, const Given& g);
    std::string (*why)(const Options& o);
};

std::string WithSamples(const char* what) { return std::string(what) + " goes with " + kWithSamples; }

// As above: only the rules' bodies build strings.
// NOLINTNEXTLINE(cert-err58-cpp)
const Rule kRules[] = {
    {true, [](const Options&, const Given& g) { return g.count("--format") > 0; },
     [](const Options&) { return std::string("--format does not go with capture"); }},
    {true,
     [](const Options& o, const Given& g) {
         return o.csv || g.count("--sort") > 0 || o.rawBytes || o.loop || o.hideIdle || g.count("--color") > 0;
     },
     [](const Options&) { return std::string("capture takes only --count, --interval, --root and --timeout"); }},
    {true, [](const Options& o, const Given&) { return o.count > 9999; },
     [](const Options& o) { return "a capture series holds up to 9999 captures, not " + std::to_string(o.count); }},
    {true, [](const Options& o, const Given&) { return !o.plugin.empty(); },
     [](const Options&) { return std::string("--plugin does not go with capture"); }},
    {true, [](const Options& o, const Given& g) { return o.intervalGiven && g.count("--count") == 0; },
     [](const Options&) { return std::string("--interval goes with --count in a capture series"); }},
    {true, [](const Options& o, const Given&) { return o.roots.size() > 1; },
     [](const Options&) { return std::string("capture reads one --root"); }},
    {false, [](const Options& o, const Given&) { return o.csv && o.format != Format::Records; },
     [](const Options&) { return std::string("--csv goes with --format records"); }},
    {false, [](const Options& o, const Given& g) { return g.count("--count") > 0 && !SamplesFormat(o.format); },
     [](const Options&) { return WithSamples("--count"); }},
    {false, [](const Options& o, const Given&) { return o.intervalGiven && !SamplesFormat(o.format); },
     [](const Options&) { return WithSamples("--interval"); }},
    {false, [](const Options& o, const Given& g) { return g.count("--sort") > 0 && o.format != Format::Table; },
     [](const Options&) { return std::string("--sort goes with the table"); }},
    {false, [](const Options& o, const Given& g) { return g.count("--color") > 0 && o.format != Format::Table; },
     [](const Options&) { return std::string("--color goes with the table"); }},
    {false, [](const Options& o, const Given& g) { return g.count("--columns") > 0 && o.format != Format::Table; },
     [](const Options&) { return std::string("--columns goes with the table"); }},
    {false, [](const Options& o, const Given&) { return o.hideIdle && o.format != Format::Table; },
     [](const Options&) { return std::string("--hide-idle goes with the table"); }},
    {false,
     [](const Options& o, const Given&) {
         return o.rawBytes && o.format != Format::Table && (o.format != Format::Records || o.csv);
     },
     [](const Options&) { return std::string("--bytes goes with the table or the record table"); }},
    {false, [](const Options& o, const Given&) { return o.roots.size() > 1 && !SamplesFormat(o.format); },
     [](const Options&) { return WithSamples("several --root trees"); }},
    {false, [](const Options& o, const Given&) { return !o.plugin.empty() && !o.roots.empty(); },
     [](const Options&) {
         return std::string("--plugin reads the live /config as the host does; it does not go with --root");
     }},
    {false, [](const Options& o, const Given&) { return o.loop && o.roots.empty(); },
     [](const Options&) { return std::string("--loop goes with a replay (--root)"); }},
};

// The column the options' help starts in.
constexpr size_t kHelpColumn = 21;

std::string OptionLines() {
    std::string out, last;
    for (const OptionRow& r : kOptions) {
        std::string left = r.shortName != 0 ? std::string("  -") + r.shortName + ", " : std::string(6, ' ');
        left += r.name;
        if (r.help == nullptr) {
            last += (last.empty() ? "  " : ", ") + left.substr(2);
            continue;
        }
        if (r.value != nullptr) left += std::string(" ") + r.value;
        out += left + std::string(left.size() < kHelpColumn - 2 ? kHelpColumn - left.size() : 2, ' ');
        for (const char* text = r.help;;) {
            const char* nl = std::strchr(text, '\n');
            out.append(text, nl != nullptr ? static_cast<size_t>(nl - text) : std::strlen(text));
            out += "\n";
            if (nl == nullptr) break;
            text = nl + 1;
            out += std::string(kHelpColumn, ' ');
        }
    }
    return out + last + "\n";
}

}  // namespace

const char* SortKeyName(SortKey key) {
    if (key == SortKey::Report) return "report";
    if (key == SortKey::Total) return "total";
    for (const ColumnInfo& c : Columns())
        if (c.key == key) return c.sortName;
    return "?";
}

std::string ParseColumns(const std::string& list, std::vector<SortKey>& out) {
    out.clear();
    size_t at = 0;
    while (true) {
        size_t comma = list.find(',', at);
        std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const ColumnInfo* found = nullptr;
        for (const ColumnInfo& c : Columns())
            if (name == c.sortName) found = &c;
        if (found == nullptr) return name.empty() ? "an empty column name in " + list : "unknown column " + name;
        for (SortKey k : out)
            if (k == found->key) return "column " + name + " given twice";
        out.push_back(found->key);
        if (comma == std::string::npos) return "";
        at = comma + 1;
    }
}

std::string ColumnList(const std::vector<SortKey>& columns) {
    std::string out;
    for (SortKey k : columns) out += (out.empty() ? "" : ",") + std::string(SortKeyName(k));
    return out;
}

SortKey StepSort(SortKey key, int step) {
    const int keys = static_cast<int>(SortKey::Queue) + 1;
    int at = (static_cast<int>(key) + step % keys + keys) % keys;
    return static_cast<SortKey>(at);
}

bool UseColour(Colour asked, bool terminal, const char* noColor, const char* term) {
    if (asked != Colour::Auto) return asked == Colour::Always;
    if (noColor != nullptr && *noColor != '\0') return false;
    return terminal && term != nullptr && std::strcmp(term, "dumb") != 0 && *term != '\0';
}

const std::string& UsageText() {
    static const std::string text =
        "usage: luntop [options]\n"
        "       luntop capture DIR [--count N [--interval S]] [--root DIR] [--timeout S]\n"
        "Shows the I/O of the SCSI target core's LUNs, as the tarniscsitop plug-in reports it.\n"
        "\n" +
        OptionLines() +
        "\n"
        "capture DIR copies the files the plug-in reads into the new or empty DIR,\n"
        "with the time and luntop's version. In a terminal the table refreshes\n"
        "until q or Ctrl-C (? lists the keys; the view's settings are kept in\n"
        "$XDG_CONFIG_HOME/luntop/luntoprc); elsewhere, or with --count, it prints\n"
        "plain samples: one by default, its rates over a first half second, with\n"
        "--interval one per interval until --count samples or a signal.\n";
    return text;
}

std::string ParseOptions(int argc, const char* const* argv, Options& out) {
    out = Options();
    Given given;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const OptionRow* row = nullptr;
        std::string name, value;
        bool inlineValue = false;
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
            // -f json, or -fjson
            row = ByShort(arg[1]);
            if (row == nullptr) return "unknown option " + arg.substr(0, 2);
            name = row->name;
            if (arg.size() > 2) {
                if (row->value == nullptr) return arg.substr(0, 2) + " takes no value";
                value = arg.substr(2);
                inlineValue = true;
            }
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            size_t eq = arg.find('=');
            inlineValue = eq != std::string::npos;
            name = inlineValue ? arg.substr(0, eq) : arg;
            if (inlineValue) value = arg.substr(eq + 1);
            row = ByName(name);
            if (row == nullptr) return "unknown option " + name;
        } else {
            positional.push_back(arg);
            continue;
        }
        if (row->value == nullptr && inlineValue) return name + " takes no value";
        if (row->value != nullptr) {
            if (!inlineValue) {
                if (i + 1 >= argc) return name + " needs a value";
                value = argv[++i];
            }
            if (value.empty()) return name + " needs a value";
        }
        std::string problem = row->set(value, out);
        if (!problem.empty()) return problem;
        given.insert(row->name);
    }
    if (out.help || out.version) return "";
    if (!positional.empty()) {
        if (positional[0] != "capture") return "unexpected argument " + positional[0];
        if (positional.size() != 2) return "capture wants one directory";
        out.capture = true;
        out.captureDir = positional[1];
    }
    // An option that would change nothing is a mistake in the line.
    for (const Rule& r : kRules)
        if (r.capture == out.capture && r.broken(out, given)) return r.why(out);
    return "";
}

}  // namespace luntop
