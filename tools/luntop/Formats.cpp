// SPDX-License-Identifier: Apache-2.0
#include "Formats.h"

#include <json/writer.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <vector>

#include "Report.h"
#include "Table.h"
#include "Text.h"
#include "Utf8.h"
#include "internal/Layout.h"

namespace luntop {

// Renders luntop's data as text for other programs and for people: a report as indented JSON, a
// sample as one JSON line or as CSV rows, and the plug-in's records as a table or CSV. JSON output
// is first rebuilt by Utf8Json, which walks the tree and repairs strings and member names, and
// then goes through Write; free texts in CSV go through CsvField instead. The two record outputs
// share kRecordNumbers, which fixes their numeric columns. No state is kept between calls.
Json::Value Utf8Json(const Json::Value& v) {
    if (v.isString()) return Json::Value(tarntools::ValidUtf8(v.asString()));
    if (v.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : v) out.append(Utf8Json(e));
        return out;
    }
    if (v.isObject()) {
        Json::Value out(Json::objectValue);
        // Members are stored under their repaired names, so if two names become equal the later
        // one replaces the earlier.
        for (auto it = v.begin(); it != v.end(); ++it) out[tarntools::ValidUtf8(it.name())] = Utf8Json(*it);
        return out;
    }
    return v;
}

namespace {

// An empty `indentation` puts the whole value on one line, which JsonlLine depends on.
std::string Write(const Json::Value& v, const char* indentation) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    // Texts are valid UTF-8 by now; kept as such rather than as \u escapes.
    builder["emitUTF8"] = true;
    // Significant digits, not decimals: an epoch of 1700000000.123456 is written as 1700000000.12.
    // Integers are written in full.
    builder["precision"] = 12;
    return Json::writeString(builder, v);
}

}  // namespace

std::string JsonText(const Json::Value& report) { return Write(Utf8Json(report), "  ") + "\n"; }

// `rows` must hold one row for each object in the report, in the same order, since the two are
// matched by position and not by name.
std::string JsonlLine(const JsonlSample& sample, const std::vector<Row>& rows) {
    Json::Value line(Json::objectValue);
    char when[64] = "";
    time_t t = static_cast<time_t>(sample.epoch);
    struct tm tm {};
    // If the time cannot be converted, `when` stays empty and the line is still written.
    if (gmtime_r(&t, &tm) != nullptr) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    line["time"] = when;
    line["epoch"] = sample.epoch;
    // Null rather than 0 when there is no interval, so that a reader cannot divide by it.
    line["seconds"] = sample.seconds > 0 ? Json::Value(sample.seconds) : Json::Value();
    line["complete"] = sample.complete;
    line["error"] = sample.complete ? Json::Value() : Json::Value(sample.reason);
    Json::Value luns(Json::arrayValue);
    // The report's entries and the rows are in the same order.
    size_t i = 0;
    for (const Json::Value& e :
         sample.report != nullptr && sample.report->isArray() ? *sample.report : Json::Value(Json::arrayValue)) {
        // Skipped before `i` moves: with an object, a string and another object in the report, the
        // second object still gets rows[1].
        if (!e.isObject()) continue;
        Json::Value lun(Json::objectValue);
        Json::Value counters(Json::objectValue);
        for (auto it = e.begin(); it != e.end(); ++it) {
            std::string name = it.name();
            // These names stay on the LUN itself as they are; whatever else the entry holds is
            // turned into a number under "counters". A new text field has to be added here, or it
            // would end up there.
            if (name == "type" || name == "device" || name == "uuid" || name == "Path" || name == "backstore" ||
                name == "lun" || name == "failed")
                lun[name] = *it;
            else
                counters[name] = Json::Value::UInt64(tarntools::CounterNumber(*it));
        }
        lun["counters"] = counters;
        // An entry beyond the last row keeps its counters but gets no rates or latency members.
        if (i < rows.size()) {
            const Row& r = rows[i++];
            // Stays null without rates; the first assignment by name turns it into an object.
            Json::Value rates;
            if (r.hasRates) {
                rates["read_bytes_per_second"] = r.readBytesPerSec;
                rates["write_bytes_per_second"] = r.writeBytesPerSec;
                rates["read_iops"] = r.readIops;
                rates["write_iops"] = r.writeIops;
            }
            lun["rates"] = rates;
            lun["read_latency_ms"] = LatencyMs(r.lun[counter::kReadLatency]);
            lun["write_latency_ms"] = LatencyMs(r.lun[counter::kWriteLatency]);
        }
        luns.append(lun);
    }
    line["luns"] = luns;
    return Write(Utf8Json(line), "") + "\n";
}

namespace {

// Record texts are zero-terminated within their field; strnlen guards a
// plug-in that breaks that promise.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// A code missing from the catalogue gives "?", so the record is still shown.
const char* KindOfCode(int32_t code) {
    for (const tarn::layout::Backstore& b : tarn::layout::kBackstores)
        if (b.typeCode == code) return b.kind;
    return "?";
}

// How the record table shows a field; CSV keeps every value as the record
// holds it (bytes, the target core's latency unit, counts).
enum class Shown { Bytes, Count, Latency };

// The pointer to member lets one loop read each number as r.*f.field, so a field listed here must
// be a uint64_t of the record.
struct RecordField {
    const char* name;
    uint64_t _tag_LunIostatInfo::*field;
    Shown shown;
    const char* unit;  // of the table's header
};
// The order here is the column order of both RecordsTable and RecordsCsv, headers included; an
// entry added or moved changes both outputs.
constexpr RecordField kRecordNumbers[] = {
    {"ReadThroughput", &_tag_LunIostatInfo::ReadThroughput, Shown::Bytes, "B/s"},
    {"WriteThroughput", &_tag_LunIostatInfo::WriteThroughput, Shown::Bytes, "B/s"},
    {"ReadIOPS", &_tag_LunIostatInfo::ReadIOPS, Shown::Count, "IO/s"},
    {"WriteIOPS", &_tag_LunIostatInfo::WriteIOPS, Shown::Count, "IO/s"},
    {"ReadAvgLatency", &_tag_LunIostatInfo::ReadAvgLatency, Shown::Latency, "ms"},
    {"WriteAvgLatency", &_tag_LunIostatInfo::WriteAvgLatency, Shown::Latency, "ms"},
    {"TxAvgLatency", &_tag_LunIostatInfo::TxAvgLatency, Shown::Latency, "ms"},
    {"RxAvgLatency", &_tag_LunIostatInfo::RxAvgLatency, Shown::Latency, "ms"},
    {"ReadAvgCmdSize", &_tag_LunIostatInfo::ReadAvgCmdSize, Shown::Bytes, "B"},
    {"WriteAvgCmdSize", &_tag_LunIostatInfo::WriteAvgCmdSize, Shown::Bytes, "B"},
    {"QueueQUE", &_tag_LunIostatInfo::QueueQUE, Shown::Count, "cmds"},
};

// Counts and raw bytes leave first, then scaled bytes, so what reaches the last lines is a
// latency. It gets no unit, as the column header already names it.
std::string ShownValue(uint64_t v, Shown shown, bool rawBytes) {
    if (shown == Shown::Count || (shown == Shown::Bytes && rawBytes)) return std::to_string(v);
    if (shown == Shown::Bytes) return HumanBytes(static_cast<double>(v));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", LatencyMs(v));
    return buf;
}

std::string CsvField(const std::string& raw) {
    // CSV lands on terminals too (`luntop -f records --csv`): no control
    // character goes out raw.
    std::string s = tarntools::PrintableUtf8(raw);
    bool quote = false;
    // Checked on the cleaned text, because that is what gets written. A field a"b comes out as
    // "a""b", with the inner quote doubled.
    for (char c : s) quote = quote || c == ',' || c == '"' || c == '\n';
    if (!quote) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// The header is the first row of `cells`, so a `count` of 0 still gives a table with its headings.
std::string RecordsTable(const _tag_LunIostatInfo* records, int count, bool rawBytes) {
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> head = {"TYPE", "LUNNAME", "UUID"};
    for (const RecordField& f : kRecordNumbers) head.push_back(std::string(f.name) + " " + f.unit);
    cells.push_back(head);
    for (int i = 0; i < count; ++i) {
        const _tag_LunIostatInfo& r = records[i];
        std::vector<std::string> line = {std::to_string(r.LunType) + " " + KindOfCode(r.LunType),
                                         Text(r.LunName, sizeof r.LunName), Text(r.Uuid, sizeof r.Uuid)};
        for (const RecordField& f : kRecordNumbers) line.push_back(ShownValue(r.*f.field, f.shown, rawBytes));
        cells.push_back(line);
    }
    // One flag per column: the type, name and UUID are texts and stay left, the numbers go right.
    std::vector<bool> right(head.size(), true);
    right[0] = right[1] = right[2] = false;
    std::string out;
    for (const std::string& line : RenderColumns(cells, right)) out += line + "\n";
    return out;
}

// Numbers go out unscaled and the type as its bare code, without the kind that RecordsTable adds.
std::string RecordsCsv(const _tag_LunIostatInfo* records, int count) {
    std::string out = "LunType,LunName,Uuid";
    for (const RecordField& f : kRecordNumbers) out += std::string(",") + f.name;
    out += "\r\n";
    for (int i = 0; i < count; ++i) {
        const _tag_LunIostatInfo& r = records[i];
        out += std::to_string(r.LunType) + "," + CsvField(Text(r.LunName, sizeof r.LunName)) + "," +
               CsvField(Text(r.Uuid, sizeof r.Uuid));
        for (const RecordField& f : kRecordNumbers) out += "," + std::to_string(r.*f.field);
        out += "\r\n";
    }
    return out;
}

// The names must match, in order and number, what CsvRows writes: 20 columns, with nothing in the
// code to tie the two together.
std::string CsvHeader() {
    return "time,seconds,backstore,lun,kind,device,uuid,unreadable,read_bytes_per_second,write_bytes_per_second,"
           "read_iops,write_iops,core_read_bytes_per_second,core_write_bytes_per_second,core_iops,"
           "read_latency_ms,write_latency_ms,queued,executing,writeback\r\n";
}

// Time and interval are repeated on each row and no header is written, so the rows of successive
// samples can follow a single CsvHeader.
std::string CsvRows(double epoch, double seconds, const std::vector<Row>& rows) {
    char when[32] = "";
    time_t t = static_cast<time_t>(epoch);
    struct tm tm {};
    if (gmtime_r(&t, &tm) != nullptr) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    auto number = [](double v, const char* format) {
        char buf[40];
        std::snprintf(buf, sizeof buf, format, v);
        return std::string(buf);
    };
    std::string out;
    for (const Row& r : rows) {
        const Lun& l = r.lun;
        out += std::string(when) + "," + number(seconds, "%.3f") + "," + CsvField(l.backstore) + "," +
               CsvField(l.lunDir) + "," + CsvField(l.kind) + "," + CsvField(l.device) + "," + CsvField(l.uuid) + "," +
               CsvField(l.failed ? l.cause.empty() ? "yes" : l.cause : "");
        // Without rates the four fields are empty rather than 0, but their commas are still
        // written, so later columns keep their places.
        for (double v : {r.readBytesPerSec, r.writeBytesPerSec, r.readIops, r.writeIops})
            out += "," + (r.hasRates ? number(v, "%.1f") : std::string());
        using namespace counter;
        // The core's own figures and the latencies do not depend on hasRates, so a first sample
        // has them too.
        for (size_t e : {kCoreReadThroughput, kCoreWriteThroughput, kCoreIops}) out += "," + std::to_string(l[e]);
        for (size_t e : {kReadLatency, kWriteLatency}) out += "," + number(LatencyMs(l[e]), "%.3f");
        for (size_t e : {kQueued, kExecuting, kWriteback}) out += "," + std::to_string(l[e]);
        out += "\r\n";
    }
    return out;
}

}  // namespace luntop
