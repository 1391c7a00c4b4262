// SPDX-License-Identifier: Apache-2.0
// Command line of tarniscsitop_exporter, parsed without touching the process.
#ifndef EXPORTER_OPTIONS_H
#define EXPORTER_OPTIONS_H

#include <string>
#include <vector>

#include "Log.h"

namespace exporter {

// Away from the range that Prometheus exporters register their ports in
// (9100 and up), and from the ephemeral ports; 3260 is iSCSI's own.
constexpr unsigned kDefaultPort = 13260;

struct ListenAddress {
    std::string host;  // "" for all interfaces; without brackets
    std::string port;  // decimal, 0..65535
    std::string text;  // as given
};

struct Options {
    std::vector<ListenAddress> listen;  // empty: all interfaces on kDefaultPort
    bool systemdSocket = false;         // the listening sockets come from systemd instead
    std::string telemetryPath = "/metrics";
    unsigned maxRequests = 40;     // 0: no limit
    unsigned maxResponseMiB = 64;  // 0: no limit
    std::string plugin;            // empty: the library beside the program
    std::string root;              // empty: the real /config
    double scrapeTimeout = 10;     // seconds a scan may take
    std::string webConfigFile;     // empty: plain HTTP, no authentication
    Level logLevel = Level::Info;
    LogFormat logFormat = LogFormat::Logfmt;
    // Groups of per-LUN families written (--[no-]collector.NAME): all by
    // default, as luntop writes them.
    bool collectThroughput = true;
    bool collectIops = true;
    bool collectCommandSize = true;
    bool collectRxTxLatency = true;
    bool help = false;
    bool version = false;
};

// Fills `out` from argv[1..]; returns "" or one line naming the flag or
// value that is not usable.
[[nodiscard]] std::string ParseOptions(int argc, const char* const* argv, Options& out);

// The --help text, one line per flag of the parser's table.
std::string UsageText();

}  // namespace exporter

#endif
