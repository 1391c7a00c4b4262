// SPDX-License-Identifier: Apache-2.0
// The JSON entries: their members, the text forms, and what the host's
// value holds after a call.
#include <set>
#include <string>
#include <vector>

#include "ReportTest.h"

namespace report_test {
namespace {

// Checks the JSON entries built from LUNs with known statistics, running each test under target
// version 4 and version 3. The table pairs a member name with a report field through a pointer to
// member, so the same rows fill a report and later check its text. SetUp fixes the version before
// a test adds its LUNs. Where several LUNs share a backstore directory their order is the file
// system's, so entries are matched by device name; with one LUN per backstore they can be checked
// by position.
struct Counter {
    const char* member;
    std::uint64_t _tag_io_stat_report_t::*field;
};
const Counter kCounters[] = {
    {"ReadBytes", &_tag_io_stat_report_t::ReadBytes},
    {"WriteBytes", &_tag_io_stat_report_t::WriteBytes},
    {"TotalThroughput", &_tag_io_stat_report_t::TotalThroughput},
    {"ReadCmdCount", &_tag_io_stat_report_t::ReadCmdCount},
    {"WriteCmdCount", &_tag_io_stat_report_t::WriteCmdCount},
    {"TotalCmdCount", &_tag_io_stat_report_t::TotalCmdCount},
    {"TotalIOPS", &_tag_io_stat_report_t::TotalIOPS},
    {"TotalIOLatency", &_tag_io_stat_report_t::TotalIOLatency},
    {"RxAvgLatency", &_tag_io_stat_report_t::RxAvgLatency},
    {"TxAvgLatency", &_tag_io_stat_report_t::TxAvgLatency},
    {"ReadAvgLatency", &_tag_io_stat_report_t::ReadAvgLatency},
    {"WriteAvgLatency", &_tag_io_stat_report_t::WriteAvgLatency},
    {"ReadAvgCmdSize", &_tag_io_stat_report_t::ReadAvgCmdSize},
    {"WriteAvgCmdSize", &_tag_io_stat_report_t::WriteAvgCmdSize},
    {"QueueQUE", &_tag_io_stat_report_t::QueueQUE},
    {"QueueEXE", &_tag_io_stat_report_t::QueueEXE},
    {"QueueWBK", &_tag_io_stat_report_t::QueueWBK},
    {"ReadThroughput", &_tag_io_stat_report_t::ReadThroughput},
    {"WriteThroughput", &_tag_io_stat_report_t::WriteThroughput},
};

class JsonReportTest : public ReportTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        UseVersion(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(BothSources, JsonReportTest, ::testing::Values(4, 3),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

TEST_P(JsonReportTest, EntryHoldsEveryCounterAsDecimalText) {
    _tag_io_stat_report_t zero{};
    _tag_io_stat_report_t max = DistinctReport(0);
    for (const Counter& c : kCounters) max.*c.field = kMax;
    const _tag_io_stat_report_t reports[] = {DistinctReport(1000), zero, max};
    for (std::size_t i = 0; i < 3; ++i) {
        testbed::LunDir lun = AddLun("iblock_0", "LUN_" + std::to_string(i), reports[i], "n" + std::to_string(i), "u");
        // A path in the statistics never reaches the entry's own "Path".
        if (GetParam() != 4) lun.InfoLog(InfoLogFor(reports[i]) + "File: /vol/lun" + std::to_string(i) + " \n");
    }

    Json::Value luns;
    ASSERT_EQ(TARNiSCSITOP::GetTarniscsitopInfo(luns), 1);
    ASSERT_TRUE(luns.isArray());
    ASSERT_EQ(luns.size(), 3u);
    std::set<std::string> members = {"Path", "device", "uuid", "type"};
    for (const Counter& c : kCounters) members.insert(c.member);
    ASSERT_EQ(members.size(), 23u);
    for (const Json::Value& entry : luns) {
        const std::string name = entry["device"].asString();
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 2u);
        const _tag_io_stat_report_t& r = reports[name[1] - '0'];
        const std::vector<std::string> names = entry.getMemberNames();
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), members);
        for (const std::string& member : names) EXPECT_TRUE(entry[member].isString()) << member;
        for (const Counter& c : kCounters)
            EXPECT_EQ(entry[c.member].asString(), std::to_string(r.*c.field)) << c.member;
        EXPECT_EQ(entry["Path"].asString(), "");
        EXPECT_EQ(entry["uuid"].asString(), "u");
        EXPECT_EQ(entry["type"].asString(), "Block LUN");
    }
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
}

TEST_P(JsonReportTest, AttributeTextIsTheFirstLineOfItsOwnFile) {
    struct Row {
        const char* entry;
        std::string name, uuid;
        std::string device, wantUuid;
    };
    // 511 bytes is the longest text accepted; one more fails the call, as the next test shows.
    const std::string longest(511, 'n');
    // Only a newline ends the text: "win\r\n" gives "win\r", and blanks stay. The device values
    // must differ from each other, because entries are matched to rows by them.
    const Row rows[] = {
        {"LUN_plain", "disk1\n", "6001405abc\n", "disk1", "6001405abc"},
        {"LUN_lines", "first\nsecond\n", "a\nb", "first", "a"},
        {"LUN_nonl", "a-long-name-without-newline", "xy", "a-long-name-without-newline", "xy"},
        {"LUN_cr", "win\r\n", " spaced \n", "win\r", " spaced "},
        {"LUN_empty", "", "\n", "", ""},
        {"LUN_longest", longest, longest, longest, longest},
    };
    for (const Row& row : rows) {
        // The empty name and uuid given to AddLun are then overwritten with the row's raw file
        // content, newline or not.
        AddLun("fileio_0", row.entry, DistinctReport(1), "", "").Name(row.name).Uuid(row.uuid);
    }
    Json::Value luns;
    ASSERT_EQ(TARNiSCSITOP::GetTarniscsitopInfo(luns), 1);
    ASSERT_EQ(luns.size(), std::size(rows));
    // Listing order is the file system's; match entries to rows by name.
    std::set<std::string> seen;
    for (const Json::Value& entry : luns) {
        const Row* row = nullptr;
        for (const Row& r : rows)
            if (r.device == entry["device"].asString()) row = &r;
        ASSERT_NE(row, nullptr) << entry["device"].asString();
        EXPECT_EQ(entry["uuid"].asString(), row->wantUuid) << row->entry;
        seen.insert(row->entry);
    }
    // Six entries that hit six different rows prove that no row was reported twice in place of
    // another.
    EXPECT_EQ(seen.size(), std::size(rows));
}

TEST_P(JsonReportTest, AttributeFileFillingTheBufferFailsTheCall) {
    for (const char* file : {"lun_name", "uuid"}) {
        SCOPED_TRACE(file);
        testbed::ConfigTree fresh;
        fresh.SetVersion(GetParam());
        MakeLun(fresh, GetParam(), "epio_0", "LUN_0", DistinctReport(1), "ok", "u")
            .File(std::string("attrib/") + file, std::string(512, 'x'));
        Json::Value luns;
        EXPECT_EQ(TARNiSCSITOP::GetTarniscsitopInfo(luns), 0);
        EXPECT_TRUE(luns.isNull());
        const std::string lun = "/config/target/core/epio_0/LUN_0";
        EXPECT_TRUE(LinesMatch(
            LogTexts(), {{"CommonFunction", "File \"" + lun + "/attrib/" + file + "\" is too big to read."},
                         {"tarniscsitop", file == std::string("uuid") ? "Read lun uuid fail." : "Read lun name fail."},
                         {"tarniscsitop", "Get LUN \"" + lun + "\" info fail."}}));
    }
}

TEST_P(JsonReportTest, CallsAppendAndNeverTouchWhatTheValueHeld) {
    AddLun("epio_0", "LUN_0", DistinctReport(1), "a", "u");
    AddLun("iblock_0", "LUN_0", DistinctReport(2), "b", "u");
    Json::Value luns(Json::arrayValue);
    luns.append("host's own");
    ASSERT_EQ(TARNiSCSITOP::GetTarniscsitopInfo(luns), 1);
    ASSERT_EQ(TARNiSCSITOP::GetTarniscsitopInfo(luns), 1);
    // The host's one element plus two calls with two LUNs each make 5.
    ASSERT_EQ(luns.size(), 5u);
    EXPECT_EQ(luns[0].asString(), "host's own");
    const char* want[] = {"a", "b", "a", "b"};
    for (Json::ArrayIndex i = 1; i < 5; ++i) EXPECT_EQ(luns[i]["device"].asString(), want[i - 1]) << i;
    // Whole entries are compared here, since an unchanged tree must give the same report twice.
    EXPECT_EQ(luns[1], luns[3]);
}

TEST_P(JsonReportTest, NoBackstoresLeavesANullValueNull) {
    Json::Value luns;
    EXPECT_EQ(TARNiSCSITOP::GetTarniscsitopInfo(luns), 1);
    // Success without LUNs creates no array, so a host has to accept null as an empty report.
    EXPECT_TRUE(luns.isNull());
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
}

}  // namespace
}  // namespace report_test
