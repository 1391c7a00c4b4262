// SPDX-License-Identifier: Apache-2.0
// One LUN's statistics from the source that the target core's version
// selects: the binary report of version 4, the text log of every other.
#include "stats/LunStats.h"

#include "common/Log.h"
#include "internal/Layout.h"
#include "stats/IostatFields.h"
#include "tarniscsitop.h"

namespace tarn {
namespace {

constexpr int kTargetCoreWithIostat = 4;

}  // namespace

int ReadLunStats(const ReadPlace& place, const char* lunDir, _tag_io_stat_report_t* report, TextBuffer& text,
                 ReadFailure* why, const char** file) {
    // Asked afresh for every LUN: nothing outlives a call.
    if (place.version(place) == kTargetCoreWithIostat) {
        if (file != nullptr) *file = layout::kIostatFile.data();
        return ReadIostatReport(place, lunDir, report, why);
    }
    if (file != nullptr) *file = layout::kInfoLogFile.data();

    // Filled straight from the grammar: the same fields as converting
    // LunInfoParser's object, without building it.
    IostatFieldSink fields;
    if (ParseInfoLog(place, lunDir, fields, text, why) == 0) {
        TARN_LOG_AT(place, kStatsModule, "Lun iostat parser for \"%s\" fail.", lunDir);
        return 0;
    }
    fields.Apply(report);
    return 1;
}

}  // namespace tarn
