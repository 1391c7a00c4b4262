// The JSON LUN report: one object of string members per monitored LUN,
// appended to the host's array.
#include <json/value.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "Backstores.h"
#include "LunScan.h"
#include "stats/IostatFields.h"
#include "tarniscsitop.h"

namespace {

// Counters travel as decimal text: as JSON numbers they would lose digits
// above 2^53 in many readers.
Json::Value Decimal(std::uint64_t value) {
    char digits[20];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    return Json::Value(digits, end.ptr);
}

class JsonLuns {
public:
    JsonLuns(const char* typeName, Json::Value& luns) : luns_(luns) {
        // Every entry has the same members: copying them from a prototype
        // is cheaper than looking each one up and inserting it. The names
        // are the library's constants, so the copies share them.
        prototype_[Json::StaticString("Path")] = Json::Value("");
        // The counters under the same names and in the same order as the
        // text log sets them: one table for both.
        for (const tarn::IostatField& counter : tarn::kIostatFields) prototype_[Json::StaticString(counter.member)];
        prototype_[Json::StaticString("device")];
        prototype_[Json::StaticString("uuid")];
        prototype_[Json::StaticString("type")] = Json::Value(typeName);
    }

    tarn::LunTargets Begin() {
        std::memset(&report_, 0, sizeof report_);
        std::memset(name_, 0, sizeof name_);
        std::memset(uuid_, 0, sizeof uuid_);
        return {&report_, name_, sizeof name_, uuid_, sizeof uuid_};
    }

    // Built apart and moved in whole, so that a LUN failing halfway leaves
    // nothing in the host's array.
    void Add() {
        Json::Value entry(prototype_);
        for (const tarn::IostatField& counter : tarn::kIostatFields) {
            entry[counter.member] = Decimal(report_.*counter.word);
        }
        entry["device"] = Json::Value(name_);
        entry["uuid"] = Json::Value(uuid_);
        luns_.append(std::move(entry));
    }

private:
    Json::Value& luns_;
    Json::Value prototype_{Json::objectValue};
    _tag_io_stat_report_t report_;
    char name_[512];
    char uuid_[512];
};

}  // namespace

namespace TARNiSCSITOP {

int GetTarniscsitopInfo(Json::Value& luns) {
    tarn::TextBuffer text;
    for (const tarn::Backstore& backstore : tarn::kBackstores) {
        JsonLuns report(backstore.typeName, luns);
        if (tarn::ScanBackstore(tarn::kJsonReportModule, backstore.dir, report, text) == 0) return 0;
    }
    return 1;
}

}  // namespace TARNiSCSITOP
