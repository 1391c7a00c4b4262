// SPDX-License-Identifier: Apache-2.0
#include "Title.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "Text.h"

namespace luntop {

// Builds the title line from a TitleInfo, with helpers that word times and cut text. TitleLine
// collects parts in display order, each with a long form, perhaps a short one, and a rank. While
// the joined line is too wide it shortens or drops parts by rank, and CutAtWord trims what is
// still too long. Widths are display cells of text that is already safe, so TitleLine escapes none
// of the strings it is given.
std::string RoundedSeconds(double seconds) {
    char buf[32];
    if (!std::isfinite(seconds) || seconds < 0) return "?s";
    // From 9.5 up, whole seconds are enough; below, two significant digits, where %g drops a
    // trailing zero. So 9.4 gives "9.4s" and 9.7 gives "10s".
    if (seconds >= 9.5)
        std::snprintf(buf, sizeof buf, "%.0fs", seconds);
    else
        std::snprintf(buf, sizeof buf, "%.2gs", seconds);
    return buf;
}

std::string TimeWithZone(double epoch, bool clockOnly) {
    char when[80] = "";
    // floor, because the cast alone rounds toward zero: -0.5 belongs to second -1, not 0.
    time_t t = static_cast<time_t>(std::floor(epoch));
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return "?";
    const char* format = clockOnly ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S";
    if (strftime(when, sizeof when, format, &tm) == 0) return "?";
    std::string out = when;
    char zone[16] = "";
    strftime(zone, sizeof zone, "%Z", &tm);
    std::string z = zone;
    // Both the offset and the name must match: another zone at offset 0, such as WET, keeps its
    // abbreviation. The name can come from the environment, hence TerminalSafe.
    if (tm.tm_gmtoff == 0 && (z == "UTC" || z == "GMT" || z.empty()))
        out += "Z";
    else if (!z.empty())
        out += " " + TerminalSafe(z);
    return out;
}

std::string CutAtWord(const std::string& safe, size_t width) {
    if (SafeWidth(safe) <= width) return safe;
    const std::string ellipsis = MarkText(Mark::Ellipsis);
    const size_t markWidth = SafeWidth(ellipsis);
    if (width < markWidth) return CutSafe(safe, width);
    std::string cut = CutSafe(safe, width - markWidth);
    // "scan stuck" in 8 cells is first cut to "scan st"; the next character is not a blank, so the
    // half word goes and "scan" plus the mark remains. Had the cut fallen right before a blank,
    // the last word would be whole and stay. The index is in range because cut is shorter than
    // safe here.
    size_t blank = cut.rfind(' ');
    // A cut inside the first word keeps what fits of it.
    if (blank != std::string::npos && blank > 0 && safe[cut.size()] != ' ') cut.erase(blank);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut + ellipsis;
}

namespace {

// The texts stay as built; only the two flags change while fitting, so Join can be run again after
// each step.
struct Part {
    std::string whole;
    std::string brief;  // "": the part can be left out
    bool mark;          // never left out, at most shortened
    int rank;           // given up in rising rank: the least needed first
    bool useBrief = false;
    bool gone = false;
};

std::string Join(const std::vector<Part>& parts) {
    std::string out;
    for (const Part& p : parts) {
        if (p.gone) continue;
        if (!out.empty()) out += "  ";
        out += p.useBrief ? p.brief : p.whole;
    }
    return out;
}

}  // namespace

std::string TitleLine(const TitleInfo& t, size_t width) {
    // The order of the pushes is the order on screen; the last number of each part is its rank,
    // which alone decides what goes first. A new rank above 11 needs the loop's bound raised too.
    std::vector<Part> parts;
    std::string lunWord = t.luns == 1 ? " LUN" : " LUNs";
    parts.push_back({"luntop", "", false, 0});
    parts.push_back({TimeWithZone(t.wall), TimeWithZone(t.wall, true), false, 3});
    parts.push_back({"every " + RoundedSeconds(t.interval), RoundedSeconds(t.interval), false, 2});
    std::string luns = std::to_string(t.luns) + lunWord;
    parts.push_back({luns, std::to_string(t.luns), false, 4});
    if (t.unreadable > 0)
        parts.push_back(
            {std::to_string(t.unreadable) + " unreadable", std::to_string(t.unreadable) + " unread.", true, 9});
    if (t.hiddenIdle > 0)
        parts.push_back(
            {std::to_string(t.hiddenIdle) + " idle hidden", std::to_string(t.hiddenIdle) + " idle", false, 5});
    if (!t.sort.empty()) parts.push_back({"sort " + t.sort + (t.reversed ? " reversed" : ""), "", false, 1});
    if (t.filtered)
        parts.push_back({"filter \"" + t.filter + "\": " + std::to_string(t.shown) + " of " + std::to_string(t.luns),
                         "/\"" + t.filter + "\" " + std::to_string(t.shown) + "/" + std::to_string(t.luns), true, 10});
    if (t.lateScan > 0)
        parts.push_back({"interval not kept: the scan took " + RoundedSeconds(t.lateScan),
                         "LATE " + RoundedSeconds(t.lateScan), true, 7});
    if (t.stuck > 0) {
        std::string at = t.stuckAt.empty() ? "" : " at " + t.stuckAt;
        parts.push_back(
            {"scan stuck for " + RoundedSeconds(t.stuck) + at, "STUCK " + RoundedSeconds(t.stuck), true, 8});
    }
    if (t.paused) parts.push_back({"PAUSED", "PAUSED", true, 11});
    // Returns before the fitting, which would take 0 as no room and cut everything away.
    if (width == 0) return Join(parts);
    // The least needed part first: shortened where it can be, else left out.
    for (int rank = 0; rank <= 11 && SafeWidth(Join(parts)) > width; ++rank) {
        for (Part& p : parts) {
            if (p.rank != rank) continue;
            // A part gets its short form first and goes only if that is not enough: the time
            // shrinks from 20 cells to 9 in UTC before it is dropped. Marks stop at the short
            // form.
            if (!p.brief.empty() && !p.useBrief) {
                p.useBrief = true;
                if (SafeWidth(Join(parts)) <= width) break;
            }
            if (!p.mark) p.gone = true;
        }
    }
    // Marks that still do not fit: the filter's text is cut, the rest is
    // cut at a word.
    std::string line = Join(parts);
    return CutAtWord(line, width);
}

}  // namespace luntop
