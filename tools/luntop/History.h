// SPDX-License-Identifier: Apache-2.0
// What the view remembers of each LUN across samples: its rates over the
// last samples (for the graphs), kept by who the LUN is rather than where
// its row is, so that sorting and filtering change nothing of it.
#ifndef LUNTOP_HISTORY_H
#define LUNTOP_HISTORY_H

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Table.h"

namespace luntop {

// Who a LUN is: its place in the tree when the report says it, else its
// kind, name and UUID and which of the LUNs sharing them it is.
std::vector<std::string> LunKeys(const std::vector<Row>& rows);

// A replay that starts over goes back in time, and its first sample has no
// rates: each LUN keeps those of the sample before.
void CarryRates(const std::vector<Row>& before, std::vector<Row>& now);

struct Point {
    double readBytes = 0, writeBytes = 0, readIops = 0, writeIops = 0;
    double readLatMs = 0, writeLatMs = 0;
    bool known = false;  // the sample had rates for this LUN
};

class History {
public:
    static constexpr size_t kKept = 600;

    // One sample's rows; a LUN not in them gets an unknown point.
    void Add(const std::vector<Row>& rows);
    // Oldest first, at most kKept; empty for a LUN never seen.
    const std::deque<Point>& Of(const std::string& key) const;
    size_t Samples() const { return samples_; }

private:
    std::map<std::string, std::deque<Point>> series_;
    size_t samples_ = 0;
};

// Graphs as the terminal can draw them: Braille dots (two samples a cell,
// four levels of dots a row) or, in ASCII, '#' and '.'; `height` rows,
// `width` cells, the last values on the right, scaled to `top` (0: their
// largest).
std::vector<std::string> Graph(const std::vector<double>& values, size_t width, size_t height, double top, bool utf8);
// One row of block characters ("▁▂▃▄▅▆▇█"; " .:-=+*#" in ASCII), a cell a
// sample.
std::string Sparkline(const std::vector<double>& values, size_t width, bool utf8);

}  // namespace luntop

#endif
