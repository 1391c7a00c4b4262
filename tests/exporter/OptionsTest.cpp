// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

namespace exporter {
namespace {

// Puts a program name in front, since ParseOptions takes its arguments as main gets them. Returns
// its message, where an empty string means the line was accepted. The vector is taken by value, so
// the insertion leaves the caller's table of cases alone.
std::string Parse(std::vector<const char*> args, Options& out) {
    args.insert(args.begin(), "tarniscsitop_exporter");
    return ParseOptions(static_cast<int>(args.size()), args.data(), out);
}

// cppcheck-suppress syntaxError
TEST(ExporterOptionsTest, FlagsTakeTheirValueAfterAnEqualsSignOrAsTheNextArgument) {
    Options o;
    // Both ways of giving a value are mixed on one line, so a flag that took one argument too many
    // or too few would upset those after it. The listen address may be repeated and adds an entry
    // each time, unlike --root, which is refused when given twice.
    ASSERT_EQ(Parse({"--web.listen-address=127.0.0.1:9", "--web.listen-address", "[::1]:10", "--web.listen-address=:0",
                     "--web.telemetry-path=/m", "--web.max-requests", "0", "--web.max-response-memory=0",
                     "--scrape.timeout=2.5", "--root", "/r", "--web.config.file", "web.yml", "--log.level=debug",
                     "--log.format", "json"},
                    o),
              "");
    // Must hold before the entries are indexed. They keep the order of the command line.
    ASSERT_EQ(o.listen.size(), 3u);
    EXPECT_EQ(o.listen[0].host, "127.0.0.1");
    EXPECT_EQ(o.listen[0].port, "9");
    // The brackets only separate the address from the port and are not kept: "[::1]:10" gives the
    // host ::1 and the port "10", still as text.
    EXPECT_EQ(o.listen[1].host, "::1");
    EXPECT_EQ(o.listen[1].port, "10");
    // An address with nothing before the colon is accepted and leaves the host empty.
    EXPECT_EQ(o.listen[2].host, "");
    EXPECT_EQ(o.telemetryPath, "/m");
    EXPECT_EQ(o.maxRequests, 0u);
    EXPECT_EQ(o.maxResponseMiB, 0u);
    EXPECT_EQ(o.scrapeTimeout, 2.5);
    EXPECT_EQ(o.root, "/r");
    EXPECT_EQ(o.webConfigFile, "web.yml");
    EXPECT_EQ(o.logLevel, Level::Debug);
    EXPECT_EQ(o.logFormat, LogFormat::Json);

    // An empty command line is valid and leaves the defaults in place. The list of addresses stays
    // empty then, so the default port does not show up in it.
    Options d;
    ASSERT_EQ(Parse({}, d), "");
    EXPECT_TRUE(d.listen.empty());
    EXPECT_EQ(d.telemetryPath, "/metrics");
    EXPECT_EQ(d.maxRequests, 40u);
    EXPECT_EQ(d.maxResponseMiB, 64u);
    EXPECT_EQ(d.scrapeTimeout, 10);
    EXPECT_EQ(d.logLevel, Level::Info);
    EXPECT_EQ(d.logFormat, LogFormat::Logfmt);
    EXPECT_FALSE(d.systemdSocket);
    Options s;
    ASSERT_EQ(Parse({"--web.systemd-socket"}, s), "");
    EXPECT_TRUE(s.systemdSocket);
    const std::pair<const char*, Level> levels[] = {
        {"debug", Level::Debug}, {"info", Level::Info}, {"warn", Level::Warn}, {"error", Level::Error}};
    for (const auto& l : levels) {
        // Fresh options for each level, so that a level stored by the case before cannot pass for
        // this one.
        Options o2;
        EXPECT_EQ(Parse({"--log.level", l.first}, o2), "") << l.first;
        EXPECT_EQ(o2.logLevel, l.second) << l.first;
    }
}

// The help states the defaults beside each flag; they must be the ones the
// options start with.
TEST(ExporterOptionsTest, TheUsageTextStatesTheDefaultsInForce) {
    const Options d;
    const std::string usage = UsageText();
    // The wanted texts are built from the values themselves, so changing a default without
    // changing the help fails. The comma or bracket after a value makes it match whole: "(default
    // 40," is not found in "(default 400,".
    const std::string wanted[] = {
        "(default :" + std::to_string(kDefaultPort) + ",",
        "(default " + d.telemetryPath + ")",
        "(default " + std::to_string(d.maxRequests) + ",",
    };
    for (const std::string& w : wanted) EXPECT_NE(usage.find(w), std::string::npos) << w << " in\n" << usage;
}

// Each group of LUN families is on unless turned off; of a collector's two
// forms the last one given wins, as node_exporter's flags do.
TEST(ExporterOptionsTest, CollectorsAreOnByDefaultAndTheLastFormGivenWins) {
    // The flags of one command line, then the state expected of each collector after it.
    struct Case {
        std::vector<const char*> args;
        bool throughput, iops, commandSize, rxTxLatency;
    };
    // Turning one collector off must leave the other three on. The two iops pairs differ only in
    // order: off then on ends on, and on then off ends off. Asking for a collector that is already
    // on changes nothing, and in particular does not turn the others off.
    const Case cases[] = {
        {{}, true, true, true, true},
        {{"--no-collector.throughput"}, false, true, true, true},
        {{"--no-collector.iops"}, true, false, true, true},
        {{"--no-collector.command_size"}, true, true, false, true},
        {{"--no-collector.rxtx_latency"}, true, true, true, false},
        {{"--no-collector.throughput", "--no-collector.iops", "--no-collector.command_size",
          "--no-collector.rxtx_latency"},
         false,
         false,
         false,
         false},
        {{"--no-collector.iops", "--collector.iops"}, true, true, true, true},
        {{"--collector.iops", "--no-collector.iops"}, true, false, true, true},
        {{"--collector.throughput"}, true, true, true, true},
    };
    for (const Case& c : cases) {
        Options o;
        std::string args;
        // Joined only to show in a failure which command line was at work.
        for (const char* a : c.args) args.append(a).append(" ");
        ASSERT_EQ(Parse(c.args, o), "") << args;
        EXPECT_EQ(o.collectThroughput, c.throughput) << args;
        EXPECT_EQ(o.collectIops, c.iops) << args;
        EXPECT_EQ(o.collectCommandSize, c.commandSize) << args;
        EXPECT_EQ(o.collectRxTxLatency, c.rxTxLatency) << args;
    }
    const std::string usage = UsageText();
    // The help shows the two forms of a collector flag as one entry.
    for (const char* shown : {"--[no-]collector.throughput", "--[no-]collector.iops", "--[no-]collector.command_size",
                              "--[no-]collector.rxtx_latency"})
        EXPECT_NE(usage.find(shown), std::string::npos) << shown << " in\n" << usage;
}

TEST(ExporterOptionsTest, EachBadLineIsNamedInTheMessage) {
    // Each line is paired with a part its message must contain, mostly the flag as it was typed.
    // An IPv6 address needs brackets because its own colons hide where the port begins. 65536 is
    // one above the highest port. Level and collector names are matched with their case, and a
    // shortened flag such as --web.listen is unknown, not completed. The --no- form exists for
    // collectors but not for --web.systemd-socket. In the last case the collector flag takes no
    // value, so the x after it is a stray argument and not its value.
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"--web.listen-address=9100"}, "--web.listen-address=9100: want [HOST]:PORT"},
        {{"--web.listen-address=::1:9100"}, "in brackets"},
        {{"--web.listen-address=[::1:9100"}, "want [HOST]:PORT"},
        {{"--web.listen-address=:65536"}, "--web.listen-address=:65536: port"},
        {{"--web.listen-address=:http"}, "port must be a number"},
        {{"--web.listen-address"}, "--web.listen-address needs a value"},
        {{"--web.telemetry-path=metrics"}, "--web.telemetry-path=metrics: must start with /"},
        {{"--web.telemetry-path=/"}, "not be /"},
        {{"--web.max-requests=-1"}, "--web.max-requests=-1"},
        {{"--web.max-requests=ten"}, "--web.max-requests=ten"},
        {{"--web.max-response-memory=-1"}, "--web.max-response-memory=-1"},
        {{"--web.max-requests=99999999"}, "--web.max-requests=99999999"},
        {{"--plugin="}, "--plugin: empty path"},
        {{"--web.config.file="}, "--web.config.file: empty path"},
        {{"--root", "a", "--root", "b"}, "--root is given twice"},
        {{"--web.systemd-socket=true"}, "--web.systemd-socket takes no value"},
        {{"--web.systemd-socket", "--web.listen-address=:1"}, "exclude each other"},
        {{"--log.level=warning"}, "--log.level=warning: must be one of debug, info, warn, error"},
        {{"--log.level=INFO"}, "--log.level=INFO"},
        {{"--log.format=text"}, "--log.format=text: must be logfmt or json"},
        {{"--web.listen"}, "unknown flag --web.listen"},
        {{"--verbose=1"}, "unknown flag --verbose"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--collector.cpu"},
         "unknown collector 'cpu' in --collector.cpu (collectors: throughput, iops, command_size, rxtx_latency)"},
        {{"--no-collector.Throughput"}, "unknown collector 'Throughput' in --no-collector.Throughput"},
        {{"--no-collector."}, "unknown collector '' in --no-collector."},
        {{"--collector.iops=false"}, "--collector.iops takes no value"},
        {{"--no-collector.iops=1"}, "--no-collector.iops takes no value"},
        {{"--no-web.systemd-socket"}, "unknown flag --no-web.systemd-socket"},
        {{"--no-collector.iops", "x"}, "unexpected argument 'x'"},
    };
    for (const auto& c : cases) {
        Options o;
        // An accepted line gives an empty message, which contains none of the wanted texts, so it
        // fails here as well.
        std::string why = Parse(c.first, o);
        // Showing the first argument relies on each case having at least one.
        EXPECT_NE(why.find(c.second), std::string::npos) << c.first[0] << ": " << why;
    }
}

}  // namespace
}  // namespace exporter
