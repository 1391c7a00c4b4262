// SPDX-License-Identifier: Apache-2.0
// The LUN record array as the host calls it: on /config.
#include "RecordReport.h"
#include "stats/LunStats.h"
#include "tarniscsitop.h"

extern "C" _tag_LunIostatInfo* GetTarniscsitopInfoStructs(int* count) {
    return tarn::RecordReport(tarn::HostPlace(), count);
}
