// SPDX-License-Identifier: Apache-2.0
// The exporter's lines about failed scans. A failure that repeats on every
// scrape would write a line per scrape into the journal; it is told once,
// then at most once per interval with the count since, and once more when
// the scans succeed again.
#ifndef EXPORTER_FAILURELOG_H
#define EXPORTER_FAILURELOG_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace exporter {

class FailureLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit FailureLog(Clock now = std::chrono::steady_clock::now,
                        std::chrono::steady_clock::duration every = std::chrono::minutes(10));

    // The line to log for a failed scan that `what` describes, or "".
    [[nodiscard]] std::string Failed(const std::string& what);
    // The line to log for a successful scan, or "".
    [[nodiscard]] std::string Succeeded();

private:
    Clock now_;
    std::chrono::steady_clock::duration every_;
    bool failing_ = false;
    uint64_t failed_ = 0;  // failed scans of the current run of failures
    uint64_t unsaid_ = 0;  // of those, the ones since the last line
    std::chrono::steady_clock::time_point said_{};
};

}  // namespace exporter

#endif
