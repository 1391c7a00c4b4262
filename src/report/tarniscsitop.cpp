// The JSON LUN report: one object of string members per monitored LUN,
// appended to the host's array.
#include <json/value.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "Backstores.h"
#include "LunWalk.h"
#include "common/Log.h"
#include "stats/IostatFields.h"
#include "tarniscsitop.h"

namespace {

void LogOpenFailed(const char* backstoreDir) { TARN_LOG("Open LUN info dir: \"%s\" fail.", backstoreDir); }
void LogSkipReadFailed() { TARN_LOG("Read lun skip resource monitor or not fail."); }
void LogCloseFailed(const char* backstoreDir) {
    TARN_LOG("Close LUN info dir: \"%s\" fail, err=%m.", backstoreDir);
}
constexpr tarn::WalkLog kWalkLog{LogOpenFailed, LogSkipReadFailed, LogCloseFailed};

// Counters travel as decimal text: as JSON numbers they would lose digits
// above 2^53 in many readers.
Json::Value Decimal(std::uint64_t value) {
    char digits[20];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    return Json::Value(digits, end.ptr);
}

int GetBackstoreLunInfo(const char* backstoreDir, const char* typeName, Json::Value& luns) {
    _tag_io_stat_report_t report;
    char attr[512];
    std::string file;

    // Every entry has the same members: copying them from a prototype is
    // cheaper than looking each one up and inserting it.
    Json::Value prototype(Json::objectValue);
    prototype["Path"] = Json::Value("");
    // The counters under the same names and in the same order as the text log
    // sets them: one table for both.
    for (const tarn::IostatField& counter : tarn::kIostatFields) prototype[counter.member];
    prototype["device"];
    prototype["uuid"];
    prototype["type"] = Json::Value(typeName);

    auto failed = [](const std::string& lunDir) {
        TARN_LOG("Get LUN \"%s\" info fail.", lunDir.c_str());
        return false;
    };
    return tarn::WalkLunDirs(backstoreDir, kWalkLog, [&](const std::string& lunDir) {
        std::memset(attr, 0, sizeof attr);
        std::memset(&report, 0, sizeof report);
        if (GetLunIostatInfo(lunDir.c_str(), &report) == 0) {
            TARN_LOG("Get LUN info of \"%s\" fail, err=%m.", lunDir.c_str());
            return failed(lunDir);
        }
        // Built apart and moved in whole, so that a LUN failing halfway
        // leaves nothing in the host's array.
        Json::Value entry(prototype);
        for (const tarn::IostatField& counter : tarn::kIostatFields) {
            entry[counter.member] = Decimal(report.*counter.word);
        }

        file.assign(lunDir).append("/attrib/lun_name");
        if (ReadInfo(file.c_str(), attr, sizeof attr) == 0) {
            TARN_LOG("Read lun name fail.");
            return failed(lunDir);
        }
        entry["device"] = Json::Value(attr);

        std::memset(attr, 0, sizeof attr);
        file.assign(lunDir).append("/attrib/uuid");
        if (ReadInfo(file.c_str(), attr, sizeof attr) == 0) {
            TARN_LOG("Read lun uuid fail.");
            return failed(lunDir);
        }
        entry["uuid"] = Json::Value(attr);
        luns.append(std::move(entry));
        return true;
    });
}

}  // namespace

namespace TARNiSCSITOP {

int GetTarniscsitopInfo(Json::Value& luns) {
    for (const tarn::Backstore& backstore : tarn::kBackstores) {
        if (GetBackstoreLunInfo(backstore.dir, backstore.typeName, luns) == 0) return 0;
    }
    return 1;
}

}  // namespace TARNiSCSITOP
