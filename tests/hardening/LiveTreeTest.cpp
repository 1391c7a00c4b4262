// SPDX-License-Identifier: Apache-2.0
// What a monitoring host meets on a live appliance: LUNs that go away or
// change while a scan runs, interrupted and short reads, crowded backstore
// directories. Each gets its log lines and a defined result.
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "ListingHook.h"
#include "TestbedTest.h"
#include "Trees.h"

namespace {

using hardening::CallStructs;
using hardening::StructsResult;

// Drives the JSON call and the record call over a tree with a healthy LUN in epio_0 and one in
// fileio_0 that goes wrong during the scan, and compares results and log lines with a table row. A
// hook changes the tree after the directory is listed, or an injected fault spoils a read; the
// last test fills a directory with look-alikes instead. The trouble is set up afresh before the
// second call, so that both entry points meet the same state. The second log comparison expects
// only the record call's lines, so the first call's must be gone from LogTexts() by then.
const std::string kVictim = "/config/target/core/fileio_0/LUN_v";

// `want` lines are fnmatch patterns: "*" stands where the text of an errno
// is not the library's to choose.
::testing::AssertionResult LinesMatch(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    // Source line numbers are cut from the log text first, so the patterns stay valid when library
    // code moves.
    std::vector<std::string> plain = hardening::WithoutLines(got);
    bool ok = plain.size() == want.size();
    // The size check comes first and keeps plain[i] in range. Line i must match pattern i, so
    // order counts; with flags 0 a "*" also runs across the slashes of a path.
    for (size_t i = 0; ok && i < want.size(); ++i) ok = fnmatch(want[i].c_str(), plain[i].c_str(), 0) == 0;
    if (ok) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "log lines:\n";
    for (const std::string& l : plain) failure << "  " << l << "\n";
    failure << "expected:\n";
    for (const std::string& l : want) failure << "  " << l << "\n";
    return failure;
}

// The JSON lines of a failing LUN read as the record array's, from the
// other module, plus the record array's closing line for the backstore.
std::vector<std::string> AsStructLines(std::vector<std::string> lines, const std::string& closing) {
    for (std::string& l : lines) {
        // The prefix is 16 characters with its dot, so "CommonFunction.cpp" lines pass through
        // unchanged and an already converted "tarniscsitopc.cpp" would not match.
        if (l.compare(0, 16, "tarniscsitop.cpp") == 0) l.replace(0, 16, "tarniscsitopc.cpp");
    }
    if (!closing.empty()) lines.push_back(closing);
    return lines;
}

std::vector<std::string> Devices(const Json::Value& luns) {
    std::vector<std::string> out;
    for (const Json::Value& lun : luns) out.push_back(lun["device"].asString());
    return out;
}

std::vector<std::string> Uuids(const Json::Value& luns) {
    std::vector<std::string> out;
    for (const Json::Value& lun : luns) out.push_back(lun["uuid"].asString());
    return out;
}

std::vector<std::string> Names(const StructsResult& r) {
    std::vector<std::string> out;
    for (const _tag_LunIostatInfo& rec : r.records) out.emplace_back(rec.LunName);
    return out;
}

void Replace(const std::string& real, const std::string& bytes) {
    // A writer on the appliance replaces a file by renaming a new one over it.
    std::string fresh = real + ".new";
    // The new file lies in the same directory, so the rename stays within one file system and a
    // reader that opens the path gets the old or the new content, not a half-written one. A failed
    // ASSERT leaves only this function, not the test.
    FILE* f = fopen(fresh.c_str(), "w");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
    ASSERT_EQ(0, fclose(f));
    ASSERT_EQ(0, rename(fresh.c_str(), real.c_str()));
}

// ---- the tree changes while the scan runs ---------------------------------

struct Change {
    const char* name;
    int version;
    std::function<void(const std::string& victimReal)> act;
    int jsonResult;
    std::vector<std::string> devices;  // of the JSON entries, in order
    std::vector<std::string> uuids;
    std::vector<std::string> lines;  // of the JSON call
    std::string structClosing;       // the record array's last line, when it fails
};
std::ostream& operator<<(std::ostream& os, const Change& row) { return os << row.name; }

const std::string kSkipOpen = "CommonFunction.cpp Open file \"" + kVictim +
                              "/attrib/is_skip_resource_monitor\" fail, err=No such file or directory.";
const std::string kVictimFail = "tarniscsitop.cpp Get LUN \"" + kVictim + "\" info fail.";
const std::string kFileFail = "tarniscsitopc.cpp Get file LUN info failed.";

const Change kChanges[] = {
    {"LunDirectoryRemoved",
     4,
     [](const std::string& v) { std::filesystem::remove_all(v); },
     0,
     {"disk-1"},
     {"uuid-1"},
     {kSkipOpen, "tarniscsitop.cpp Read lun skip resource monitor or not fail."},
     kFileFail},
    {"StatisticsFileRemoved",
     4,
     [](const std::string& v) { unlink((v + "/statistics/scsi_lu/iostat").c_str()); },
     0,
     {"disk-1"},
     {"uuid-1"},
     {"CommonFunction.cpp Open LUN info of \"" + kVictim + "\" fail, err=No such file or directory.",
      "tarniscsitop.cpp Get LUN info of \"" + kVictim + "\" fail, err=*.", kVictimFail},
     kFileFail},
    {"TextLogRemoved",
     3,
     [](const std::string& v) { unlink((v + "/info_log").c_str()); },
     0,
     {"disk-1"},
     {"uuid-1"},
     {"CommonFunction.cpp Open LUN info of \"" + kVictim + "\" fail, err=No such file or directory.",
      "CommonFunction.cpp Lun iostat parser for \"" + kVictim + "\" fail.",
      "tarniscsitop.cpp Get LUN info of \"" + kVictim + "\" fail, err=*.", kVictimFail},
     kFileFail},
    {"NameEmptied",
     4,
     [](const std::string& v) { EXPECT_EQ(truncate((v + "/attrib/lun_name").c_str(), 0), 0); },
     1,
     {"disk-1", ""},
     {"uuid-1", "uuid-2"},
     {},
     ""},
    {"UuidReplaced",
     4,
     [](const std::string& v) { Replace(v + "/attrib/uuid", "uuid-new\n"); },
     1,
     {"disk-1", "disk-2"},
     {"uuid-1", "uuid-new"},
     {},
     ""},
    {"SkipFlagSet",
     3,
     [](const std::string& v) { Replace(v + "/attrib/is_skip_resource_monitor", "1\n"); },
     1,
     {"disk-1"},
     {"uuid-1"},
     {},
     ""},
    {"NameReplacedByOversizedFile",
     3,
     [](const std::string& v) { Replace(v + "/attrib/lun_name", std::string(600, 'n')); },
     0,
     {"disk-1"},
     {"uuid-1"},
     {"CommonFunction.cpp File \"" + kVictim + "/attrib/lun_name\" is too big to read.",
      "tarniscsitop.cpp Read lun name fail.", kVictimFail},
     kFileFail},
};

class TreeChangesDuringScan : public testbed::TestbedTest, public ::testing::WithParamInterface<Change> {
protected:
    void TearDown() override {
        // An action that did not fire is dropped first, so it cannot run during the base clean-up
        // or in a later test.
        hardening::ClearListingHook();
        testbed::TestbedTest::TearDown();
    }
};

TEST_P(TreeChangesDuringScan, LogsAndResultAreDefined) {
    const Change& c = GetParam();
    auto prepare = [&] {
        // The action has altered the tree by the second call, so each call gets a new one. Seeds 1
        // and 2 give disk-1/uuid-1 and disk-2/uuid-2.
        std::filesystem::remove_all(tree.Real("/config/target/core"));
        tree.SetVersion(c.version);
        hardening::AddLun(tree, "epio_0", "LUN_a", 1);
        hardening::AddLun(tree, "fileio_0", "LUN_v", 2);
        std::string real = tree.Real(kVictim);
        // Armed last, once the tree stands. The path is captured by value because the action runs
        // after this lambda has returned; the row outlives both calls and can be held by
        // reference.
        hardening::AfterFirstReaddir("/fileio_0", [&c, real] { c.act(real); });
    };

    prepare();
    Json::Value luns;
    EXPECT_EQ(c.jsonResult, TARNiSCSITOP::GetTarniscsitopInfo(luns));
    // Without this, a hook that missed the directory would leave an untouched tree, and the checks
    // below would say nothing about a change.
    ASSERT_TRUE(hardening::ListingHookFired());
    EXPECT_EQ(c.devices, Devices(luns));
    EXPECT_TRUE(LinesMatch(LogTexts(), c.lines));
    EXPECT_EQ(c.uuids, Uuids(luns));

    prepare();
    StructsResult got = CallStructs();
    ASSERT_TRUE(hardening::ListingHookFired());
    if (c.jsonResult == 1) {
        EXPECT_EQ(c.devices, Names(got));
        std::vector<std::string> uuids;
        for (const _tag_LunIostatInfo& rec : got.records) uuids.emplace_back(rec.Uuid);
        EXPECT_EQ(c.uuids, uuids);
        EXPECT_FALSE(got.null);
    } else {
        // The record call hands out no records on failure, while the JSON value keeps the entry it
        // had already received.
        EXPECT_EQ(-1, got.count);
        EXPECT_TRUE(got.null);
    }
    EXPECT_TRUE(LinesMatch(LogTexts(), AsStructLines(c.lines, c.structClosing)));
    EXPECT_TRUE(AllLogsAtErr());
}

INSTANTIATE_TEST_SUITE_P(Changes, TreeChangesDuringScan, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// ---- interrupted and short reads ------------------------------------------

struct ReadFault {
    const char* name;
    int version;
    testbed::Fault fault;
    const char* suffix;  // below the victim LUN directory
    int err;
    long shortLen;
    int jsonResult;
    std::string device;  // the victim's, when the call succeeds
    std::string uuid;
    std::vector<std::string> lines;
};
std::ostream& operator<<(std::ostream& os, const ReadFault& row) { return os << row.name; }

const ReadFault kReadFaults[] = {
    {"SkipFlagInterrupted",
     4,
     testbed::Fault::Read,
     "/attrib/is_skip_resource_monitor",
     EINTR,
     0,
     0,
     "",
     "",
     {"CommonFunction.cpp Read file \"" + kVictim +
          "/attrib/is_skip_resource_monitor\" fail, err=Interrupted system call.",
      "tarniscsitop.cpp Read lun skip resource monitor or not fail."}},
    {"NameInterrupted",
     4,
     testbed::Fault::Read,
     "/attrib/lun_name",
     EINTR,
     0,
     0,
     "",
     "",
     {"CommonFunction.cpp Read file \"" + kVictim + "/attrib/lun_name\" fail, err=Interrupted system call.",
      "tarniscsitop.cpp Read lun name fail.", kVictimFail}},
    {"IostatInterrupted",
     4,
     testbed::Fault::Read,
     "/statistics/scsi_lu/iostat",
     EINTR,
     0,
     0,
     "",
     "",
     {"CommonFunction.cpp Read file \"" + kVictim + "\" fail, err=Interrupted system call.",
      "tarniscsitop.cpp Get LUN info of \"" + kVictim + "\" fail, err=*.", kVictimFail}},
    {"IostatShort",
     4,
     testbed::Fault::ShortRead,
     "/statistics/scsi_lu/iostat",
     0,
     100,
     0,
     "",
     "",
     {"CommonFunction.cpp Read file \"" + kVictim + "\" fail, err=*.",
      "tarniscsitop.cpp Get LUN info of \"" + kVictim + "\" fail, err=*.", kVictimFail}},
    // A short read of a text file is taken as its whole content.
    {"NameShort", 4, testbed::Fault::ShortRead, "/attrib/lun_name", 0, 3, 1, "dis", "uuid-2", {}},
    {"UuidReadsNothing", 3, testbed::Fault::ShortRead, "/attrib/uuid", 0, 0, 1, "disk-2", "", {}},
};

class InterruptedReads : public testbed::TestbedTest, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(InterruptedReads, LogsAndResultAreDefined) {
    const ReadFault& f = GetParam();
    tree.SetVersion(f.version);
    hardening::AddLun(tree, "epio_0", "LUN_a", 1);
    hardening::AddLun(tree, "fileio_0", "LUN_v", 2);
    // The LUN name in the suffix keeps the fault off the same file of LUN_a.
    const std::string suffix = "LUN_v" + std::string(f.suffix);

    testbed::InjectFault(f.fault, suffix, f.err, 1, f.shortLen);
    Json::Value luns;
    EXPECT_EQ(f.jsonResult, TARNiSCSITOP::GetTarniscsitopInfo(luns));
    EXPECT_TRUE(LinesMatch(LogTexts(), f.lines));

    testbed::InjectFault(f.fault, suffix, f.err, 1, f.shortLen);
    StructsResult got = CallStructs();
    EXPECT_TRUE(LinesMatch(LogTexts(), AsStructLines(f.lines, f.jsonResult == 1 ? "" : kFileFail)));

    if (f.jsonResult == 1) {
        // epio_0 comes before fileio_0 in both results, so the victim is at index 1.
        ASSERT_EQ(2u, luns.size());
        EXPECT_EQ(f.device, luns[1]["device"].asString());
        EXPECT_EQ(f.uuid, luns[1]["uuid"].asString());
        ASSERT_EQ(2, got.count);
        EXPECT_EQ(f.device, std::string(got.records[1].LunName));
        EXPECT_EQ(f.uuid, std::string(got.records[1].Uuid));
    } else {
        EXPECT_EQ(std::vector<std::string>{"disk-1"}, Devices(luns));
        EXPECT_EQ(-1, got.count);
        EXPECT_TRUE(got.null);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, InterruptedReads, ::testing::ValuesIn(kReadFaults),
                         [](const ::testing::TestParamInfo<ReadFault>& info) { return std::string(info.param.name); });

// ---- a crowded backstore directory ----------------------------------------

class CrowdedBackstore : public testbed::TestbedTest {};

TEST_F(CrowdedBackstore, TenThousandEntriesOfWhichFiveAreLuns) {
    tree.SetVersion(4);
    const std::string dir = tree.Backstore("fileio_0");
    std::set<std::string> want;
    for (int i = 0; i < 5; ++i) {
        hardening::AddLun(tree, "fileio_0", "LUN_" + std::to_string(i), 10 + i);
        want.insert("disk-" + std::to_string(10 + i));
    }
    // Look-alikes: regular files and symbolic links named LUN_, and
    // directories that are not LUN directories.
    const std::string real = tree.Real(dir);
    for (int i = 0; i < 9995; ++i) {
        std::string n = std::to_string(i);
        switch (i % 3) {
            case 0:
                ASSERT_EQ(0, mkdir((real + "/lun_" + n).c_str(), 0755));
                break;
            case 1: {
                int fd = open((real + "/LUN_file" + n).c_str(), O_WRONLY | O_CREAT, 0644);
                ASSERT_GE(fd, 0);
                close(fd);
                break;
            }
            default:
                ASSERT_EQ(0, symlink("LUN_0", (real + "/LUN_link" + n).c_str()));
                break;
        }
    }
    ASSERT_EQ(10000, std::distance(std::filesystem::directory_iterator(real), std::filesystem::directory_iterator()));

    Json::Value luns;
    EXPECT_EQ(1, TARNiSCSITOP::GetTarniscsitopInfo(luns));
    std::vector<std::string> devices = Devices(luns);
    EXPECT_EQ(want, std::set<std::string>(devices.begin(), devices.end()));
    EXPECT_EQ(5u, devices.size());

    StructsResult got = CallStructs();
    ASSERT_EQ(5, got.count);
    std::vector<std::string> names = Names(got);
    EXPECT_EQ(devices, names) << "both reports list the LUNs in the same order";
    EXPECT_TRUE(LogTexts().empty());
}

}  // namespace
