// SPDX-License-Identifier: Apache-2.0
// Units of the target core's figures, as the tools read them.
#ifndef TARNTOOLS_UNITS_H
#define TARNTOOLS_UNITS_H

#include <cstdint>

namespace tarntools {

// The target core reports every latency (ReadAvgLatency, WriteAvgLatency,
// TotalIOLatency, RxAvgLatency, TxAvgLatency) in microseconds: this many
// make a second. luntop's milliseconds and the exposition's seconds are
// both computed with it.
constexpr uint64_t kLatencyUnitsPerSecond = 1000000;

}  // namespace tarntools

#endif
