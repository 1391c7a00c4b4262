// SPDX-License-Identifier: Apache-2.0
// The trees both scan and scrape benchmarks run on: `luns` LUNs spread
// evenly over the four backstores, each with a name, a UUID and either a
// binary iostat report (version 4) or an 18-line info_log (other versions).
#ifndef TARN_BENCH_TREE_H
#define TARN_BENCH_TREE_H

#include <memory>

#include "Fixture.h"

std::unique_ptr<testbed::ConfigTree> MakeBenchTree(int version, int luns);

#endif
