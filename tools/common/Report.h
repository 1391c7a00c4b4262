// SPDX-License-Identifier: Apache-2.0
// One run of the plug-in's JSON report as the tools take it: tried once
// more when it fails, and what the report alone cannot tell (the target
// core is not there at all) counted as a failure too.
#ifndef TARNTOOLS_REPORT_H
#define TARNTOOLS_REPORT_H

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarntools {

struct ReportRun {
    Json::Value report;            // the LUN entries of the attempt used
    bool complete = false;         // the report succeeded, and the target core is there
    bool targetCore = true;        // false: /config/target does not exist
    bool retried = false;          // the first attempt failed, and the report ran again
    std::vector<std::string> log;  // the plug-in's lines of the attempt used
};

using JsonReport = int (*)(Json::Value&);

// Runs `report`, and when it fails runs it once more at once: a LUN that
// is removed while the scan passes it fails the whole report, and every
// LUN after it would go missing, though the next scan does not meet it.
// The second result is used; it is complete or, failed again, as far as
// it got. Exceptions of the report pass on.
ReportRun RunReport(JsonReport report);

// A counter of the report: its decimal text as a number. Anything else
// (no text, a sign, blanks, more than 64 bits) is 0, in every tool.
uint64_t CounterNumber(const Json::Value& v);

// Whether /config/target (the replayed tree's under --root) is a
// directory. Without it each backstore directory is missing, which the
// plug-in takes for a target core without LUNs, and reports success.
bool TargetCorePresent();

// luntop's words for the same, without --root.
inline constexpr char kNoConfigTarget[] =
    "no /config/target: is configfs mounted on /config, with the target core loaded?";

// What is missing, for a log line: `config` is /config as the operator
// sees it (the --root directory, or "/config").
std::string NoTargetCore(const std::string& config);

// Where the report failed, from the plug-in's lines: the LUN (its
// backstore, its directory and, when it can still be read, its name) or
// the backstore, then what went wrong there, with every path under
// `config` in place of /config and a short read said as such. "" when
// the lines name no path. Raw bytes of the tree: escape them to show.
std::string FailedAt(const std::vector<std::string>& log, const std::string& config);

}  // namespace tarntools

#endif
