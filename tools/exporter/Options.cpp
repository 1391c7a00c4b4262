// SPDX-License-Identifier: Apache-2.0
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Flags.h"

namespace exporter {

namespace {

// Turns the exporter's command line into an Options. The constexpr table kFlags ties each flag to
// a setter or to the Options member it fills, and both the parser and the help text work from that
// table through FlagTable. ParseOptions runs the shared parser first and checks kRules, the
// conflicts between flags, only when every word was accepted. Refusals come back as text, not
// exceptions: Say words the parser's problems, the setters give the reason a value is bad, and an
// empty string means success.
bool AllDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The cap of seven digits comes before stoul, so the largest result is 9999999: the conversion
// cannot throw and the cast to unsigned loses nothing. Leading zeros count towards the cap, so
// "00000001" is refused. On failure `out` keeps its value, which leaves the default in place.
bool ParseCount(const std::string& s, unsigned& out) {
    if (!AllDigits(s) || s.size() > 7) return false;
    out = static_cast<unsigned>(std::stoul(s));
    return true;
}

bool ParseListenAddress(const std::string& text, ListenAddress& out, std::string& err) {
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:13260"
    // gives the host "[::1]" and the port "13260". ":13260" gives an empty host, which stands for
    // all interfaces.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        err = "want [HOST]:PORT";
        return false;
    }
    std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    if (!host.empty() && host.front() == '[') {
        // Fewer than three characters means nothing between the brackets. "[]:80" is refused here,
        // since stripping it would leave the empty host that means all interfaces.
        if (host.size() < 3 || host.back() != ']') {
            err = "want [HOST]:PORT";
            return false;
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // Without brackets the split would be a guess: "::1:80" could be port 80 on ::1, or an
        // address with its port forgotten.
        err = "an IPv6 address goes in brackets, as in [::1]:PORT";
        return false;
    }
    // The order matters: stoul sees only one to five digits, so it cannot throw, and 99999 is the
    // most it can return before the range check. Port 0 passes, and the kernel then picks a free
    // port at bind.
    if (!AllDigits(port) || port.size() > 5 || std::stoul(port) > 65535) {
        err = "port must be a number from 0 to 65535";
        return false;
    }
    // `host` is stored without its brackets, the form getaddrinfo takes, and is not resolved here.
    // `text` keeps the operator's spelling for messages.
    out = ListenAddress{host, port, text};
    return true;
}

using tarntools::flags::Flag;
using tarntools::flags::Given;
using tarntools::flags::Kind;

// An array, not a pointer, so that sizeof gives its length at compile time: 13 with the
// terminator, hence the "- 1" wherever the prefix is measured.
constexpr const char kCollectorPrefix[] = "--collector.";

// Declared ahead because Say needs it, while its body walks kFlags, which is defined further down.
std::string KnownCollectors();

// How a refused line is put to the operator: the flag, and the value as
// given where that is what is wrong.
std::string Say(const tarntools::flags::Problem& p) {
    using tarntools::flags::Fault;
    switch (p.fault) {
        case Fault::Unknown: {
            // Both spellings of a collector flag get the same answer: "--no-collector.foo" becomes
            // "--collector.foo" and is reported as collector 'foo', with the flag still quoted as
            // it was typed.
            const std::string bare = p.typed.compare(0, 5, "--no-") == 0 ? "--" + p.typed.substr(5) : p.typed;
            const size_t prefix = sizeof kCollectorPrefix - 1;
            if (bare.compare(0, prefix, kCollectorPrefix) == 0)
                return "unknown collector '" + bare.substr(prefix) + "' in " + p.typed +
                       " (collectors: " + KnownCollectors() + ")";
            return "unknown flag " + p.typed;
        }
        case Fault::Stray:
            return "unexpected argument '" + p.word + "'";
        case Fault::TakesNoValue:
            // An action is a word of its own; with a value it is no flag.
            return p.kind == Kind::Action ? "unknown flag " + p.typed : p.typed + " takes no value";
        case Fault::NeedsValue:
            return "flag " + p.name + " needs a value";
        case Fault::Empty:
            return p.name + ": empty path";
        case Fault::Twice:
            return p.name + " is given twice";
        case Fault::BadValue:
            return p.name + "=" + p.value + ": " + p.why;
    }
    // Reached only by a fault that none of the cases handles, so that every path returns a
    // message.
    return p.word + ": not usable";
}

// What a valued flag does to the options: "" or why the value is not
// usable, which the message puts after "--flag=value: ".
constexpr Flag<Options> Valued(const char* name, const char* valueName, const char* help, Flag<Options>::Setter set) {
    return {name, 0, Kind::Valued, valueName, help, set};
}
// One tree, one plug-in, one file: a second one would be dropped.
constexpr Flag<Options> Path(const char* name, const char* valueName, const char* help, std::string Options::*to) {
    // The initializers are positional: the two nulls hold the places of the setter and the bool
    // member, which a path flag does not use. The value goes straight into the string member `to`.
    return {name, 0, Kind::Path, valueName, help, nullptr, nullptr, to, /*once=*/true};
}
constexpr Flag<Options> Switch(const char* name, const char* help, bool Options::*on) {
    return {name, 0, Kind::Switch, "", help, nullptr, on};
}
constexpr Flag<Options> Negatable(const char* name, const char* help, bool Options::*on) {
    return {name, 0, Kind::Negatable, "", help, nullptr, on};
}
// A shortName of 0 means the action has no one-letter form, as with --version.
constexpr Flag<Options> Action(const char* name, char shortName, bool Options::*on) {
    return {name, shortName, Kind::Action, "", "", nullptr, on};
}

// The table's order is also the order in which KnownCollectors names the collectors. The setters
// capture nothing and reach the options only through their `out` argument.
constexpr Flag<Options> kFlags[] = {
    Valued("--web.listen-address", "=[HOST]:PORT", "address to listen on, repeatable (default :13260,\nall interfaces)",
           [](const std::string& value, Options& out) {
               ListenAddress a;
               std::string err;
               // `err` stays empty when the address parses, so returning it serves both outcomes.
               // Each accepted address is appended, which is what makes the flag repeatable.
               if (ParseListenAddress(value, a, err)) out.listen.push_back(a);
               return err;
           }),
    Switch("--web.systemd-socket",
           "serve on the sockets that systemd passes (socket\nactivation) instead of --web.listen-address",
           &Options::systemdSocket),
    Valued("--web.telemetry-path", "=PATH", "path of the metrics (default /metrics)",
           [](const std::string& value, Options& out) -> std::string {
               if (value.empty() || value[0] != '/' || value == "/") return "must start with / and not be / itself";
               out.telemetryPath = value;
               return "";
           }),
    Valued("--web.max-requests", "=N", "scrapes in flight beyond N get 503 (default 40, 0: no limit)",
           [](const std::string& value, Options& out) -> std::string {
               return ParseCount(value, out.maxRequests) ? "" : "must be a whole number (0: no limit)";
           }),
    Valued("--web.max-response-memory", "=MIB",
           "MiB of expositions that unfinished responses may hold;\nbeyond it the slowest readers are cut (default 64, "
           "0: no limit)",
           [](const std::string& value, Options& out) -> std::string {
               // ParseCount's cap also bounds the shift by 20 bits that Main.cpp uses to turn MiB
               // into bytes: 9999999 MiB is about 10^13 bytes, well inside a 64-bit size_t.
               return ParseCount(value, out.maxResponseMiB) ? "" : "must be a whole number of MiB (0: no limit)";
           }),
    Path("--plugin", " PATH", "report through this plug-in, loaded as the host loads it, on\nthe live /config",
         &Options::plugin),
    Path("--root", " DIR", "read DIR in place of /config (a captured or sample tree)", &Options::root),
    Valued("--scrape.timeout", "=SECONDS",
           "a scan that takes longer is answered with tarniscsitop_scrape_success\n0 (default 10; a scraper's "
           "shorter X-Prometheus-Scrape-Timeout-Seconds,\nless half a second, wins)",
           [](const std::string& value, Options& out) -> std::string {
               char* end = nullptr;
               // strtod sets errno on a range error but never clears it, so a value left by an
               // earlier call would refuse a good number.
               errno = 0;
               double d = std::strtod(value.c_str(), &end);
               // *end catches trailing text such as "10s". isfinite is needed for "nan", which
               // strtod accepts and which would pass both range comparisons, since any ordering
               // comparison with NaN is false.
               if (value.empty() || errno != 0 || *end != '\0' || !std::isfinite(d) || d < 0.1 || d > 3600)
                   return "must be seconds from 0.1 to 3600";
               out.scrapeTimeout = d;
               return "";
           }),
    Path("--web.config.file", "=FILE", "TLS and basic auth from a web configuration file (YAML);\nSIGHUP re-reads it",
         &Options::webConfigFile),
    Valued("--log.level", "=LEVEL", "debug, info, warn or error (default info)",
           [](const std::string& value, Options& out) -> std::string {
               return ParseLevel(value, out.logLevel) ? "" : "must be one of debug, info, warn, error";
           }),
    Valued("--log.format", "=FORMAT", "logfmt or json (default logfmt)",
           [](const std::string& value, Options& out) -> std::string {
               return ParseLogFormat(value, out.logFormat) ? "" : "must be logfmt or json";
           }),
    // node_exporter's form: each group of LUN families is a collector, on
    // by default. Only families that the monitoring mixin does not read
    // can be left out.
    Negatable("--collector.throughput",
              "the read, write and total throughput gauges (default on;\nrate() of the byte counters gives the same)",
              &Options::collectThroughput),
    Negatable("--collector.iops",
              "the I/O operations per second gauge (default on; rate()\nof the command counter gives the same)",
              &Options::collectIops),
    Negatable("--collector.command_size",
              "the read and write command size gauges (default on;\nbytes over commands give the same)",
              &Options::collectCommandSize),
    Negatable("--collector.rxtx_latency", "the receive and transmit latency gauges (default on)",
              &Options::collectRxTxLatency),
    Action("--help", 'h', &Options::help),
    Action("--version", 0, &Options::version),
};

// Rules between flags, checked once all are read.
constexpr tarntools::flags::Rule<Options> kRules[] = {
    {[](const Options& o, const Given&) { return !o.plugin.empty() && !o.root.empty(); },
     [](const Options&) {
         return std::string("--plugin reads the live /config as the host does; it does not go with --root");
     }},
    {[](const Options& o, const Given&) { return o.systemdSocket && !o.listen.empty(); },
     [](const Options&) {
         // An empty `listen` means the flag was not given, so the default address does not count
         // as a conflict; only an explicit --web.listen-address does.
         return std::string(
             "--web.systemd-socket and --web.listen-address exclude each other: the sockets come from systemd");
     }},
};

// Built from kFlags, so a new Negatable entry with the prefix shows up in the error text by
// itself. Adding the prefix length to f.name skips "--collector.": the result today is
// "throughput, iops, command_size, rxtx_latency".
std::string KnownCollectors() {
    std::string known;
    for (const Flag<Options>& f : kFlags)
        if (f.kind == Kind::Negatable && std::strncmp(f.name, kCollectorPrefix, sizeof kCollectorPrefix - 1) == 0)
            known += (known.empty() ? "" : ", ") + std::string(f.name + sizeof kCollectorPrefix - 1);
    return known;
}

// The usage text's column of explanations.
constexpr size_t kHelpColumn = 36;

const tarntools::flags::Table<Options>& FlagTable() {
    // A function-local static: built once, on first use, and valid for the rest of the run, so
    // handing out a reference is sound.
    static const auto table = tarntools::flags::MakeTable(
        kFlags, {tarntools::flags::Shorts::Alias, /*positionals=*/false, /*emptyValues=*/true, kHelpColumn, Say});
    return table;
}

}  // namespace

std::string UsageText() {
    return "usage: tarniscsitop_exporter [flags]\n"
           "Serves the tarniscsitop plug-in's LUN statistics to Prometheus.\n" +
           tarntools::flags::HelpLines(FlagTable());
}

// `none` only satisfies the parser's signature, as the table allows no positional arguments. When
// a rule refuses the combination, `out` has already been filled, so use it only if the result is
// empty.
std::string ParseOptions(int argc, const char* const* argv, Options& out) {
    Given given;
    std::vector<std::string> none;
    std::string why = tarntools::flags::Parse(FlagTable(), argc, argv, out, given, none);
    return why.empty() ? tarntools::flags::Check(kRules, out, given) : why;
}

}  // namespace exporter
