// One-shot outputs: the JSON report and the record array (Prometheus text
// comes from tools/common).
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

}  // namespace luntop

#endif
