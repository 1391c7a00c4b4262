#include "Options.h"

#include <cstring>
#include <utility>

namespace exporter {

const char kUsage[] =
    "usage: tarniscsitop_exporter [flags]\n"
    "Serves the tarniscsitop plug-in's LUN statistics to Prometheus.\n"
    "  --web.listen-address=[HOST]:PORT  address to listen on, repeatable (default :13260,\n"
    "                                    all interfaces)\n"
    "  --web.systemd-socket              serve on the sockets that systemd passes (socket\n"
    "                                    activation) instead of --web.listen-address\n"
    "  --web.telemetry-path=PATH         path of the metrics (default /metrics)\n"
    "  --web.max-requests=N              scrapes in flight beyond N get 503 (default 40, 0: no limit)\n"
    "  --plugin PATH                     the plug-in to load (default: the one installed beside)\n"
    "  --root DIR                        read DIR in place of /config (a captured or sample tree)\n"
    "  --web.config.file=FILE            TLS and basic auth from a web configuration file (YAML);\n"
    "                                    SIGHUP re-reads it\n"
    "  --log.level=LEVEL                 debug, info, warn or error (default info)\n"
    "  --log.format=FORMAT               logfmt or json (default logfmt)\n"
    "  --help, --version\n";

namespace {

bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool ParseCount(const std::string& s, unsigned& out) {
    if (!AllDigits(s) || s.size() > 7) return false;
    out = static_cast<unsigned>(std::stoul(s));
    return true;
}

}  // namespace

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

std::string ParseOptions(int argc, const char* const* argv, Options& out) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            continue;
        }
        if (arg == "--version") {
            out.version = true;
            continue;
        }
        if (arg == "--web.systemd-socket") {
            out.systemdSocket = true;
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
        static const char* const kValued[] = {"--web.listen-address", "--web.telemetry-path", "--web.max-requests",
                                              "--plugin", "--root", "--web.config.file", "--log.level",
                                              "--log.format"};
        if (name == "--web.systemd-socket") return "--web.systemd-socket takes no value";
        bool known = false;
        for (const char* k : kValued) known = known || name == k;
        if (!known) return "unknown flag " + name;
        if (!hasValue) {
            if (i + 1 >= argc) return "flag " + name + " needs a value";
            value = argv[++i];
        }
        if (name == "--web.listen-address") {
            ListenAddress a;
            std::string err;
            if (!ParseListenAddress(value, a, err)) return "--web.listen-address=" + value + ": " + std::move(err);
            out.listen.push_back(a);
        } else if (name == "--web.telemetry-path") {
            if (value.empty() || value[0] != '/' || value == "/")
                return "--web.telemetry-path=" + value + ": must start with / and not be / itself";
            out.telemetryPath = value;
        } else if (name == "--web.max-requests") {
            if (!ParseCount(value, out.maxRequests))
                return "--web.max-requests=" + value + ": must be a whole number (0: no limit)";
        } else if (name == "--plugin") {
            if (value.empty()) return "--plugin: empty path";
            out.plugin = value;
        } else if (name == "--web.config.file") {
            if (value.empty()) return "--web.config.file: empty path";
            out.webConfigFile = value;
        } else if (name == "--log.level") {
            if (!ParseLevel(value, out.logLevel))
                return "--log.level=" + value + ": must be one of debug, info, warn, error";
        } else if (name == "--log.format") {
            if (!ParseLogFormat(value, out.logFormat)) return "--log.format=" + value + ": must be logfmt or json";
        } else {
            if (value.empty()) return "--root: empty path";
            out.root = value;
        }
    }
    if (out.systemdSocket && !out.listen.empty())
        return "--web.systemd-socket and --web.listen-address exclude each other: the sockets come from systemd";
    return "";
}

}  // namespace exporter
