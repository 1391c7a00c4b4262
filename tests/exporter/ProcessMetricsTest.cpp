// SPDX-License-Identifier: Apache-2.0
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ProcessMetrics.h"

namespace exporter {
namespace {

// /proc/PID/stat of a running exporter, its command name then varied.
const std::string kTail =
    " S 1 3478 3478 0 -1 4194560 2364 0 0 0 57 23 0 0 20 0 6 0 93117541 391655424 1949 18446744073709551615 "
    "94367104143360 94367104876481 140730392040048 0 0 0 0 4096 0 0 0 0 17 3 0 0 0 0 0\n";

// The command name may itself hold spaces and brackets, so the fields can only be counted from the
// last closing bracket. Counting from the first would take the 1 2 3 of "(x) 1 2 3 (y)" for
// fields. The state letter after the name is field 3, which makes 57 field 14 and 1949 field 24.
TEST(ProcStatTest, FieldsAfterTheCommandName) {
    for (const std::string comm : {"(tarniscsitop_ex)", "(a b)", "(x) 1 2 3 (y)", "())", "()"}) {
        ProcStat st;
        ASSERT_EQ(ParseProcStat("3479 " + comm + kTail, st), "") << comm;
        EXPECT_EQ(st.utimeTicks, 57u) << comm;
        EXPECT_EQ(st.stimeTicks, 23u);
        EXPECT_EQ(st.startTicks, 93117541u);
        EXPECT_EQ(st.vsizeBytes, 391655424u);
        EXPECT_EQ(st.rssPages, 1949u);
    }
}

TEST(ProcStatTest, BrokenTextIsRefusedAndLeavesTheResultAlone) {
    // The fourth text stops at field 23, one short. The later ones have enough fields but one bad
    // number each: a minus sign, a letter after the digits, and a value beyond 64 bits.
    const std::pair<std::string, const char*> cases[] = {
        {"", "no ')'"},
        {"3479 (no close" + kTail, "no ')'"},
        {"3479 (x)", "no ')'"},
        {"3479 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n", "fewer than 24 fields"},
        {"3479 (x) S 1 3478 3478 0 -1 4194560 2364 0 0 0 -57 23 0 0 20 0 6 0 1 2 3\n", "field 14"},
        {"3479 (x) S 1 3478 3478 0 -1 4194560 2364 0 0 0 57 23 0 0 20 0 6 0 1 2 3x\n", "field 24"},
        {"3479 (x) S 1 3478 3478 0 -1 4194560 2364 0 0 0 57 23 0 0 20 0 6 0 1 99999999999999999999 3\n", "field 23"},
    };
    for (const auto& c : cases) {
        ProcStat st;
        // A marker: it must survive even when the text breaks only at a late field.
        st.rssPages = 7;
        std::string why = ParseProcStat(c.first, st);
        EXPECT_NE(why.find(c.second), std::string::npos) << c.first << ": " << why;
        EXPECT_EQ(st.rssPages, 7u) << c.first;
    }
}

TEST(ProcessFamiliesTest, WhatCouldNotBeReadIsLeftOut) {
    ProcessSample s;
    s.haveMaxFds = true;
    s.maxFds = 1024;
    std::string out;
    AppendProcessFamilies(s, out);
    // The whole output is compared, so a family whose value was not read may not leave even its
    // HELP or TYPE line.
    EXPECT_EQ(out,
              "# HELP process_max_fds Maximum number of open file descriptors.\n"
              "# TYPE process_max_fds gauge\n"
              "process_max_fds 1024\n");
    s.haveStat = true;
    s.cpuSeconds = 0.57;
    s.startTimeSeconds = 1798094382.12;
    out.clear();
    AppendProcessFamilies(s, out);
    // The leading line feed ties the match to a sample line, as the HELP and TYPE lines start with
    // a hash.
    EXPECT_NE(out.find("\nprocess_cpu_seconds_total 0.57\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nprocess_start_time_seconds 1798094382.12\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("process_open_fds"), std::string::npos) << out;
}

// The descriptors this process holds, as a listing of /proc/self/fd shows
// them less the listing's own: one more opened is one more counted.
TEST(ProcessSampleTest, OpenFdsCountsTheProcesssDescriptorsAndNotItsOwn) {
    auto listed = [] {
        DIR* dir = opendir("/proc/self/fd");
        if (dir == nullptr) return uint64_t{0};
        uint64_t n = 0;
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
        // The open listing holds a descriptor of its own, which is among the entries counted.
        return n - 1;
    };
    const ProcessSample before = ReadProcessSample();
    ASSERT_TRUE(before.haveOpenFds);
    EXPECT_EQ(before.openFds, listed());
    const int extra = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(extra, 0);
    const ProcessSample after = ReadProcessSample();
    // Closed only after the second sample, which has to see it open.
    close(extra);
    EXPECT_EQ(after.openFds, before.openFds + 1);
}

}  // namespace
}  // namespace exporter
