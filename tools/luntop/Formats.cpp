#include "Formats.h"

#include <json/writer.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "Table.h"

namespace luntop {

std::string JsonText(const Json::Value& report) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, report) + "\n";
}

namespace {

// Record texts are zero-terminated within their field; strnlen guards a
// plug-in that breaks that promise.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

const char* KindOfCode(int32_t code) {
    switch (code) {
    case 15: return "advanced";
    case 3: return "file";
    case 1: return "block";
    default: return "?";
    }
}

struct RecordField {
    const char* name;
    uint64_t _tag_LunIostatInfo::*field;
};
constexpr RecordField kRecordNumbers[] = {
    {"ReadThroughput", &_tag_LunIostatInfo::ReadThroughput},
    {"WriteThroughput", &_tag_LunIostatInfo::WriteThroughput},
    {"ReadIOPS", &_tag_LunIostatInfo::ReadIOPS},
    {"WriteIOPS", &_tag_LunIostatInfo::WriteIOPS},
    {"ReadAvgLatency", &_tag_LunIostatInfo::ReadAvgLatency},
    {"WriteAvgLatency", &_tag_LunIostatInfo::WriteAvgLatency},
    {"TxAvgLatency", &_tag_LunIostatInfo::TxAvgLatency},
    {"RxAvgLatency", &_tag_LunIostatInfo::RxAvgLatency},
    {"ReadAvgCmdSize", &_tag_LunIostatInfo::ReadAvgCmdSize},
    {"WriteAvgCmdSize", &_tag_LunIostatInfo::WriteAvgCmdSize},
    {"QueueQUE", &_tag_LunIostatInfo::QueueQUE},
};

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string RecordsTable(const _tag_LunIostatInfo* records, int count) {
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> head = {"TYPE", "LUNNAME", "UUID"};
    for (const RecordField& f : kRecordNumbers) head.emplace_back(f.name);
    cells.push_back(head);
    for (int i = 0; i < count; ++i) {
        const _tag_LunIostatInfo& r = records[i];
        std::vector<std::string> line = {std::to_string(r.LunType) + " " + KindOfCode(r.LunType),
                                         Text(r.LunName, sizeof r.LunName), Text(r.Uuid, sizeof r.Uuid)};
        for (const RecordField& f : kRecordNumbers) line.push_back(std::to_string(r.*f.field));
        cells.push_back(line);
    }
    std::vector<bool> right(head.size(), true);
    right[0] = right[1] = right[2] = false;
    std::string out;
    for (const std::string& line : RenderColumns(cells, right)) out += line + "\n";
    return out;
}

std::string RecordsCsv(const _tag_LunIostatInfo* records, int count) {
    std::string out = "LunType,LunName,Uuid";
    for (const RecordField& f : kRecordNumbers) out += std::string(",") + f.name;
    out += "\n";
    for (int i = 0; i < count; ++i) {
        const _tag_LunIostatInfo& r = records[i];
        out += std::to_string(r.LunType) + "," + CsvField(Text(r.LunName, sizeof r.LunName)) + "," +
               CsvField(Text(r.Uuid, sizeof r.Uuid));
        for (const RecordField& f : kRecordNumbers) out += "," + std::to_string(r.*f.field);
        out += "\n";
    }
    return out;
}

}  // namespace luntop
