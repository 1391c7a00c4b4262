// SPDX-License-Identifier: Apache-2.0
// One-shot outputs: the JSON report and the record array (Prometheus text
// comes from tools/common).
#ifndef LUNTOP_FORMATS_H
#define LUNTOP_FORMATS_H

#include <json/value.h>

#include <string>
#include <vector>

#include "Table.h"
#include "tarniscsitop.h"

namespace luntop {

// Pretty-printed, with a final newline; always valid UTF-8, whatever bytes
// the report's texts hold (tarntools::ValidUtf8).
std::string JsonText(const Json::Value& report);

// `v` with every text (member names too) made valid UTF-8.
Json::Value Utf8Json(const Json::Value& v);

// One line of --format jsonl: the sample's time, whether it is complete
// (and why not), and per LUN its counters and the figures the table shows.
struct JsonlSample {
    double epoch = 0;    // wall-clock time of the sample
    double seconds = 0;  // since the sample before; 0 for the first
    bool complete = true;
    std::string reason;  // why not
    const Json::Value* report = nullptr;
};
std::string JsonlLine(const JsonlSample& sample, const std::vector<Row>& rows);

// --format csv: the table's figures, a line per LUN and sample (RFC 4180,
// as RecordsCsv): its time (UTC, as jsonl), the seconds the rates are
// over, who the LUN is, the rates (empty without a second sample) and the
// report's own figures. The header comes once.
std::string CsvHeader();
std::string CsvRows(double epoch, double seconds, const std::vector<Row>& rows);

// Aligned for the terminal: names escaped, every header with its unit,
// throughputs and sizes in K, M, G (or bytes with `rawBytes`), latencies in
// milliseconds.
std::string RecordsTable(const _tag_LunIostatInfo* records, int count, bool rawBytes = false);
// RFC 4180: CRLF line ends, fields quoted when they hold a comma, quote,
// CR or LF (or any other control character), quotes doubled; texts made
// valid UTF-8.
std::string RecordsCsv(const _tag_LunIostatInfo* records, int count);

}  // namespace luntop

#endif
