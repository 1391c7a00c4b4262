// SPDX-License-Identifier: Apache-2.0
// The title line of the table: what a glance needs, in any width. Marks
// that change what the table means (a filter, PAUSED, a stuck scan, LUNs
// that could not be read, an interval not kept) outlast everything else.
#ifndef LUNTOP_TITLE_H
#define LUNTOP_TITLE_H

#include <cstddef>
#include <string>

namespace luntop {

struct TitleInfo {
    double wall = 0;      // epoch seconds the sample stands for
    double interval = 0;  // seconds the rates are over
    size_t luns = 0;
    size_t unreadable = 0;
    std::string sort;  // the sort key's name
    bool reversed = false;
    bool filtered = false;
    std::string filter;  // safe text
    size_t shown = 0;    // LUNs the filter lets through
    size_t hiddenIdle = 0;
    bool paused = false;
    double stuck = 0;     // seconds the scan has been stuck; 0: it is not
    std::string stuckAt;  // safe text: where
    double lateScan = 0;  // the last scan took this long, more than the interval; 0: kept
};

// Parts are given up, or shortened, the least needed first; the marks
// keep at least a short form ("/\"x\" 3/40", "PAUSED", "1 unread."). Width
// 0: every part whole.
std::string TitleLine(const TitleInfo& t, size_t width);

// 3.01927 -> "3s", 0.25 -> "0.25s", 12.4 -> "12s": as an operator says it.
std::string RoundedSeconds(double seconds);

// "2026-12-23 04:26:40Z" in UTC, else with the zone's abbreviation
// ("2026-12-23 05:26:40 CET"); `clockOnly` leaves out the date.
std::string TimeWithZone(double epoch, bool clockOnly = false);

// Safe text in at most `width` cells: a longer one is cut at the last
// blank that leaves room for "…" (inside a word only when it has no
// blank), and ends in "…".
std::string CutAtWord(const std::string& safe, size_t width);

}  // namespace luntop

#endif
