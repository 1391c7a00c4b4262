// SPDX-License-Identifier: Apache-2.0
// The plug-in's JSON report run as a host runs it (--plugin): the whole
// report on the live /config, tried once more when it fails; and the
// counters of any report as numbers.
#ifndef TARNTOOLS_REPORT_H
#define TARNTOOLS_REPORT_H

#include <json/value.h>

#include <cstdint>

namespace tarntools {

struct ReportRun {
    Json::Value report;      // the LUN entries of the attempt used
    bool complete = false;   // the report succeeded, and the target core is there
    bool targetCore = true;  // false: /config/target does not exist
    bool retried = false;    // the first attempt failed, and the report ran again
};

using JsonReport = int (*)(Json::Value&);

// Runs `report`, and when it fails runs it once more at once: a LUN that
// is removed while the scan passes it fails the whole report, and every
// LUN after it would go missing, though the next scan does not meet it.
// The second result is used; it is complete or, failed again, as far as
// it got. Exceptions of the report pass on.
[[nodiscard]] ReportRun RunReport(JsonReport report);

// A counter of the report: its decimal text as a number. Anything else
// (no text, a sign, blanks, more than 64 bits) is 0, in every tool.
uint64_t CounterNumber(const Json::Value& v);

}  // namespace tarntools

#endif
