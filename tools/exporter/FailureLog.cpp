// SPDX-License-Identifier: Apache-2.0
#include "FailureLog.h"

#include <utility>

namespace exporter {

namespace {

// Turns scan outcomes into few log lines: the first failure opens a run, later ones are counted,
// and a success closes the run and clears its counts.
std::string Scans(uint64_t n) { return std::to_string(n) + (n == 1 ? " failed scan" : " failed scans"); }

}  // namespace

FailureLog::FailureLog(Clock now, std::chrono::steady_clock::duration every) : now_(std::move(now)), every_(every) {}

std::string FailureLog::Failed(const std::string& what) {
    auto now = now_();
    ++failed_;
    if (!failing_) {
        failing_ = true;
        said_ = now;
        unsaid_ = 0;
        return what;
    }
    ++unsaid_;
    // With failures every minute and a ten-minute interval, the one at minute 10 reports 10 failed
    // scans; the first was already told.
    if (now - said_ < every_) return "";
    std::string line = "still failing: " + Scans(unsaid_) + " since the last line; the latest: " + what;
    said_ = now;
    unsaid_ = 0;
    return line;
}

std::string FailureLog::Succeeded() {
    if (!failing_) return "";
    std::string line = "scans succeed again, after " + Scans(failed_);
    failing_ = false;
    failed_ = 0;
    unsaid_ = 0;
    return line;
}

}  // namespace exporter
