// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "VersionLines.h"
#include "TestbedTest.h"
#include "tarniscsiep.h"

namespace testbed {
namespace {

using FixtureTest = TestbedTest;

// Returns "missing" when the open fails, so an absent file is told apart from an empty one, which
// gives "". The path goes through the redirected open, so callers pass "/config/..." names. A read
// error ends the loop as the end of the file does.
std::string Slurp(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "missing";
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// The platform stand-in reads the version line through the shim, as the
// plug-in's version switch will.
TEST_F(FixtureTest, VersionLineIsWhatTheTargetCoreWrites) {
    // The 10 shows that a major number of two digits is read whole, not cut to 1.
    for (int v : {3, 4, 10}) {
        tree.SetVersion(v);
        EXPECT_EQ(v, TARNiSCSIGetLioVersion());
    }
    // The loop above left version 10 in the tree, so 4 is set again before the whole line is
    // compared.
    tree.SetVersion(4);
    EXPECT_EQ("Target Engine Core ConfigFS Infrastructure v4.0.0 on Linux/x86_64 on 6.1.0\n",
              Slurp("/config/target/version"));
}

// Only the first line counts, and in it only the digits right after its
// first " v"; anything else is no version (-1).
TEST_F(FixtureTest, StandInTakesTheMajorNumberAfterTheFirstLinesFirstV) {
    for (const testbed::VersionLine& row : testbed::kVersionLines) {
        SCOPED_TRACE(row.name);
        tree.WriteVersionLine(row.text);
        EXPECT_EQ(TARNiSCSIGetLioVersion(), row.want);
    }
    // With the file gone there is no line to parse, and that gives -1 as well, not the number of
    // the row read last.
    ASSERT_EQ(::unlink(tree.Real("/config/target/version").c_str()), 0);
    EXPECT_EQ(TARNiSCSIGetLioVersion(), -1);
}

TEST_F(FixtureTest, LunBuilderWritesTheFilesOfALun) {
    _tag_io_stat_report_t report{};
    report.QueueQUE = 7;
    // Eight different bytes, so that a swapped byte order would show in the comparison below.
    report.TxAvgLatency = 0x0102030405060708ull;
    LunDir lun = tree.Lun("iblock_0", "LUN_3");
    lun.Monitored("disk one", "6001405abc").Iostat(report).InfoLog("Queued/Exe/Wbk: 1/2/3\n");
    EXPECT_EQ("/config/target/core/iblock_0/LUN_3", lun.Path());
    EXPECT_EQ(tree.Root() + "/target/core/iblock_0/LUN_3", lun.RealPath());

    const std::string dir = lun.Path();
    EXPECT_EQ("0\n", Slurp(dir + "/attrib/is_skip_resource_monitor"));
    EXPECT_EQ("disk one\n", Slurp(dir + "/attrib/lun_name"));
    EXPECT_EQ("6001405abc\n", Slurp(dir + "/attrib/uuid"));
    EXPECT_EQ("Queued/Exe/Wbk: 1/2/3\n", Slurp(dir + "/info_log"));
    std::string raw = Slurp(dir + "/statistics/scsi_lu/iostat");
    // The size is asserted before memcmp, which reads sizeof report bytes and would run past the
    // end of a shorter string.
    ASSERT_EQ(448u, raw.size());
    EXPECT_EQ(0, memcmp(raw.data(), &report, sizeof report));

    lun.Skip("1\n").IostatBytes("short");  // builders overwrite
    EXPECT_EQ("1\n", Slurp(dir + "/attrib/is_skip_resource_monitor"));
    // Five bytes replace the 448 written before; anything left of the old record would make the
    // text differ.
    EXPECT_EQ("short", Slurp(dir + "/statistics/scsi_lu/iostat"));
}

}  // namespace
}  // namespace testbed
