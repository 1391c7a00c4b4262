// SPDX-License-Identifier: Apache-2.0
#include "Detail.h"

#include <algorithm>
#include <cstdio>

#include "Text.h"
#include "internal/Layout.h"

namespace luntop {

// Turns one LUN's row and its kept samples into the lines of the detail view: identity first, then
// the graphs, then a table of counters with their rates. DetailLines builds them in that order;
// for each graph Series takes one number per sample out of the history, and AddGraph labels and
// scales the result. The LUN's own texts pass through TerminalSafe before they are cut to the
// width. Nothing is kept between calls.
std::vector<double> Series(const std::deque<Point>& history, double (*value)(const Point&)) {
    std::vector<double> out;
    out.reserve(history.size());
    for (const Point& p : history) out.push_back(p.known ? value(p) : 0);
    return out;
}

namespace {

// Text already as wide as `width` comes back whole, never cut, so AddGraph runs CutSafe first
// where its axis needs a hard limit.
std::string Padded(const std::string& safe, size_t width, bool right) {
    size_t w = SafeWidth(safe);
    std::string pad(width > w ? width - w : 0, ' ');
    return right ? pad + safe : safe + pad;
}

std::string Ms(double ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fms", ms);
    return buf;
}

// A graph under its label: the peak on its top row, 0 on its bottom one.
void AddGraph(std::vector<std::string>& lines, const std::string& label, const std::vector<double>& values,
              std::string (*shown)(double), const DetailInput& in) {
    // Starting at 0 keeps the peak defined for an empty history, where back() must not be called.
    double peak = 0, last = values.empty() ? 0 : values.back();
    for (double v : values) peak = std::max(peak, v);
    lines.push_back(CutSafe(label + ": now " + shown(last) + ", peak " + shown(peak) + " over " +
                                std::to_string(values.size()) + " samples",
                            in.width));
    constexpr size_t kAxis = 8;
    // The widths are unsigned, so this return also keeps the subtraction below from wrapping. A
    // width of 80 leaves 71 columns of graph after 7 of axis text, the bar and a space; at 10 or
    // less the label line stands alone.
    if (in.width <= kAxis + 2) return;
    std::vector<std::string> rows = Graph(values, in.width - kAxis - 1, in.graphRows, peak, in.utf8);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The first row is tested first, so a graph of a single row is labelled with its peak, not
        // with 0.
        std::string axis = i == 0 ? shown(peak) : i + 1 == rows.size() ? "0" : "";
        lines.push_back(Padded(CutSafe(axis, kAxis - 1), kAxis - 1, true) + (in.utf8 ? "\u2502" : "|") + " " + rows[i]);
    }
}

std::string BytesShown(double v) { return HumanBytes(v) + "/s"; }
std::string CountShown(double v) { return HumanCount(v) + "/s"; }
std::string MsShown(double v) { return Ms(v); }

}  // namespace

std::vector<std::string> DetailLines(const DetailInput& in) {
    std::vector<std::string> lines;
    const Lun& l = in.row.lun;
    auto add = [&](const std::string& safe) { lines.push_back(CutSafe(safe, in.width)); };
    std::string place = l.backstore.empty() && l.lunDir.empty() ? "(not in the report)" : l.backstore + "/" + l.lunDir;
    add("LUN " + TerminalSafe(place) + "  (Esc, Enter or Left: back to the table)");
    add("  name   " + TerminalSafe(l.device));
    add("  UUID   " + TerminalSafe(l.uuid));
    add("  kind   " + TerminalSafe(l.kind));
    if (l.failed) add("  unreadable: " + TerminalSafe(l.cause));
    lines.emplace_back();

    // The lambdas here capture nothing, because Series takes a plain function pointer.
    AddGraph(lines, "read B/s", Series(in.history, [](const Point& p) { return p.readBytes; }), BytesShown, in);
    AddGraph(lines, "write B/s", Series(in.history, [](const Point& p) { return p.writeBytes; }), BytesShown, in);
    AddGraph(lines, "IO/s (read + write)", Series(in.history, [](const Point& p) { return p.readIops + p.writeIops; }),
             CountShown, in);
    AddGraph(lines, "latency (the worse of read and write)",
             Series(in.history, [](const Point& p) { return std::max(p.readLatMs, p.writeLatMs); }), MsShown, in);
    lines.emplace_back();

    // Every counter of the report: counters with their rate since the
    // sample before, gauges as the target core gives them.
    add("Counters                     value           per second");
    for (size_t i = 0; i < tarn::layout::kCounterCount; ++i) {
        const auto& c = tarn::layout::kCounters[i];
        uint64_t v = l[i];
        std::string value = c.unit == tarn::layout::Unit::Latency ? Ms(LatencyMs(v)) : std::to_string(v);
        std::string rate;
        if (std::string(c.metricType) != "counter") {
            rate = "(gauge)";
        } else if (in.before == nullptr || in.seconds <= 0 || (*in.before)[i] > v) {
            // No sample before, no time between the two, or a value that went down: the unsigned
            // difference would wrap into a huge rate, so a mark stands in its place.
            rate = MarkText(Mark::NoRate);
        } else {
            // From 1000 to 7000 over 2 seconds gives 3000 a second.
            double r = static_cast<double>(v - (*in.before)[i]) / in.seconds;
            // Bytes are told by the member's name alone; rawBytes has no effect on the other
            // counters.
            bool bytes = c.member.find("Bytes") != std::string_view::npos;
            char raw[32];
            std::snprintf(raw, sizeof raw, "%.0f", r);
            rate = bytes ? (in.rawBytes ? std::string(raw) : HumanBytes(r)) : HumanCount(r);
        }
        add("  " + Padded(std::string(c.member), 22, false) + Padded(value, 14, true) + Padded(rate, 13, true));
    }
    return lines;
}

}  // namespace luntop
