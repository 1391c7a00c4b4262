// SPDX-License-Identifier: Apache-2.0
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace exporter {

namespace {

bool AllDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

bool ParseCount(const std::string& s, unsigned& out) {
    if (!AllDigits(s) || s.size() > 7) return false;
    out = static_cast<unsigned>(std::stoul(s));
    return true;
}

bool ParseListenAddress(const std::string& text, ListenAddress& out, std::string& err) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        err = "want [HOST]:PORT";
        return false;
    }
    std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            err = "want [HOST]:PORT";
            return false;
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        err = "an IPv6 address goes in brackets, as in [::1]:PORT";
        return false;
    }
    if (!AllDigits(port) || port.size() > 5 || std::stoul(port) > 65535) {
        err = "port must be a number from 0 to 65535";
        return false;
    }
    out = ListenAddress{host, port, text};
    return true;
}

// What a valued flag does to the options: "" or why the value is not
// usable, which the parser puts after "--flag=value: ".
using Setter = std::string (*)(const std::string& value, Options& out);

enum class Kind {
    Switch,     // no value; "--flag=x" is refused
    Negatable,  // a switch that "--no-flag" turns off; shown as --[no-]flag
    Valued,     // "--flag=value" or "--flag value"
    Path,       // valued, and the value is a path: never empty
    Action,     // what the program does instead of serving; listed last
};

struct Flag {
    const char* name;
    const char* shortName;  // or nullptr
    Kind kind;
    const char* valueName;               // after the name in the usage text, separator included
    const char* help;                    // usage text; each further line under the first
    Setter set;                          // Valued
    bool Options::*on = nullptr;         // Switch, Action: set to true; Negatable: set or cleared
    std::string Options::*to = nullptr;  // Path
};

constexpr Flag Valued(const char* name, const char* valueName, const char* help, Setter set) {
    return {name, nullptr, Kind::Valued, valueName, help, set};
}
constexpr Flag Path(const char* name, const char* valueName, const char* help, std::string Options::*to) {
    return {name, nullptr, Kind::Path, valueName, help, nullptr, nullptr, to};
}
constexpr Flag Switch(const char* name, const char* help, bool Options::*on) {
    return {name, nullptr, Kind::Switch, "", help, nullptr, on};
}
constexpr Flag Negatable(const char* name, const char* help, bool Options::*on) {
    return {name, nullptr, Kind::Negatable, "", help, nullptr, on};
}
constexpr Flag Action(const char* name, const char* shortName, bool Options::*on) {
    return {name, shortName, Kind::Action, "", "", nullptr, on};
}

constexpr Flag kFlags[] = {
    Valued("--web.listen-address", "=[HOST]:PORT", "address to listen on, repeatable (default :13260,\nall interfaces)",
           [](const std::string& value, Options& out) {
               ListenAddress a;
               std::string err;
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
               errno = 0;
               double d = std::strtod(value.c_str(), &end);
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
    Action("--help", "-h", &Options::help),
    Action("--version", nullptr, &Options::version),
};

bool TakesValue(Kind k) { return k == Kind::Valued || k == Kind::Path; }

constexpr const char kCollectorPrefix[] = "--collector.";

// Rules between flags, checked once all are read: the line when `broken`.
struct Rule {
    bool (*broken)(const Options&);
    const char* why;
};

constexpr Rule kRules[] = {
    {[](const Options& o) { return !o.plugin.empty() && !o.root.empty(); },
     "--plugin reads the live /config as the host does; it does not go with --root"},
    {[](const Options& o) { return o.systemdSocket && !o.listen.empty(); },
     "--web.systemd-socket and --web.listen-address exclude each other: the sockets come from systemd"},
};

// The usage text's column of explanations.
constexpr size_t kHelpColumn = 36;

const Flag* Find(const std::string& name) {
    for (const Flag& f : kFlags)
        if (name == f.name || (f.shortName != nullptr && name == f.shortName)) return &f;
    return nullptr;
}

// The row that "--no-NAME" turns off, or nullptr.
const Flag* Negated(const std::string& name) {
    if (name.compare(0, 5, "--no-") != 0) return nullptr;
    const Flag* f = Find("--" + name.substr(5));
    return f != nullptr && f->kind == Kind::Negatable ? f : nullptr;
}

// "--collector.NAME" or "--no-collector.NAME" of no collector: the line
// that says so and names the collectors there are; "" for another flag.
std::string UnknownCollector(const std::string& name) {
    const size_t prefix = std::strlen(kCollectorPrefix);
    std::string bare = name.compare(0, 5, "--no-") == 0 ? "--" + name.substr(5) : name;
    if (bare.compare(0, prefix, kCollectorPrefix) != 0) return "";
    std::string known;
    for (const Flag& f : kFlags)
        if (f.kind == Kind::Negatable && std::strncmp(f.name, kCollectorPrefix, prefix) == 0)
            known += (known.empty() ? "" : ", ") + std::string(f.name + prefix);
    return "unknown collector '" + bare.substr(prefix) + "' in " + name + " (collectors: " + known + ")";
}

}  // namespace

std::string UsageText() {
    std::string out =
        "usage: tarniscsitop_exporter [flags]\n"
        "Serves the tarniscsitop plug-in's LUN statistics to Prometheus.\n";
    std::string actions;
    for (const Flag& f : kFlags) {
        if (f.kind == Kind::Action) {
            actions += (actions.empty() ? "  " : ", ") + std::string(f.name);
            continue;
        }
        std::string left =
            (f.kind == Kind::Negatable ? "  --[no-]" + std::string(f.name + 2) : "  " + std::string(f.name)) +
            f.valueName;
        left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
        out += left;
        for (const char* h = f.help; *h != '\0'; ++h) {
            out += *h;
            if (*h == '\n') out.append(kHelpColumn, ' ');
        }
        out += '\n';
    }
    return out + actions + "\n";
}

std::string ParseOptions(int argc, const char* const* argv, Options& out) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const Flag* exact = Find(arg);
        if (exact != nullptr && !TakesValue(exact->kind)) {
            out.*exact->on = true;
            continue;
        }
        if (const Flag* negated = Negated(arg)) {
            out.*negated->on = false;
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) return "unexpected argument '" + arg + "'";
        std::string name = arg, value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const Flag* flag = Find(name);
        if ((flag != nullptr && (flag->kind == Kind::Switch || flag->kind == Kind::Negatable)) ||
            Negated(name) != nullptr)
            return name + " takes no value";
        std::string collector = UnknownCollector(name);
        if (!collector.empty()) return collector;
        if (flag == nullptr || !TakesValue(flag->kind)) return "unknown flag " + name;
        if (!hasValue) {
            if (i + 1 >= argc) return "flag " + name + " needs a value";
            value = argv[++i];
        }
        if (flag->kind == Kind::Path) {
            if (value.empty()) return name + ": empty path";
            // One tree, one plug-in, one file: a second one would be dropped.
            if (!(out.*flag->to).empty()) return name + " is given twice";
            out.*flag->to = value;
            continue;
        }
        std::string why = flag->set(value, out);
        if (!why.empty()) return name.append("=").append(value).append(": ").append(why);
    }
    for (const Rule& r : kRules)
        if (r.broken(out)) return r.why;
    return "";
}

}  // namespace exporter
