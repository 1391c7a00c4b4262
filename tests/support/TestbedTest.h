// SPDX-License-Identifier: Apache-2.0
// GoogleTest base for cases that run code against a fixture tree:
// `tree` is "/config" for the case, syslog lines are captured, and faults
// and lines left over never leak into the next case.
#ifndef TARN_TESTBED_TESTBEDTEST_H
#define TARN_TESTBED_TESTBEDTEST_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "Fixture.h"
#include "Testbed.h"

namespace testbed {

class TestbedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearFaults();
        TakeLogs();
        StartLogCapture();
    }
    void TearDown() override {
        StopLogCapture();
        ClearFaults();
        TakeLogs();
    }

    // Lines logged since the previous Logs()/LogTexts() call.
    std::vector<LogLine> Logs() {
        std::vector<LogLine> fresh = TakeLogs();
        seen_.insert(seen_.end(), fresh.begin(), fresh.end());
        return fresh;
    }
    std::vector<std::string> LogTexts() {
        std::vector<std::string> texts;
        for (const LogLine& line : Logs()) texts.push_back(line.text);
        return texts;
    }

    // Every line of this case so far was logged at LOG_ERR.
    ::testing::AssertionResult AllLogsAtErr() {
        Logs();
        for (const LogLine& line : seen_) {
            if (line.priority != LOG_ERR)
                return ::testing::AssertionFailure() << "priority " << line.priority << " for \"" << line.text << "\"";
        }
        return ::testing::AssertionSuccess();
    }

    // Descriptors this process holds open: a way out that forgets to
    // close shows as a count that grows.
    static int OpenDescriptors() {
        DIR* dir = opendir("/proc/self/fd");
        if (dir == nullptr) return -1;
        int n = 0;
        while (const struct dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
        return n - 1;  // the listing's own
    }

    ConfigTree tree;

private:
    std::vector<LogLine> seen_;
};

}  // namespace testbed

#endif
