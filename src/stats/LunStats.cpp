// SPDX-License-Identifier: Apache-2.0
// One LUN's statistics from the source that the target core's version
// selects: the binary report of version 4, the text log of every other.
#include "stats/LunStats.h"

#include "common/Log.h"
#include "stats/IostatFields.h"
#include "stats/TargetCoreVersion.h"
#include "tarniscsitop.h"

namespace tarn {
namespace {

constexpr int kTargetCoreWithIostat = 4;

}  // namespace

int ReadLunStats(const char* lunDir, _tag_io_stat_report_t* report, TextBuffer& text, int* err) {
    // Asked afresh for every LUN: nothing outlives a call.
    if (TargetCoreVersion() == kTargetCoreWithIostat) return ReadIostatReport(lunDir, report, err);

    // Filled straight from the grammar: the same fields as converting
    // LunInfoParser's object, without building it.
    IostatFieldSink fields;
    if (ParseInfoLog(lunDir, fields, text, err) == 0) {
        TARN_LOG(kStatsModule, "Lun iostat parser for \"%s\" fail.", lunDir);
        return 0;
    }
    fields.Apply(report);
    return 1;
}

}  // namespace tarn

int GetLunIostatInfo(const char* lunDir, _tag_io_stat_report_t* report) {
    tarn::TextBuffer text;
    int err = 0;
    return tarn::ReadLunStats(lunDir, report, text, &err);
}
