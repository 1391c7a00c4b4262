// SPDX-License-Identifier: Apache-2.0
// The shared pieces of luntop and the exporter: the UTF-8 rule for names,
// the Prometheus writer and the account of a failed report.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Prometheus.h"
#include "Report.h"
#include "Utf8.h"

namespace tarntools {
namespace {

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(PrometheusTest, LabelValuesEscapeBackslashQuoteNewlineAndControlCharacters) {
    // Control characters are escaped twice: a tab becomes the text \x09, whose backslash is then
    // doubled for the label. A real newline gives \n with one backslash, while the two characters
    // backslash and n give two, so the inputs stay distinguishable. The explicit length 8 keeps
    // the bytes after the embedded zero, where a plain literal would end.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"},
        {"tab\tand\x1b[31m", "tab\\\\x09and\\\\x1B[31m"},  // as \x09 and \x1B
        {std::string("nul\0del\x7f", 8), "nul\\\\x00del\\\\x7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeLabel(c.first), c.second) << c.first;
}

// Counters are text, as in the report, and latencies are microseconds: "1500" must come out as
// 0.001500 seconds and "7" as 0.000007. Members not set here, such as the written bytes, let a
// case see what an absent counter gives.
Json::Value Entry(const std::string& device) {
    Json::Value e;
    e["device"] = device;
    e["uuid"] = "u1";
    e["type"] = "File LUN";
    e["ReadBytes"] = "42";
    e["ReadAvgLatency"] = "1500";
    e["TotalIOLatency"] = "7";
    return e;
}

// cppcheck-suppress syntaxError
TEST(PrometheusTest, PrometheusSeriesCarryEscapedLabelsAndBaseUnits) {
    Json::Value report;
    report.append(Entry("we\"ird\\name\n"));
    std::string text = PrometheusText(report);
    // The device is we"ird\name plus a newline; its quote and backslash each gain a backslash and
    // the newline becomes \n, so the sample stays on one line.
    const std::string labels = "{device=\"we\\\"ird\\\\name\\n\",uuid=\"u1\",type=\"File LUN\"}";
    EXPECT_NE(text.find("tarniscsitop_lun_read_bytes_total" + labels + " 42\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tarniscsitop_lun_read_latency_seconds" + labels + " 0.001500\n"), std::string::npos);
    EXPECT_NE(text.find("tarniscsitop_lun_io_latency_seconds" + labels + " 0.000007\n"), std::string::npos);
    EXPECT_NE(text.find("tarniscsitop_lun_written_bytes_total" + labels + " 0\n"), std::string::npos)
        << "an absent counter is 0";
    EXPECT_NE(text.find("# TYPE tarniscsitop_lun_read_bytes_total counter\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE tarniscsitop_lun_queued_commands gauge\n"), std::string::npos);
    EXPECT_NE(text.find("tarniscsitop_luns 1\n"), std::string::npos);
}

// Latencies in microseconds go out in seconds as exact decimals.
TEST(PrometheusTest, LatencySecondsAreExactDecimalsAtEveryMagnitude) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0.000000"},
        {7, "0.000007"},
        {250000, "0.250000"},
        {999999, "0.999999"},
        {1000000, "1.000000"},
        {1234567, "1.234567"},
        {86400000001, "86400.000001"},
        {UINT64_MAX, "18446744073709.551615"},
    };
    for (const auto& c : cases) {
        Json::Value report;
        report.append(Entry("d"));
        report[0]["ReadAvgLatency"] = std::to_string(c.first);
        EXPECT_NE(
            PrometheusText(report).find("tarniscsitop_lun_read_latency_seconds{device=\"d\",uuid=\"u1\",type=\"File "
                                        "LUN\"} " +
                                        std::string(c.second) + "\n"),
            std::string::npos)
            << c.first;
    }
}

// The text format wants the samples of one metric together below its header, so the writer has to
// go through the LUNs once per metric, not through the metrics once per LUN.
TEST(PrometheusTest, PrometheusGroupsEachMetricsSeriesUnderOneHeader) {
    Json::Value report;
    report.append(Entry("a"));
    report.append(Entry("b"));
    std::string text = PrometheusText(report);
    size_t help = text.find("# HELP tarniscsitop_lun_read_bytes_total");
    size_t a = text.find("tarniscsitop_lun_read_bytes_total{device=\"a\"");
    size_t b = text.find("tarniscsitop_lun_read_bytes_total{device=\"b\"");
    size_t next = text.find("# HELP", help + 1);
    // Asserting b is enough: npos is the largest size_t, so a missing header or a missing first
    // series breaks the chain of comparisons below.
    ASSERT_NE(b, std::string::npos);
    EXPECT_TRUE(help < a && a < b && b < next) << text;
    EXPECT_EQ(text.find("# HELP tarniscsitop_lun_read_bytes_total", help + 1), std::string::npos);
}

TEST(PrometheusTest, AnEmptyReportHasOnlyTheLunCount) {
    EXPECT_EQ(
        PrometheusText(Json::Value()),
        "# HELP tarniscsitop_luns LUNs monitored, read or not.\n# TYPE tarniscsitop_luns gauge\ntarniscsitop_luns 0\n");
}

// Walks from sequence to sequence, passing the bytes that remain so that a sequence cut off at the
// end counts as invalid. Length 0 means invalid and must return at once, since adding it to i
// would make no progress. An empty string is valid.
bool IsValidUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        size_t n = Utf8SequenceLength(p + i, s.size() - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

TEST(Utf8Test, InvalidBytesBecomeHexEscapesAndValidTextStays) {
    const std::pair<std::string, std::string> cases[] = {
        {"disk-1", "disk-1"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
        {std::string("nul\0ctl\x1b[31m\x7f", 12), std::string("nul\0ctl\x1b[31m\x7f", 12)},  // valid UTF-8
        {"\x80lead", "\\x80lead"},                                                           // stray continuation byte
        {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},    // lead byte without continuation
        {"cut \xE2\x82", "cut \\xE2\\x82"},            // truncated at the end
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong '/'
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},           // overlong, three bytes
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // surrogate U+D800
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xF5\xFF\xFE", "\\xF5\\xFF\\xFE"},
        {"\xE2\x82\xAC\xA9", "\xE2\x82\xAC\\xA9"},  // valid, then a stray byte
        {"a\\x80", "a\\x5Cx80"},                    // the text "\x80" stays apart from the byte
        {"a\\n\\", "a\\n\\"},                       // other backslashes stay
        {"\\", "\\"},
    };
    std::set<std::string> outputs;
    for (const auto& c : cases) {
        std::string got = ValidUtf8(c.first);
        EXPECT_EQ(got, c.second) << c.first;
        EXPECT_TRUE(IsValidUtf8(got)) << got;
        outputs.insert(got);
    }
    EXPECT_EQ(outputs.size(), std::size(cases)) << "two names became one";
}

TEST(PrometheusTest, NamesThatAreNotUtf8KeepTheirLunAndStayApart) {
    Json::Value report;
    report.append(Entry("a\x80"));
    report.append(Entry("a\\x80"));
    report.append(Entry("\xFF\xFE"));
    std::string text = PrometheusText(report);
    EXPECT_TRUE(IsValidUtf8(text));
    // The byte, the text that spells it, escaped once more for the label.
    EXPECT_NE(text.find("read_bytes_total{device=\"a\\\\x80\",uuid=\"u1\",type=\"File LUN\"} 42\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("read_bytes_total{device=\"a\\\\x5Cx80\",uuid=\"u1\",type=\"File LUN\"} 42\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("read_bytes_total{device=\"\\\\xFF\\\\xFE\",uuid"), std::string::npos) << text;
    EXPECT_NE(text.find("tarniscsitop_luns 3\n"), std::string::npos);
    EXPECT_EQ(text.find("duplicate="), std::string::npos);
}

// Two LUNs with the same name and UUID in backstores of one type (fileio_0
// and multifile_0 are both "File LUN") must not become one series: in a
// plug-in's report, which does not name the directories, they are told
// apart by their place.
TEST(PrometheusTest, LunsWithTheSameLabelsGetADuplicateLabel) {
    Json::Value report;
    for (int i = 0; i < 3; ++i) report.append(Entry("same"));
    report.append(Entry("other"));
    std::string text = PrometheusText(report);
    const std::string series = "tarniscsitop_lun_read_bytes_total{device=\"same\",uuid=\"u1\",type=\"File LUN\"";
    EXPECT_NE(text.find(series + "} 42\n"), std::string::npos) << text;
    EXPECT_NE(text.find(series + ",duplicate=\"1\"} 42\n"), std::string::npos) << text;
    EXPECT_NE(text.find(series + ",duplicate=\"2\"} 42\n"), std::string::npos) << text;
    EXPECT_NE(text.find("{device=\"other\",uuid=\"u1\",type=\"File LUN\"} 42\n"), std::string::npos) << text;
    // Every sample line of the text is a series of its own.
    std::set<std::string> seriesSeen;
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        ++lines;
        seriesSeen.insert(line.substr(0, line.rfind(' ')));
    }
    EXPECT_EQ(seriesSeen.size(), lines);
    // The LUN count, the failed count, then per LUN its read success and
    // its 19 counters.
    EXPECT_EQ(lines, 2 + 20 * 4u);
}

// Enough LUNs for the text to be written side by side: the series keep the
// report's order, and repeats are numbered in it.
TEST(PrometheusTest, ManyLunsKeepTheReportsOrder) {
    Json::Value report;
    // Neighbours share a name: entries 2 and 3 are both d1, and the odd one is the repeat.
    // ReadBytes holds the entry's index, so a series out of place shows in its value as well as in
    // its name.
    for (int i = 0; i < 1500; ++i) {
        Json::Value e = Entry("d" + std::to_string(i / 2));
        e["ReadBytes"] = std::to_string(i);
        report.append(e);
    }
    std::string text = PrometheusText(report);
    // The TYPE line is the last header line of a metric, so the first sample starts right after
    // its newline.
    size_t at = text.find("# TYPE tarniscsitop_lun_read_bytes_total counter\n");
    ASSERT_NE(at, std::string::npos);
    at = text.find('\n', at) + 1;
    for (int i = 0; i < 1500; ++i) {
        std::string want = "tarniscsitop_lun_read_bytes_total{device=\"d" + std::to_string(i / 2) +
                           "\",uuid=\"u1\",type=\"File LUN\"" + (i % 2 ? ",duplicate=\"1\"" : "") + "} " +
                           std::to_string(i) + "\n";
        // Comparing at a running offset leaves no room for a missing, extra or swapped line. The
        // assertion stops at the first mismatch, because the later offsets would be wrong too.
        ASSERT_EQ(text.compare(at, want.size(), want), 0) << i << ": " << text.substr(at, want.size());
        at += want.size();
    }
    // The next metric's header follows the last sample directly, so the block holds exactly 1500
    // lines.
    EXPECT_EQ(text.compare(at, 7, "# HELP "), 0);
}

// The text cut into its families, each with its HELP and TYPE lines and
// its series, by name.
std::vector<std::pair<std::string, std::string>> Families(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t next = text.find("# HELP ", at + 1);
        if (next == std::string::npos) next = text.size();
        std::string block = text.substr(at, next - at);
        out.emplace_back(block.substr(7, block.find(' ', 7) - 7), block);
        at = next;
    }
    return out;
}

// A group left out removes its families, whole, and changes nothing else:
// the text is the full one without their blocks. Enough LUNs, one of them
// unreadable, for the families to be written side by side.
TEST(PrometheusTest, LeavingOutAGroupRemovesExactlyItsFamilies) {
    Json::Value report;
    for (int i = 0; i < 600; ++i) {
        Json::Value e = Entry("d" + std::to_string(i));
        e["ReadThroughput"] = "4096";
        e["TotalIOPS"] = "3";
        e["RxAvgLatency"] = "30";
        report.append(e);
    }
    report[7]["failed"] = "unreadable";
    std::string full;
    AppendLunFamilies(report, full);
    const std::string throughput[] = {"tarniscsitop_lun_read_throughput_bytes_per_second",
                                      "tarniscsitop_lun_write_throughput_bytes_per_second",
                                      "tarniscsitop_lun_throughput_bytes_per_second"};
    const std::string iops[] = {"tarniscsitop_lun_io_operations_per_second"};
    const std::string sizes[] = {"tarniscsitop_lun_read_command_size_bytes",
                                 "tarniscsitop_lun_write_command_size_bytes"};
    const std::string rxtx[] = {"tarniscsitop_lun_receive_latency_seconds",
                                "tarniscsitop_lun_transmit_latency_seconds"};
    struct Case {
        unsigned omitted;
        std::set<std::string> gone;
    };
    std::set<std::string> all;
    const Case cases[] = {
        {0, {}},
        {kThroughputFamilies, {std::begin(throughput), std::end(throughput)}},
        {kIopsFamilies, {std::begin(iops), std::end(iops)}},
        {kCommandSizeFamilies, {std::begin(sizes), std::end(sizes)}},
        {kRxTxLatencyFamilies, {std::begin(rxtx), std::end(rxtx)}},
    };
    for (const Case& c : cases) all.insert(c.gone.begin(), c.gone.end());
    const unsigned every = kThroughputFamilies | kIopsFamilies | kCommandSizeFamilies | kRxTxLatencyFamilies;
    std::vector<Case> table(std::begin(cases), std::end(cases));
    table.push_back({every, all});
    table.push_back({kIopsFamilies | kRxTxLatencyFamilies, {iops[0], rxtx[0], rxtx[1]}});

    std::set<std::string> names;
    for (const auto& f : Families(full)) names.insert(f.first);
    for (const std::string& n : all) EXPECT_EQ(names.count(n), 1u) << n << " is not in the full text";
    for (const Case& c : table) {
        std::string wanted;
        for (const auto& f : Families(full))
            if (c.gone.count(f.first) == 0) wanted += f.second;
        std::string got;
        AppendLunFamilies(report, got, c.omitted);
        EXPECT_EQ(got, wanted) << "omitted " << c.omitted;
    }
    // 8 of the 19 counter families: 12 series per LUN are left, with its
    // read success.
    std::string least;
    AppendLunFamilies(report, least, every);
    size_t series = 0;
    for (size_t at = 0; (at = least.find("{device=\"d1\",", at)) != std::string::npos; ++at) ++series;
    EXPECT_EQ(series, 12u);
}

TEST(PrometheusTest, CountersThatAreNotPlainDecimalTextAreZero) {
    const char* cases[] = {"", "-1", "+5", " 5", "5 ", "0x10", "18446744073709551616", "1e3"};
    for (const char* bad : cases) {
        Json::Value report;
        Json::Value e = Entry("d");
        e["ReadBytes"] = bad;
        report.append(e);
        EXPECT_NE(PrometheusText(report).find("read_bytes_total{device=\"d\",uuid=\"u1\",type=\"File LUN\"} 0\n"),
                  std::string::npos)
            << bad;
    }
    Json::Value report;
    Json::Value e = Entry("d");
    e["ReadBytes"] = "18446744073709551615";
    report.append(e);
    EXPECT_NE(PrometheusText(report).find("} 18446744073709551615\n"), std::string::npos);
}

}  // namespace
}  // namespace tarntools
