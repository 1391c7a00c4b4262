// SPDX-License-Identifier: Apache-2.0
// One LUN in whole (Enter on its row): who it is, each of its counters
// with its rate, and graphs of its throughput, IOPS and latency over the
// samples the view keeps.
#ifndef LUNTOP_DETAIL_H
#define LUNTOP_DETAIL_H

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "History.h"
#include "Table.h"

namespace luntop {

struct DetailInput {
    Row row;
    const Lun* before = nullptr;  // the LUN in the sample before; nullptr: none
    double seconds = 0;           // between the two
    std::deque<Point> history;
    size_t width = 80;
    size_t graphRows = 3;  // rows of each graph
    bool utf8 = true;
    bool rawBytes = false;
};

// Safe text, each line at most `width` cells.
std::vector<std::string> DetailLines(const DetailInput& in);

// What the graphs of a series show: its values oldest first, an unknown
// sample as 0.
std::vector<double> Series(const std::deque<Point>& history, double (*value)(const Point&));

}  // namespace luntop

#endif
