// SPDX-License-Identifier: Apache-2.0
#include "Report.h"

#include <charconv>

#include "Scan.h"

namespace tarntools {

uint64_t CounterNumber(const Json::Value& v) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!v.isString() || !v.getString(&begin, &end) || begin == end) return 0;
    uint64_t n = 0;
    // from_chars stops at the first character that is no digit, so "12a" leaves ptr short of end
    // and gives 0.
    auto [ptr, ec] = std::from_chars(begin, end, n);
    return ec == std::errc() && ptr == end ? n : 0;
}

ReportRun RunReport(JsonReport report) {
    ReportRun run;
    for (int attempt = 0; attempt < 2; ++attempt) {
        run.retried = attempt > 0;
        // Each attempt starts from an empty value, or entries of the failed first attempt would
        // show up twice.
        run.report = Json::Value();
        run.complete = report(run.report) != 0;
        if (run.complete) break;
    }
    // A report that succeeds with no target directory is still marked incomplete.
    run.targetCore = TargetCorePresent();
    if (!run.targetCore) run.complete = false;
    return run;
}

}  // namespace tarntools
