// SPDX-License-Identifier: Apache-2.0
// The record array of the tree at a place: the host's entry point builds it
// on /config, luntop on the tree it is given.
#ifndef TARNISCSITOP_SRC_REPORT_RECORDREPORT_H
#define TARNISCSITOP_SRC_REPORT_RECORDREPORT_H

#include "stats/ReadPlace.h"
#include "tarniscsitop.h"

namespace tarn {

// The records of every monitored LUN, in one block from malloc with their
// number in *count; null and -1 when a LUN or a backstore fails.
[[nodiscard]] _tag_LunIostatInfo* RecordReport(const ReadPlace& place, int* count);

}  // namespace tarn

#endif
