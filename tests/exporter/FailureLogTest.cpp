// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "FailureLog.h"

namespace exporter {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::steady_clock;

// cppcheck-suppress syntaxError
TEST(ExporterFailureLogTest, ARepeatedFailureIsToldOnceThenEveryTenMinutesAndOnceWhenItEnds) {
    steady_clock::time_point now{};
    FailureLog log([&now] { return now; });
    // seconds after the start | outcome ("" success, else the failure) | the line wanted
    struct Step {
        long at;
        const char* failure;
        const char* line;
    };
    const Step steps[] = {
        {0, "", ""},
        {1, "A", "A"},
        {2, "A", ""},
        {300, "B", ""},
        {600, "A", ""},
        {601, "A", "still failing: 4 failed scans since the last line; the latest: A"},
        {602, "A", ""},
        {1201, "B", "still failing: 2 failed scans since the last line; the latest: B"},
        {1202, "", "scans succeed again, after 7 failed scans"},
        {1203, "", ""},
        // A new run of failures is told at once, and counted afresh.
        {1204, "C", "C"},
        {1205, "", "scans succeed again, after 1 failed scan"},
    };
    for (const Step& s : steps) {
        now = steady_clock::time_point{} + seconds(s.at);
        std::string failure = s.failure;
        EXPECT_EQ(failure.empty() ? log.Succeeded() : log.Failed(failure), s.line) << "at " << s.at << " s";
    }
}

TEST(ExporterFailureLogTest, TheIntervalIsTheOneGiven) {
    steady_clock::time_point now{};
    FailureLog log([&now] { return now; }, minutes(1));
    EXPECT_EQ(log.Failed("x"), "x");
    now += seconds(59);
    EXPECT_EQ(log.Failed("x"), "");
    now += seconds(1);
    EXPECT_EQ(log.Failed("x"), "still failing: 2 failed scans since the last line; the latest: x");
}

}  // namespace
}  // namespace exporter
