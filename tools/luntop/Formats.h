// One-shot outputs: the JSON report, the record array, Prometheus text.
#ifndef LUNTOP_FORMATS_H
#define LUNTOP_FORMATS_H

#include <json/value.h>

#include <string>

#include "tarniscsitop.h"

namespace luntop {

// Pretty-printed, with a final newline.
std::string JsonText(const Json::Value& report);

std::string RecordsTable(const _tag_LunIostatInfo* records, int count);
std::string RecordsCsv(const _tag_LunIostatInfo* records, int count);

// A label value of the exposition format: backslash, double quote and
// newline escaped.
std::string EscapeLabel(const std::string& value);

// The JSON report in the Prometheus text exposition format.
std::string PrometheusText(const Json::Value& report);

}  // namespace luntop

#endif
