#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Formats.h"

namespace luntop {
namespace {

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(FormatsTest, LabelValuesEscapeBackslashQuoteAndNewline) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"},
        {"tab\tstays", "tab\tstays"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeLabel(c.first), c.second) << c.first;
}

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
TEST(FormatsTest, PrometheusSeriesCarryEscapedLabelsAndBaseUnits) {
    Json::Value report;
    report.append(Entry("we\"ird\\name\n"));
    std::string text = PrometheusText(report);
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

TEST(FormatsTest, PrometheusGroupsEachMetricsSeriesUnderOneHeader) {
    Json::Value report;
    report.append(Entry("a"));
    report.append(Entry("b"));
    std::string text = PrometheusText(report);
    size_t help = text.find("# HELP tarniscsitop_lun_read_bytes_total");
    size_t a = text.find("tarniscsitop_lun_read_bytes_total{device=\"a\"");
    size_t b = text.find("tarniscsitop_lun_read_bytes_total{device=\"b\"");
    size_t next = text.find("# HELP", help + 1);
    ASSERT_NE(b, std::string::npos);
    EXPECT_TRUE(help < a && a < b && b < next) << text;
    EXPECT_EQ(text.find("# HELP tarniscsitop_lun_read_bytes_total", help + 1), std::string::npos);
}

TEST(FormatsTest, AnEmptyReportHasOnlyTheLunCount) {
    EXPECT_EQ(PrometheusText(Json::Value()),
              "# HELP tarniscsitop_luns LUNs in the report.\n# TYPE tarniscsitop_luns gauge\ntarniscsitop_luns 0\n");
}

_tag_LunIostatInfo Record(const char* name, const char* uuid, int32_t type) {
    _tag_LunIostatInfo r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.LunName, name, sizeof r.LunName - 1);
    std::strncpy(r.Uuid, uuid, sizeof r.Uuid - 1);
    r.LunType = type;
    r.ReadThroughput = 200;
    r.QueueQUE = 7;
    return r;
}

TEST(FormatsTest, RecordTextsEndAtTheirFirstZeroByte) {
    _tag_LunIostatInfo r = Record("disk1", "uuid-1", 3);
    // What an inner newline of the attribute file leaves behind.
    std::memcpy(r.LunName + 6, "second", 6);
    std::string csv = RecordsCsv(&r, 1);
    EXPECT_EQ(csv.substr(csv.find('\n') + 1), "3,disk1,uuid-1,200,0,0,0,0,0,0,0,0,0,7\n");
    EXPECT_EQ(RecordsTable(&r, 1).find("second"), std::string::npos);
}

TEST(FormatsTest, RecordTextsFillingTheirFieldAreCutAtItsEnd) {
    _tag_LunIostatInfo r = Record("", "", 1);
    std::memset(r.Uuid, 'u', sizeof r.Uuid);  // no terminator: the name's bytes follow
    std::memset(r.LunName, 'n', 3);
    std::string csv = RecordsCsv(&r, 1);
    std::string expected = "1,nnn," + std::string(sizeof r.Uuid, 'u') + ",";
    EXPECT_EQ(csv.substr(csv.find('\n') + 1, expected.size()), expected);
}

TEST(FormatsTest, CsvQuotesNamesWithCommasOrQuotes) {
    _tag_LunIostatInfo r[2] = {Record("a,b", "x", 15), Record("say \"hi\"", "y", 1)};
    std::string csv = RecordsCsv(r, 2);
    EXPECT_NE(csv.find("\n15,\"a,b\",x,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n1,\"say \"\"hi\"\"\",y,"), std::string::npos) << csv;
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "LunType,LunName,Uuid,ReadThroughput,WriteThroughput,ReadIOPS,WriteIOPS,ReadAvgLatency,"
              "WriteAvgLatency,TxAvgLatency,RxAvgLatency,ReadAvgCmdSize,WriteAvgCmdSize,QueueQUE");
}

TEST(FormatsTest, RecordTableNamesTheKindOfEachTypeCode) {
    _tag_LunIostatInfo r[4] = {Record("a", "1", 15), Record("b", "2", 3), Record("c", "3", 1), Record("d", "4", 9)};
    std::string table = RecordsTable(r, 4);
    for (const char* kind : {"15 advanced", "3 file", "1 block", "9 ?"})
        EXPECT_NE(table.find(kind), std::string::npos) << kind << "\n" << table;
}

}  // namespace
}  // namespace luntop
