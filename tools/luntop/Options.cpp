// SPDX-License-Identifier: Apache-2.0
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Flags.h"
#include "Table.h"

namespace luntop {

// Turns the command line into an Options value, or into one text saying why the line is refused.
// Each row of kOptions holds an option's name, help and setter; ParseOptions runs the parser over
// that table, sorts out the capture words, then checks the finished values against one of two rule
// lists. The rules run after the whole line is read, so the order in which options were typed does
// not matter to them. A text returned by a setter, by ParseColumns or by ParseOptions is a
// refusal, and an empty one means success. Sort and column names are looked up in Columns(), both
// when they are read and when they are written back.
const char kWithSamples[] = "the table, --format jsonl or csv";

// True for the formats that can be printed again and again, one sample at a time, false for those
// that are one report. kReportRules uses it to refuse --count, --interval and several --root trees
// with a one-report format. kWithSamples names the same formats in words, so the two have to
// change together.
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
    // Reached only with a value that is none of the enumerators, such as one made by a cast.
    throw std::logic_error("not a format");
}

namespace {

// Names match exactly, case included. On an unknown name f keeps its value and the setter of
// --format turns the false into a message.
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
    // strtod sets end to the first character it did not use, which is how "2s" is told from "2".
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    double d = std::strtod(v.c_str(), &end);
    // strtod also takes "nan" and "inf". A NaN is neither below least nor above most, so the two
    // comparisons alone would let it through; isfinite stops it. Both bounds themselves are
    // accepted.
    if (v.empty() || errno != 0 || *end != '\0' || !std::isfinite(d) || d < least || d > most) {
        // For --interval 0.05 the text becomes "--interval wants seconds from 0.1 to 86400, not
        // 0.05". The result in *out is not touched on this path.
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", least, most);
        return std::string(flag) + " wants seconds from " + range + ", not " + v;
    }
    *out = d;
    return "";
}

using tarntools::flags::Flag;
using tarntools::flags::Given;
using tarntools::flags::Kind;
using tarntools::flags::Rule;

// How a refused line is put to the operator.
std::string Say(const tarntools::flags::Problem& p) {
    using tarntools::flags::Fault;
    // Some texts use p.typed and others p.name, so a fault can be put in the operator's own
    // spelling or under the option's table name.
    switch (p.fault) {
        case Fault::Unknown:
            return "unknown option " + p.typed;
        case Fault::TakesNoValue:
            return p.typed + " takes no value";
        case Fault::NeedsValue:
        case Fault::Empty:
            return p.name + " needs a value";
        // The reason goes out as it stands, with no option name added. A setter whose text should
        // name its option has to do so itself, as ParseSeconds does through its flag argument.
        case Fault::BadValue:
            return p.why;
        case Fault::Stray:
        case Fault::Twice:
            break;  // words are handed back, and any option may come again
    }
    // Faults that leave the switch by break end here, and so would a value outside the
    // enumeration.
    return p.word + ": not usable";
}

// Builds a row for an option with a value. The setter gets that value and the Options to change,
// and returns an empty string or the reason for refusing it.
constexpr Flag<Options> Valued(const char* name, char shortName, const char* valueName, const char* help,
                               Flag<Options>::Setter set) {
    return {name, shortName, Kind::Valued, valueName, help, set};
}
// The short name is 0, so an option made here has only its long form.
constexpr Flag<Options> Path(const char* name, const char* valueName, const char* help, Flag<Options>::Setter set) {
    return {name, 0, Kind::Path, valueName, help, set};
}
// A switch has no value name, and the setters in the table ignore their string argument. They can
// turn a setting on but not off.
constexpr Flag<Options> Switch(const char* name, char shortName, const char* help, Flag<Options>::Setter set) {
    return {name, shortName, Kind::Switch, "", help, set};
}
// An action has no setter and no help text, only a pointer to the bool in Options that it stands
// for. ParseOptions looks at those bools before it checks anything else.
constexpr Flag<Options> Action(const char* name, char shortName, bool Options::*on) {
    return {name, shortName, Kind::Action, "", "", nullptr, on};
}

// Each option, once: the parser, the usage text and through it the manual
// page's check follow this table.
constexpr Flag<Options> kOptions[] = {
    Valued("--format", 'f', " F",
           "table (default), json, jsonl, csv (the table's rates),\n"
           "records or prometheus",
           [](const std::string& v, Options& o) { return ParseFormat(v, o.format) ? "" : "unknown format " + v; }),
    Switch("--csv", 0, "with --format records: comma-separated values (RFC 4180)",
           [](const std::string&, Options& o) { return o.csv = true, std::string(); }),
    Valued("--interval", 'i', " S",
           "seconds from the start of one sample to the next\n"
           "(default 2); also how long the first report off a terminal\n"
           "measures its rates over (default 0.5)",
           [](const std::string& v, Options& o) {
               // The lower bound of 0.1 keeps the interval above zero for the code that paces the
               // samples.
               std::string why = ParseSeconds(v, 0.1, 86400, "--interval", &o.interval);
               // PlainSamples needs to know that an interval was typed, not just its value:
               // without --count, a typed interval makes it stream, even if it equals the default.
               o.intervalGiven = why.empty();
               return why;
           }),
    Valued("--count", 'n', " N",
           "print N samples of the table, jsonl or csv and exit;\n"
           "with capture: N captures DIR/0001, DIR/0002, ... (up to 9999)",
           [](const std::string& v, Options& o) {
               char* end = nullptr;
               errno = 0;
               long n = std::strtol(v.c_str(), &end, 10);
               // Zero is refused because a count of 0 in Options means that none was given:
               // CaptureRun then takes a single capture, and PlainSamples works out its own
               // number. "3x" fails on the leftover character, and a number too large for long
               // fails on errno.
               if (errno != 0 || *end != '\0' || n < 1) return "--count wants a number from 1 on, not " + v;
               o.count = n;
               return std::string();
           }),
    Valued("--sort", 's', " KEY",
           "table order: total (default: the busiest first), report,\n"
           "kind, device, uuid, lun, read, write, riops, wiops,\n"
           "coreread, corewrite, coreiops, rlat, wlat, queue\n"
           "(numbers largest first)",
           [](const std::string& v, Options& o) {
               // Typing the default, --sort total, leaves o.sort as it was, so only this flag
               // shows that the option was used.
               o.sortGiven = true;
               // These two keys are matched by name here, ahead of the columns; SortKeyName treats
               // them the same way in the other direction.
               if (v == "report") return o.sort = SortKey::Report, std::string();
               if (v == "total") return o.sort = SortKey::Total, std::string();
               for (const ColumnInfo& c : Columns()) {
                   if (v == c.sortName) {
                       o.sort = c.key;
                       return std::string();
                   }
               }
               // No key matched, and o.sort still has its earlier value.
               return "unknown sort key " + v;
           }),
    Switch("--bytes", 'b',
           "throughputs and sizes of the table and the record table\n"
           "in bytes, not K, M, G",
           [](const std::string&, Options& o) { return o.rawBytes = true, std::string(); }),
    Switch("--hide-idle", 'z',
           "leave out of the table the LUNs without I/O in the\n"
           "interval",
           [](const std::string&, Options& o) { return o.hideIdle = o.hideIdleGiven = true, std::string(); }),
    Valued("--columns", 'o', " LIST",
           "the table's columns, in order, by their --sort names\n"
           "(kind,device,read,write); text columns come first",
           [](const std::string& v, Options& o) {
               o.columnsGiven = true;
               // ParseColumns empties the list first, so a second --columns replaces the first
               // one, whereas each --root adds a tree.
               return ParseColumns(v, o.columns);
           }),
    Switch("--no-config", 0, "neither read nor save the settings file (luntoprc)",
           [](const std::string&, Options& o) { return o.noConfig = true, std::string(); }),
    Valued("--color", 0, " WHEN",
           "auto (default: on a terminal, unless NO_COLOR is set),\n"
           "always or never; every mark reads without colour too",
           [](const std::string& v, Options& o) {
               // As with --sort, this tells a typed "auto" from the default.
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
           }),
    Valued("--timeout", 0, " S",
           "seconds a scan may take before luntop gives up on it and says\n"
           "where it is stuck (default 10)",
           [](const std::string& v, Options& o) { return ParseSeconds(v, 0.1, 3600, "--timeout", &o.timeout); }),
    Path("--plugin", " PATH",
         "report through this plug-in, loaded as the host loads it, on the\n"
         "live /config (not with --root)",
         [](const std::string& v, Options& o) { return o.plugin = v, std::string(); }),
    Path("--root", " DIR",
         "read DIR in place of /config; given again, or naming a capture\n"
         "series, the trees are read in turn, one per sample (a replay)",
         [](const std::string& v, Options& o) { return o.roots.push_back(v), std::string(); }),
    Switch("--loop", 0, "a replay starts over after its last tree (else it ends there)",
           [](const std::string&, Options& o) { return o.loop = true, std::string(); }),
    Action("--help", 'h', &Options::help),
    Action("--version", 'V', &Options::version),
};

// The column the options' help starts in.
constexpr size_t kHelpColumn = 21;

// The table is built on the first call and then shared by ParseOptions and UsageText, so the help
// lists the same options that the parser accepts. Positional words are let through because
// "capture DIR" is made of them.
const tarntools::flags::Table<Options>& OptionTable() {
    static const auto table = tarntools::flags::MakeTable(
        kOptions, {tarntools::flags::Shorts::Full, /*positionals=*/true, /*emptyValues=*/false, kHelpColumn, Say});
    return table;
}

// With "--count" it gives "--count goes with the table, --format jsonl or csv".
std::string WithSamples(const char* what) { return std::string(what) + " goes with " + kWithSamples; }

// A line that the parser takes but that would do something other than
// what it seems to: each rule a row, checked in order. Only the rules'
// bodies build strings; building the tables cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
const Rule<Options> kCaptureRules[] = {
    {[](const Options&, const Given& g) { return g.count("--format") > 0; },
     [](const Options&) { return std::string("--format does not go with capture"); }},
    {[](const Options& o, const Given& g) {
         // Switches start off and can only be turned on, so their values show that they were used.
         // --sort and --color may be given with their default values, so they are looked up among
         // the options given instead.
         return o.csv || g.count("--sort") > 0 || o.rawBytes || o.loop || o.hideIdle || g.count("--color") > 0;
     },
     [](const Options&) { return std::string("capture takes only --count, --interval, --root and --timeout"); }},
    {[](const Options& o, const Given&) { return o.count > 9999; },
     [](const Options& o) { return "a capture series holds up to 9999 captures, not " + std::to_string(o.count); }},
    {[](const Options& o, const Given&) { return !o.plugin.empty(); },
     [](const Options&) { return std::string("--plugin does not go with capture"); }},
    {[](const Options& o, const Given& g) { return o.intervalGiven && g.count("--count") == 0; },
     [](const Options&) { return std::string("--interval goes with --count in a capture series"); }},
    {[](const Options& o, const Given&) { return o.roots.size() > 1; },
     [](const Options&) { return std::string("capture reads one --root"); }},
};

// NOLINTNEXTLINE(cert-err58-cpp)
const Rule<Options> kReportRules[] = {
    {[](const Options& o, const Given&) { return o.csv && o.format != Format::Records; },
     [](const Options&) { return std::string("--csv goes with --format records"); }},
    {[](const Options& o, const Given& g) { return g.count("--count") > 0 && !SamplesFormat(o.format); },
     [](const Options&) { return WithSamples("--count"); }},
    {[](const Options& o, const Given&) { return o.intervalGiven && !SamplesFormat(o.format); },
     [](const Options&) { return WithSamples("--interval"); }},
    {[](const Options& o, const Given& g) { return g.count("--sort") > 0 && o.format != Format::Table; },
     [](const Options&) { return std::string("--sort goes with the table"); }},
    {[](const Options& o, const Given& g) { return g.count("--color") > 0 && o.format != Format::Table; },
     [](const Options&) { return std::string("--color goes with the table"); }},
    {[](const Options& o, const Given& g) { return g.count("--columns") > 0 && o.format != Format::Table; },
     [](const Options&) { return std::string("--columns goes with the table"); }},
    {[](const Options& o, const Given&) { return o.hideIdle && o.format != Format::Table; },
     [](const Options&) { return std::string("--hide-idle goes with the table"); }},
    {[](const Options& o, const Given&) {
         // The table passes, and so do records without --csv. Records with --csv are refused
         // because PrintRecords hands rawBytes to RecordsTable but not to RecordsCsv.
         return o.rawBytes && o.format != Format::Table && (o.format != Format::Records || o.csv);
     },
     [](const Options&) { return std::string("--bytes goes with the table or the record table"); }},
    {[](const Options& o, const Given&) { return o.roots.size() > 1 && !SamplesFormat(o.format); },
     [](const Options&) { return WithSamples("several --root trees"); }},
    {[](const Options& o, const Given&) { return !o.plugin.empty() && !o.roots.empty(); },
     [](const Options&) {
         // PluginReport works from the source's plug-in and does not look at its roots, so a tree
         // named beside --plugin would not be the one reported.
         return std::string("--plugin reads the live /config as the host does; it does not go with --root");
     }},
    {[](const Options& o, const Given&) { return o.loop && o.roots.empty(); },
     [](const Options&) { return std::string("--loop goes with a replay (--root)"); }},
};

}  // namespace

// Gives the name that --sort accepts for the key; the table's title and ColumnList use it.
const char* SortKeyName(SortKey key) {
    if (key == SortKey::Report) return "report";
    if (key == SortKey::Total) return "total";
    for (const ColumnInfo& c : Columns())
        if (c.key == key) return c.sortName;
    // A key that is neither of the two above nor a column's still gets a printable name, not a
    // null pointer.
    return "?";
}

// Reads a comma-separated list into keys, in the order typed. For "kind,read" the first comma is
// at 4, which gives "kind" and moves at to 5; the next search finds no comma, so "read" is the
// rest and the loop ends. After a refusal, out holds the names accepted so far and should not be
// used.
std::string ParseColumns(const std::string& list, std::vector<SortKey>& out) {
    out.clear();
    size_t at = 0;
    while (true) {
        size_t comma = list.find(',', at);
        // A trailing comma, as in "kind,", leaves at equal to the length. substr allows that and
        // gives an empty name, which the lookup below then refuses.
        std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const ColumnInfo* found = nullptr;
        for (const ColumnInfo& c : Columns())
            if (name == c.sortName) found = &c;
        if (found == nullptr) return name.empty() ? "an empty column name in " + list : "unknown column " + name;
        // The check compares keys and runs before the push, so each column is in the list at most
        // once.
        for (SortKey k : out)
            if (k == found->key) return "column " + name + " given twice";
        out.push_back(found->key);
        if (comma == std::string::npos) return "";
        at = comma + 1;
    }
}

// Writes the keys in the form ParseColumns reads, so a list it accepted comes back with the same
// names in the same order. The comma goes before each name but the first, and an empty vector
// gives an empty string.
std::string ColumnList(const std::vector<SortKey>& columns) {
    std::string out;
    for (SortKey k : columns) out += (out.empty() ? "" : ",") + std::string(SortKeyName(k));
    return out;
}

// Moves the sort key by step places and wraps around at both ends. The key count is taken from
// Queue, so Queue has to stay the last enumerator, and the values have to run from 0 without gaps.
SortKey StepSort(SortKey key, int step) {
    const int keys = static_cast<int>(SortKey::Queue) + 1;
    // In C++ the remainder of a negative number is negative, so keys is added before the last
    // remainder. From key 0 with step -1 the sum is keys - 1, which is Queue; from Queue with step
    // 1 it wraps to 0.
    int at = (static_cast<int>(key) + step % keys + keys) % keys;
    return static_cast<SortKey>(at);
}

// An explicit always or never is settled first, so it overrides NO_COLOR, the terminal test and
// TERM.
bool UseColour(Colour asked, bool terminal, const char* noColor, const char* term) {
    if (asked != Colour::Auto) return asked == Colour::Always;
    // A NO_COLOR that is set but empty counts as not set.
    if (noColor != nullptr && *noColor != '\0') return false;
    // The null test has to come before strcmp, since getenv returns null when TERM is unset. An
    // unset, empty or "dumb" TERM means no colour.
    return terminal && term != nullptr && std::strcmp(term, "dumb") != 0 && *term != '\0';
}

// The text is put together once, on the first call. The option lines come from the table, but the
// capture synopsis and the closing paragraph are written by hand and have to be kept in step with
// the code.
const std::string& UsageText() {
    static const std::string text =
        "usage: luntop [options]\n"
        "       luntop capture DIR [--count N [--interval S]] [--root DIR] [--timeout S]\n"
        "Shows the I/O of the SCSI target core's LUNs, as the tarniscsitop plug-in reports it.\n"
        "\n" +
        tarntools::flags::HelpLines(OptionTable()) +
        "\n"
        "capture DIR copies the files the plug-in reads into the new or empty DIR,\n"
        "with the time and luntop's version. In a terminal the table refreshes\n"
        "until q or Ctrl-C (? lists the keys; the view's settings are kept in\n"
        "$XDG_CONFIG_HOME/luntop/luntoprc); elsewhere, or with --count, it prints\n"
        "plain samples: one by default, its rates over a first half second, with\n"
        "--interval one per interval until --count samples or a signal.\n";
    return text;
}

// Fills out from the command line and returns an empty string, or the reason it cannot be used.
// After a refusal, out may be partly filled.
std::string ParseOptions(int argc, const char* const* argv, Options& out) {
    // Starts from the defaults, so nothing from an earlier use of out is left for the setters or
    // the rules to see.
    out = Options();
    Given given;
    std::vector<std::string> positional;
    std::string problem = tarntools::flags::Parse(OptionTable(), argc, argv, out, given, positional);
    if (!problem.empty()) return problem;
    // Help and version end the work here, so stray words or options that do not go together are
    // not complained about beside them.
    if (out.help || out.version) return "";
    if (!positional.empty()) {
        if (positional[0] != "capture") return "unexpected argument " + positional[0];
        // The two words are "capture" and its directory, so both a missing directory and an extra
        // word are refused.
        if (positional.size() != 2) return "capture wants one directory";
        out.capture = true;
        out.captureDir = positional[1];
    }
    // An option that would change nothing is a mistake in the line.
    return out.capture ? tarntools::flags::Check(kCaptureRules, out, given)
                       : tarntools::flags::Check(kReportRules, out, given);
}

}  // namespace luntop
