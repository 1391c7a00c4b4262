// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <stdarg.h>
#include <syslog.h>

#include <string>
#include <thread>
#include <vector>

#include "ShimDecls.h"
#include "TestbedTest.h"

namespace testbed {
namespace {

using LogTest = TestbedTest;

// Turns variable arguments into the va_list that vsyslog takes. Nothing before the vsyslog call
// may change errno, because %m is expanded from it.
void ViaVsyslog(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}

TEST_F(LogTest, ErrnoAtTheCallExpandsPercentM) {
    // Percent signs pair up from the left: "%%%m" is a literal percent sign followed by the error
    // text, while "%%m" is a literal "%m". A plain search for "%m" would get the second one wrong.
    struct Row {
        const char* fmt;
        int err;
        std::string expected;
    } rows[] = {
        {"open \"%s\" failed, err=%m.", ENOENT, "open \"/config/x\" failed, err=No such file or directory."},
        {"%m%m", EACCES, "Permission deniedPermission denied"},
        {"literal %%m stays, %s", EIO, "literal %m stays, /config/x"},
        {"%%%m", EIO, "%Input/output error"},
        {"100%% of \"%s\"", 0, "100% of \"/config/x\""},
        {"no conversions", EIO, "no conversions"},
    };
    for (const Row& r : rows) {
        errno = r.err;
        // The same argument goes to each row; a format without %s ignores it, as printf's rules
        // allow for surplus arguments.
        syslog(LOG_ERR, r.fmt, "/config/x");
        EXPECT_EQ(r.err, errno) << "syslog must leave errno alone";
    }
    std::vector<std::string> texts = LogTexts();
    // Asserted, not expected: the loop below uses the index of a text to pick its row.
    ASSERT_EQ(std::size(rows), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(rows[i].expected, texts[i]) << rows[i].fmt;
    EXPECT_TRUE(AllLogsAtErr());
}

TEST_F(LogTest, AllFourEntryPointsAreCapturedWithTheirPriority) {
    // Set once for the three calls that follow, so the second and third also depend on the calls
    // before them leaving errno alone.
    errno = ENOTDIR;
    syslog(LOG_ERR, "a %d err=%m.", 1);
    ViaVsyslog(LOG_WARNING, "b %d err=%m.", 2);
    // The 1 is the flag argument of the checking form; the format comes after it.
    __syslog_chk(LOG_ERR, 1, "c %d err=%m.", 3);
    errno = EISDIR;
    ViaVsyslog(LOG_ERR, "d %s", "x");  // vsyslog of this file is unfortified
    std::vector<LogLine> logs = Logs();
    ASSERT_EQ(4u, logs.size());
    EXPECT_EQ("a 1 err=Not a directory.", logs[0].text);
    EXPECT_EQ("b 2 err=Not a directory.", logs[1].text);
    EXPECT_EQ(LOG_WARNING, logs[1].priority);
    EXPECT_EQ("c 3 err=Not a directory.", logs[2].text);
    EXPECT_EQ(LOG_ERR, logs[2].priority);
    EXPECT_EQ("d x", logs[3].text);
    EXPECT_FALSE(AllLogsAtErr());  // the warning is remembered after Logs() took it
}

TEST_F(LogTest, LongLinesAreKeptWhole) {
    std::string big(5000, 'q');
    syslog(LOG_ERR, "%s|%m", big.c_str());
    std::vector<std::string> texts = LogTexts();
    ASSERT_EQ(1u, texts.size());
    // The comparison stops at the bar because errno is not set in this test, so the text that %m
    // gives is not known.
    EXPECT_EQ(big + "|", texts[0].substr(0, big.size() + 1));
}

TEST_F(LogTest, NothingIsRecordedWhileCaptureIsOff) {
    StopLogCapture();
    syslog(LOG_DEBUG, "forwarded to the system log");
    StartLogCapture();
    syslog(LOG_ERR, "kept");
    // Comparing the whole vector also shows that the line logged while capture was off did not
    // turn up after the restart.
    EXPECT_EQ(std::vector<std::string>{"kept"}, LogTexts());
    EXPECT_TRUE(LogTexts().empty());  // taken lines are not returned twice
}

TEST_F(LogTest, LinesFromEightThreadsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // errno belongs to the thread, so each thread sets its own before the call.
                errno = EIO;
                syslog(LOG_ERR, "t%d %d %m", t, i);
            }
        });
    for (auto& th : threads) th.join();
    std::vector<std::string> texts = LogTexts();
    // 8 threads times 200 lines. The total alone could hide a line lost by one thread and doubled
    // for another, hence the count per thread below.
    ASSERT_EQ(1600u, texts.size());
    std::vector<int> perThread(8);
    for (const std::string& s : texts) {
        int t = -1, i = -1;
        char rest[64] = {};
        // The width 63 leaves room in rest for the zero byte, and the set [^\n] reads past the
        // space in "Input/output error", where %s would stop.
        ASSERT_EQ(3, sscanf(s.c_str(), "t%d %d %63[^\n]", &t, &i, rest)) << s;
        EXPECT_STREQ("Input/output error", rest);
        // Checked before t is used as an index into perThread.
        ASSERT_TRUE(t >= 0 && t < 8);
        ++perThread[static_cast<size_t>(t)];
    }
    for (int n : perThread) EXPECT_EQ(200, n);
}

}  // namespace
}  // namespace testbed
