// SPDX-License-Identifier: Apache-2.0
#ifndef TARNISCSITOP_BENCH_FLOOR_H
#define TARNISCSITOP_BENCH_FLOOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Scans the tree under /config as the library would for target core
 * `version`, reading every file and building nothing; returns the LUNs. */
size_t TarnFloorScan(int version);

#ifdef __cplusplus
}
#endif

#endif
