// SPDX-License-Identifier: Apache-2.0
#include "Table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include "Report.h"
#include "Text.h"
#include "Units.h"

namespace luntop {

// Turns a report into LUNs, two sets of LUNs into rows with rates, and rows into the lines of a
// table. Data passes from LunsFromReport through ComputeRows and SortRows to RenderTable. The
// array kColumns ties the steps together: it holds each column's heading, sort key, cell function
// and counter, and both sorting and drawing look columns up in it. Drawing makes the raw cells
// first, measures them, fits the columns to the width and only then builds the lines, with spans
// that say which bytes to style.
uint64_t CounterValue(const Json::Value& entry, std::string_view member) {
    // find takes both ends of the name, so the view needs no terminating zero. It gives null for a
    // missing member, which then counts as 0.
    const Json::Value* v = entry.find(member.data(), member.data() + member.size());
    return v != nullptr ? tarntools::CounterNumber(*v) : 0;
}

// A report that is not an array gives no LUNs, and an entry that is not an object is skipped,
// because the lookups by name below need an object.
std::vector<Lun> LunsFromReport(const Json::Value& report) {
    std::vector<Lun> luns;
    if (!report.isArray()) return luns;
    for (const Json::Value& e : report) {
        if (!e.isObject()) continue;
        Lun l;
        l.backstore = e.get("backstore", "").asString();
        l.lunDir = e.get("lun", "").asString();
        // The member's presence alone marks the failure, so a LUN can be failed with an empty
        // cause.
        l.failed = e.isMember("failed");
        l.cause = e.get("failed", "").asString();
        l.kind = e.get("type", "").asString();
        l.device = e.get("device", "").asString();
        l.uuid = e.get("uuid", "").asString();
        for (size_t i = 0; i < tarn::layout::kCounterCount; ++i)
            l.counters[i] = CounterValue(e, tarn::layout::kCounters[i].member);
        luns.push_back(std::move(l));
    }
    return luns;
}

// Gives one row for each LUN of `now`, in its order, with or without rates. A LUN that is only in
// `before` gets no row.
std::vector<Row> ComputeRows(const std::vector<Lun>& before, const std::vector<Lun>& now, double seconds) {
    // A LUN is its backstore and directory. A report that does not name
    // them (a plug-in's) has only the kind, name and UUID, and which of the
    // LUNs that share them it is in report order.
    using Key = std::tuple<std::string, std::string, std::string, std::string, std::string, unsigned>;
    std::map<Key, const Lun*> earlier;
    std::map<std::tuple<std::string, std::string, std::string>, unsigned> seen;
    // Counts as it goes, so it must be called once for each LUN, in report order. Two LUNs with
    // the same kind, device and UUID get 0 and 1, which pairs the first with the first and the
    // second with the second.
    auto key = [&](const Lun& l) {
        if (!l.backstore.empty()) return Key(l.backstore, l.lunDir, "", "", "", 0);
        unsigned n = seen[std::make_tuple(l.kind, l.device, l.uuid)]++;
        return Key("", "", l.kind, l.device, l.uuid, n);
    };
    // The map points into `before`, which stays unchanged while it is used. If a key occurs twice,
    // emplace keeps the first.
    for (const Lun& l : before) earlier.emplace(key(l), &l);
    // Numbering starts again for `now`; otherwise the first of two lookalikes would get 2 and find
    // no partner.
    seen.clear();
    std::vector<Row> rows;
    for (const Lun& l : now) {
        Row r;
        r.lun = l;
        auto it = earlier.find(key(l));
        // An interval of 0 or less comes from a first sample or from captures that run backwards
        // in time. A LUN that failed on either side has no figures to compare.
        if (it != earlier.end() && seconds > 0 && !l.failed && !it->second->failed) {
            const Lun& b = *it->second;
            // A counter that went back means the LUN was recreated or reset:
            // no rate rather than a huge one.
            using namespace counter;
            if (l[kReadBytes] >= b[kReadBytes] && l[kWriteBytes] >= b[kWriteBytes] && l[kReadCmds] >= b[kReadCmds] &&
                l[kWriteCmds] >= b[kWriteCmds]) {
                // The four counters stand or fall together: if one went back, none of the rates is
                // shown.
                r.hasRates = true;
                // Counters of 1000 and then 5000 bytes, 2 s apart, give 2000 bytes a second.
                r.readBytesPerSec = static_cast<double>(l[kReadBytes] - b[kReadBytes]) / seconds;
                r.writeBytesPerSec = static_cast<double>(l[kWriteBytes] - b[kWriteBytes]) / seconds;
                r.readIops = static_cast<double>(l[kReadCmds] - b[kReadCmds]) / seconds;
                r.writeIops = static_cast<double>(l[kWriteCmds] - b[kWriteCmds]) / seconds;
            }
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

namespace {

// The catalogue entry a column shows as the report has it; the entry
// count for the columns of rates and text.
size_t SortCounter(SortKey key);

// Rows without rates sort after all rows with rates; a column of the
// report's own figures sorts by its counter.
double NumberKey(const Row& r, SortKey key, size_t entry) {
    switch (key) {
        case SortKey::Total:
            // Rates are never negative, so -1 ranks a row without rates below an idle one at 0. In
            // reversed order such rows come first.
            return r.hasRates ? r.readBytesPerSec + r.writeBytesPerSec : -1;
        case SortKey::Read:
            return r.hasRates ? r.readBytesPerSec : -1;
        case SortKey::Write:
            return r.hasRates ? r.writeBytesPerSec : -1;
        case SortKey::ReadIops:
            return r.hasRates ? r.readIops : -1;
        case SortKey::WriteIops:
            return r.hasRates ? r.writeIops : -1;
        default:
            // For a key without a counter every row gets 0, and the stable sort then leaves the
            // rows as they are.
            return entry < tarn::layout::kCounterCount ? static_cast<double>(r.lun[entry]) : 0;
    }
}

// Null means the key is not a text one, which is how SortRows picks its comparison. The pointer
// leads into `r` and lasts no longer than the row.
const std::string* TextKey(const Row& r, SortKey key) {
    switch (key) {
        case SortKey::Kind:
            return &r.lun.kind;
        case SortKey::Device:
            return &r.lun.device;
        case SortKey::Uuid:
            return &r.lun.uuid;
        case SortKey::Place:
            return &r.lun.backstore;
        default:
            return nullptr;
    }
}

// Within one backstore, its LUN directories in the order of their numbers.
bool PlaceBefore(const Row& a, const Row& b) {
    if (a.lun.backstore != b.lun.backstore) return a.lun.backstore < b.lun.backstore;
    // The shorter name first puts LUN_2 before LUN_10, which comparing the text alone would turn
    // round.
    if (a.lun.lunDir.size() != b.lun.lunDir.size()) return a.lun.lunDir.size() < b.lun.lunDir.size();
    return a.lun.lunDir < b.lun.lunDir;
}

}  // namespace

// Text runs upwards and numbers downwards unless reversed. Reversing swaps the operands of the
// comparison instead of turning the result round, so rows that compare equal keep their order
// either way.
void SortRows(std::vector<Row>& rows, SortKey key, bool reverse) {
    if (key == SortKey::Report) {
        // There is no key to restore the report's order from, so the rows must still be in it when
        // they arrive.
        if (reverse) std::reverse(rows.begin(), rows.end());
        return;
    }
    if (key == SortKey::Place) {
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const Row& a, const Row& b) { return reverse ? PlaceBefore(b, a) : PlaceBefore(a, b); });
        return;
    }
    // Whether the key is a text one depends on the key alone, so any row will do for the question,
    // even an empty one.
    if (TextKey(rows.empty() ? Row() : rows[0], key) != nullptr) {
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            return reverse ? *TextKey(b, key) < *TextKey(a, key) : *TextKey(a, key) < *TextKey(b, key);
        });
        return;
    }
    // Looked up once here, as the search walks the columns and the comparison runs many times.
    const size_t entry = SortCounter(key);
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return reverse ? NumberKey(a, key, entry) < NumberKey(b, key, entry)
                       : NumberKey(a, key, entry) > NumberKey(b, key, entry);
    });
}

namespace {
// Folds only A to Z, whatever the locale, and leaves the bytes of other characters as they are. An
// empty part is found in any text but an empty one.
bool HoldsFolded(const std::string& text, const std::string& part) {
    auto same = [](char a, char b) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    };
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}
}  // namespace

// A row without rates is not idle, since its activity is unknown; so a first sample hides nothing.
// A failed LUN is not idle either and stays in view.
bool RowIdle(const Row& row) {
    return row.hasRates && !row.lun.failed && row.readBytesPerSec == 0 && row.writeBytesPerSec == 0 &&
           row.readIops == 0 && row.writeIops == 0;
}

// Tries the text as reported and as shown, so a name with escaped characters can be found by
// typing what is on the screen.
bool RowMatches(const Row& row, const std::string& filter) {
    for (const std::string* text : {&row.lun.device, &row.lun.uuid})
        if (HoldsFolded(*text, filter) || HoldsFolded(TerminalSafe(*text), filter)) return true;
    return false;
}

namespace {

// `v` in multiples of `base`, one decimal below 10 of a unit; a unit never
// shows `base` of itself. `plainDecimal`: the unit-less figure has one too.
std::string Scaled(double v, double base, const char* const (&units)[7], bool plainDecimal) {
    constexpr size_t kLast = 6;
    size_t unit = 0;
    // Tests the rounded value, since that is what gets printed: 1023.6 bytes would come out as
    // 1024B, but becomes 1.0K. Values too large for the last unit stay in it.
    while (unit < kLast && std::round(v) >= base) {
        v /= base;
        ++unit;
    }
    char buf[32];
    // From 9.95 on, one decimal would round up to 10.0, so the figure switches to whole numbers
    // there: 9.94 gives 9.9 and 9.96 gives 10.
    if ((unit > 0 || plainDecimal) && v < 9.95)
        std::snprintf(buf, sizeof buf, "%.1f%s", v, units[unit]);
    else
        std::snprintf(buf, sizeof buf, "%.0f%s", v, units[unit]);
    return buf;
}

}  // namespace

// 5 gives 5B, 1536 gives 1.5K and 10240 gives 10K.
std::string HumanBytes(double bytes) {
    static const char* const kUnits[] = {"B", "K", "M", "G", "T", "P", "E"};
    return Scaled(bytes, 1024, kUnits, false);
}

// Small counts keep a decimal, so that one command in two seconds shows as 0.5 and not as a
// rounded whole number: 5 gives 5.0, 12 gives 12 and 1500 gives 1.5K.
std::string HumanCount(double count) {
    static const char* const kUnits[] = {"", "K", "M", "G", "T", "P", "E"};
    return Scaled(count, 1000, kUnits, true);
}

double LatencyMs(uint64_t latency) {
    // Converted to double before multiplying, so a large latency cannot overflow.
    return static_cast<double>(latency) * 1000.0 / static_cast<double>(tarntools::kLatencyUnitsPerSecond);
}

namespace {

// `numeric` decides more than alignment: also the default sort direction, whether a failed LUN's
// cell is blank, and whether the column scrolls on a narrow screen. It has to agree with TextKey,
// which names the text columns for sorting.
struct Column {
    ColumnInfo info;
    bool numeric;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what a cell
    // needs must come through its arguments.
    std::string (*cell)(const Row&, bool rawBytes);
    size_t counter = tarn::layout::kCounterCount;  // the entry shown and sorted by, if one
};

std::string Bytes(double v, bool raw) {
    if (!raw) return HumanBytes(v);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}
// Without rates the cell shows a mark instead of 0, which keeps an unknown rate apart from an idle
// LUN.
std::string Rate(const Row& r, double v, bool bytes, bool raw) {
    if (!r.hasRates) return MarkText(Mark::NoRate);
    return bytes ? Bytes(v, raw) : HumanCount(v);
}
std::string Ms(uint64_t v) {
    char buf[32];
    double ms = LatencyMs(v);
    // The exclamation mark must stay the last character: RenderTable finds the cells to highlight
    // by it. A latency exactly at the limit is not marked.
    std::snprintf(buf, sizeof buf, ms > kLatencyMarkMs ? "%.2f!" : "%.2f", ms);
    return buf;
}

// The string copies the check sees are in the cells' bodies, which run
// only when called; building the table itself cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
const Column kColumns[] = {
    {{"KIND", "the LUN's kind: Advanced, File (file and multi-file) or Block LUN", SortKey::Kind, "kind"},
     false,
     [](const Row& r, bool) { return r.lun.kind; }},
    {{"DEVICE", "the LUN's name (attrib/lun_name)", SortKey::Device, "device"},
     false,
     [](const Row& r, bool) { return r.lun.device; }},
    {{"UUID", "the LUN's UUID (attrib/uuid)", SortKey::Uuid, "uuid"},
     false,
     [](const Row& r, bool) { return r.lun.uuid; }},
    {{"BACKSTORE/LUN", "where the LUN is in the tree: its backstore and LUN directory", SortKey::Place, "lun"},
     false,
     [](const Row& r, bool) {
         // Blank when both parts are missing. RenderTable drops the column when all its cells are
         // blank, and a lone slash would keep it.
         return r.lun.backstore.empty() && r.lun.lunDir.empty() ? std::string() : r.lun.backstore + "/" + r.lun.lunDir;
     }},
    {{"READ B/s", "bytes read per second between the last two samples", SortKey::Read, "read"},
     true,
     [](const Row& r, bool raw) { return Rate(r, r.readBytesPerSec, true, raw); }},
    {{"WRITE B/s", "bytes written per second between the last two samples", SortKey::Write, "write"},
     true,
     [](const Row& r, bool raw) { return Rate(r, r.writeBytesPerSec, true, raw); }},
    {{"RD IO/s", "read commands per second between the last two samples", SortKey::ReadIops, "riops"},
     true,
     [](const Row& r, bool raw) { return Rate(r, r.readIops, false, raw); }},
    {{"WR IO/s", "write commands per second between the last two samples", SortKey::WriteIops, "wiops"},
     true,
     [](const Row& r, bool raw) { return Rate(r, r.writeIops, false, raw); }},
    {{"CORE-RD B/s", "read throughput as the target core computes it", SortKey::CoreRead, "coreread"},
     true,
     [](const Row& r, bool raw) { return Bytes(static_cast<double>(r.lun[counter::kCoreReadThroughput]), raw); },
     counter::kCoreReadThroughput},
    {{"CORE-WR B/s", "write throughput as the target core computes it", SortKey::CoreWrite, "corewrite"},
     true,
     [](const Row& r, bool raw) { return Bytes(static_cast<double>(r.lun[counter::kCoreWriteThroughput]), raw); },
     counter::kCoreWriteThroughput},
    {{"CORE IO/s", "I/O operations per second as the target core computes them", SortKey::CoreIops, "coreiops"},
     true,
     [](const Row& r, bool) { return HumanCount(static_cast<double>(r.lun[counter::kCoreIops])); },
     counter::kCoreIops},
    {{"RD-LAT ms", "average latency of a read command, in milliseconds", SortKey::ReadLat, "rlat"},
     true,
     [](const Row& r, bool) { return Ms(r.lun[counter::kReadLatency]); },
     counter::kReadLatency},
    {{"WR-LAT ms", "average latency of a write command, in milliseconds", SortKey::WriteLat, "wlat"},
     true,
     [](const Row& r, bool) { return Ms(r.lun[counter::kWriteLatency]); },
     counter::kWriteLatency},
    {{"Q/E/W cmds", "commands queued / executing / in write-back", SortKey::Queue, "queue"},
     true,
     [](const Row& r, bool) {
         // Only the queued count sorts the column and earns the mark; the other two are for
         // reading.
         return std::to_string(r.lun[counter::kQueued]) + "/" + std::to_string(r.lun[counter::kExecuting]) + "/" +
                std::to_string(r.lun[counter::kWriteback]) + (r.lun[counter::kQueued] > kQueueMark ? "!" : "");
     },
     counter::kQueued},
};
// Positions in kColumns, used as indexes below, so they must change together with the order of its
// entries.
constexpr size_t kKind = 0, kDevice = 1, kUuid = 2, kPlace = 3, kFirstNumber = 4;
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
constexpr size_t kGap = 2;
// The name column asks for at most 32, shrinks towards 12 while the kind is in view, and towards 8
// once the kind has given way.
constexpr size_t kNameLongest = 32, kNameShort = 12, kNameShortest = 8;

// Report and Total have no column and get the entry count, like the columns of rates and text.
size_t SortCounter(SortKey key) {
    for (const Column& c : kColumns)
        if (c.info.key == key) return c.counter;
    return tarn::layout::kCounterCount;
}

// The caller passes the display width because it can differ from the length in bytes. Text already
// wide enough gets no blanks, and the test also keeps the unsigned subtraction from wrapping.
std::string Pad(const std::string& safe, size_t have, size_t want, bool right) {
    std::string pad(want > have ? want - have : 0, ' ');
    return right ? pad + safe : safe + pad;
}

}  // namespace

// Built on the first call and kept for the rest of the run, so callers may hold on to the
// reference.
const std::vector<ColumnInfo>& Columns() {
    static const std::vector<ColumnInfo> infos = [] {
        std::vector<ColumnInfo> v;
        for (const Column& c : kColumns) v.push_back(c.info);
        return v;
    }();
    return infos;
}

namespace {

// The columns while they are fitted to a width: which are shown, how wide.
struct Fit {
    std::vector<bool> shown = std::vector<bool>(kColumnCount, true);
    std::vector<size_t> width;

    // The gaps lie between shown columns only: widths of 4, 12 and 9 make 25 + 2 * 2 = 29.
    size_t Total() const {
        size_t sum = 0, n = 0;
        for (size_t c = 0; c < kColumnCount; ++c) {
            if (!shown[c]) continue;
            sum += width[c];
            ++n;
        }
        return sum + (n > 0 ? (n - 1) * kGap : 0);
    }
};

// A key without a column gives kColumnCount, which is no valid index; callers compare it or test
// it before using it.
size_t ColumnOf(SortKey key) {
    for (size_t c = 0; c < kColumnCount; ++c)
        if (kColumns[c].info.key == key) return c;
    return kColumnCount;
}

// Columns that do not fit are scrolled to, never cut: the numbers, then
// the text columns the width left out. Fills `order` with the columns
// shown, from `layout.firstNumber` of the scrolled ones on, or from where
// the sorted column is in view when the layout asks for it.
void Scroll(Fit& fit, const TableLayout& layout, const std::vector<size_t>& chosen, bool hasPlace,
            std::vector<size_t>& order, RenderedTable& out) {
    auto isChosen = [&](size_t c) { return std::find(chosen.begin(), chosen.end(), c) != chosen.end(); };
    std::vector<size_t> scroll;
    for (size_t c : chosen)
        if (kColumns[c].numeric) scroll.push_back(c);
    // The kind joins the scrolled columns only if the width pushed it out, while the UUID and the
    // place always move behind the numbers here.
    if (!fit.shown[kKind] && isChosen(kKind)) scroll.push_back(kKind);
    if (isChosen(kUuid)) scroll.push_back(kUuid);
    if (hasPlace && isChosen(kPlace)) scroll.push_back(kPlace);
    // Hidden first, so that Total counts the fixed columns and then just those being tried.
    for (size_t c : scroll) fit.shown[c] = false;
    order.clear();
    for (size_t c : chosen)
        if (!kColumns[c].numeric && fit.shown[c]) order.push_back(c);
    if (scroll.empty()) {
        out.hiddenLeft = out.hiddenRight = out.firstNumber = 0;
        return;
    }
    // Scrolled to the end, the last columns fill the row.
    size_t last = scroll.size() - 1;
    // At least one scrolled column is shown, even where it does not fit.
    fit.shown[scroll[last]] = true;
    // Walks back from the end to the furthest useful start, beyond which scrolling would only
    // leave blank space. With 20 for the fixed columns, five scrolled ones of 10 and a width of
    // 46, two fit (44) and a third would make 56, so `last` ends at 3.
    while (last > 0) {
        fit.shown[scroll[last - 1]] = true;
        if (fit.Total() > layout.width) {
            fit.shown[scroll[last - 1]] = false;
            break;
        }
        --last;
    }
    // From `first` on, as many as fit; returns the end.
    auto fill = [&](size_t first) {
        for (size_t c : scroll) fit.shown[c] = false;
        size_t k = first;
        // The first column is taken without a test, so the range is never empty; `first` must be a
        // valid index.
        fit.shown[scroll[k++]] = true;
        for (; k < scroll.size(); ++k) {
            fit.shown[scroll[k]] = true;
            if (fit.Total() > layout.width) {
                fit.shown[scroll[k]] = false;
                break;
            }
        }
        return k;
    };
    // The position asked for may lie too far right for this width or choice of columns, so it is
    // held to the last useful start.
    size_t first = std::min(layout.firstNumber, last);
    size_t end = fill(first);
    if (layout.revealSort) {
        // If the sorted column is not among the scrolled ones, `at` is the end and nothing moves.
        // One to the left becomes the new start; for one to the right the start moves on step by
        // step until it is in view, which keeps the scrolling as small as possible.
        size_t at = std::find(scroll.begin(), scroll.end(), ColumnOf(layout.sort)) - scroll.begin();
        if (at < first) {
            first = at;
            end = fill(first);
        }
        while (at < scroll.size() && at >= end && first < last) end = fill(++first);
    }
    for (size_t k = first; k < end; ++k) order.push_back(scroll[k]);
    out.hiddenLeft = first;
    out.hiddenRight = scroll.size() - end;
    // Reports the start really used, which can differ from the one the layout asked for.
    out.firstNumber = first;
}

// The totals over `rows`: rates and queues summed, the worst latency; rates
// only when some row has them.
Row Totals(const std::vector<Row>& rows) {
    Row t;
    t.lun.device = "TOTAL";
    using namespace counter;
    for (const Row& r : rows) {
        // The figures of a LUN that could not be read would distort the sums, so it is left out
        // altogether.
        if (r.lun.failed) continue;
        if (r.hasRates) {
            t.hasRates = true;
            t.readBytesPerSec += r.readBytesPerSec;
            t.writeBytesPerSec += r.writeBytesPerSec;
            t.readIops += r.readIops;
            t.writeIops += r.writeIops;
        }
        // These come from a single report and not from a difference, so they are added up even for
        // rows without rates.
        for (size_t e : {kCoreReadThroughput, kCoreWriteThroughput, kCoreIops, kQueued, kExecuting, kWriteback})
            t.lun[e] += r.lun[e];
        // Averages cannot be added, so the total shows the highest of them.
        for (size_t e : {kReadLatency, kWriteLatency}) t.lun[e] = std::max(t.lun[e], r.lun[e]);
    }
    return t;
}

// The header cells, the sort column marked, and each row's cells, raw;
// `natural` the width each column needs.
void Cells(const std::vector<const Row*>& rows, const TableLayout& layout, std::vector<std::string>& head,
           std::vector<std::vector<std::string>>& cells, std::vector<size_t>& natural) {
    cells.assign(rows.size(), {});
    natural.assign(kColumnCount, 0);
    for (size_t c = 0; c < kColumnCount; ++c) {
        std::string h = kColumns[c].info.header;
        if (kColumns[c].info.key == layout.sort) {
            // Matches the default directions of SortRows: numbers run down and text runs up, and
            // `reverse` flips both.
            bool down = kColumns[c].numeric != layout.reverse;
            h += MarkText(down ? Mark::SortDown : Mark::SortUp);
        }
        natural[c] = DisplayWidth(h);
        head.push_back(std::move(h));
        for (size_t r = 0; r < rows.size(); ++r) {
            // Blank cells keep a failed LUN's zeros from looking like measurements and leave the
            // space free for its cause.
            cells[r].push_back(rows[r]->lun.failed && kColumns[c].numeric
                                   ? std::string()
                                   : kColumns[c].cell(*rows[r], layout.rawBytes));
            natural[c] = std::max(natural[c], DisplayWidth(cells[r].back()));
        }
    }
}

}  // namespace

RenderedTable RenderTable(const std::vector<Row>& rows, const TableLayout& layout) {
    Row total;
    std::vector<const Row*> shown;
    if (layout.totals) {
        total = Totals(rows);
        // `shown` holds pointers, so `total` and `rows` must outlive it. The address of `total`
        // also identifies its row when the lines are drawn.
        shown.push_back(&total);
    }
    for (const Row& r : rows) shown.push_back(&r);
    std::vector<std::string> head;
    std::vector<std::vector<std::string>> cells;
    std::vector<size_t> natural;
    Cells(shown, layout, head, cells, natural);
    // The tree's places are known only where the report says them.
    bool hasPlace = false;
    // The total's own cell is blank here and so does not count as a place.
    for (const auto& r : cells) hasPlace = hasPlace || !r[kPlace].empty();
    // A name takes no more than this unless the window has room to spare.
    const size_t wholeName = natural[kDevice];
    natural[kDevice] = std::min(natural[kDevice], kNameLongest);
    // The columns chosen, in their order: text, then numbers.
    std::vector<size_t> chosen;
    for (bool numeric : {false, true}) {
        if (layout.columns.empty()) {
            for (size_t c = 0; c < kColumnCount; ++c)
                if (kColumns[c].numeric == numeric) chosen.push_back(c);
            continue;
        }
        for (SortKey k : layout.columns) {
            size_t c = ColumnOf(k);
            // A key without a column is skipped, and a column named twice is taken once, at its
            // first position.
            if (c < kColumnCount && kColumns[c].numeric == numeric &&
                std::find(chosen.begin(), chosen.end(), c) == chosen.end())
                chosen.push_back(c);
        }
    }
    Fit fit;
    fit.width = natural;
    fit.shown.assign(kColumnCount, false);
    for (size_t c : chosen) fit.shown[c] = true;
    fit.shown[kPlace] = fit.shown[kPlace] && hasPlace;
    auto shrinkName = [&](size_t floor) {
        size_t t = fit.Total();
        if (t <= layout.width) return;
        size_t least = std::min(natural[kDevice], std::max(floor, DisplayWidth(head[kDevice])));
        // Takes the excess off the name, but not below `least`. With a name of 30 and a total of
        // 100, a width of 85 leaves 15, while a width of 70 would leave 0 and stops at the floor
        // of 12. The inner min keeps the unsigned subtraction from wrapping.
        fit.width[kDevice] = std::max(least, fit.width[kDevice] - std::min(fit.width[kDevice], t - layout.width));
    };
    // Display order: the columns shown, left to right.
    std::vector<size_t> order;
    RenderedTable out;
    for (size_t c : chosen)
        if (fit.shown[c]) order.push_back(c);
    // A width of 0 means no limit, and the columns keep the widths they asked for.
    if (layout.width > 0) {
        // Columns give way in a fixed order: the UUID and the place first, then part of the name,
        // then the kind.
        if (fit.Total() > layout.width) fit.shown[kUuid] = fit.shown[kPlace] = false;
        shrinkName(kNameShort);
        if (fit.Total() > layout.width) {
            fit.shown[kKind] = false;
            // Without the kind there may be room for the name again, so it starts from its full
            // request before shrinking a second time.
            fit.width[kDevice] = natural[kDevice];
            shrinkName(kNameShortest);
        }
        bool missing = false;
        // A column that was dropped must stay reachable, so scrolling starts even if the rest now
        // fits. A place that the report does not give is not missing.
        for (size_t c : chosen) missing = missing || (!fit.shown[c] && (c != kPlace || hasPlace));
        if (missing || fit.Total() > layout.width) Scroll(fit, layout, chosen, hasPlace, order, out);
        // What room the row has left goes to the name.
        size_t used = fit.Total();
        // The name may grow past its cap of 32 here, up to its whole length. If it is not among
        // the shown columns, its width has no effect.
        if (used < layout.width) fit.width[kDevice] = std::min(wholeName, fit.width[kDevice] + layout.width - used);
    }
    // The numbers of a LUN that could not be read give way to its cause.
    size_t numFirst = order.size(), numEnd = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (!kColumns[order[i]].numeric) continue;
        numFirst = std::min(numFirst, i);
        numEnd = i + 1;
    }
    const size_t sortColumn = ColumnOf(layout.sort);
    auto line = [&](const std::vector<std::string>& raw, const Row* row, std::vector<Span>& spans) {
        std::string text;
        const bool failed = row != nullptr && row->lun.failed;
        for (size_t i = 0; i < order.size(); ++i) {
            size_t c = order[i];
            if (i > 0) text += std::string(kGap, ' ');
            size_t begin = text.size();
            if (failed && i == numFirst) {
                size_t w = 0;
                // The cause gets the width of all the number columns and the gaps between them:
                // three columns of 9 give 27 + 4 = 31.
                for (size_t k = numFirst; k < numEnd; ++k) w += fit.width[order[k]] + (k > numFirst ? kGap : 0);
                std::string safe = FitWidth("unreadable: " + row->lun.cause, w);
                // Padded only if more columns follow, which then stay aligned with the other rows.
                text += Pad(safe, SafeWidth(safe), numEnd < order.size() ? w : 0, false);
                // Jumps to the last number column; the loop's own step then goes on to what
                // follows it.
                i = numEnd - 1;
                continue;
            }
            std::string safe = FitWidth(raw[c], fit.width[c]);
            bool right = kColumns[c].numeric;
            // No trailing blanks after the last column.
            if (i + 1 == order.size() && !right)
                text += safe;
            else
                text += Pad(safe, SafeWidth(safe), fit.width[c], right);
            // Spans count bytes of the line, not screen columns. A null row stands for the
            // heading.
            if (row == nullptr && c == sortColumn) spans.push_back({begin, text.size(), Style::Sorted});
            if (row != nullptr && right && !raw[c].empty() && raw[c].back() == '!')
                spans.push_back({begin, text.size(), Style::Marked});
        }
        if (failed) spans.push_back({0, text.size(), Style::Failed});
        return text;
    };
    out.spans.emplace_back();
    out.lines.push_back(line(head, nullptr, out.spans.back()));
    for (size_t r = 0; r < cells.size(); ++r) {
        out.spans.emplace_back();
        out.lines.push_back(line(cells[r], shown[r], out.spans.back()));
        // Replaces the spans of single cells, so the total has one style from end to end.
        if (shown[r] == &total) out.spans.back() = {{0, out.lines.back().size(), Style::Total}};
    }
    // The total's line counts as part of the header, so data rows start after this many lines.
    out.headerLines = layout.totals ? 2 : 1;
    return out;
}

std::vector<std::string> RenderColumns(const std::vector<std::vector<std::string>>& cells,
                                       const std::vector<bool>& rightAligned) {
    // The number of alignments sets the number of columns: further cells in a line are ignored,
    // and a line may also have fewer.
    std::vector<size_t> width(rightAligned.size(), 0);
    for (const auto& line : cells)
        for (size_t c = 0; c < line.size() && c < width.size(); ++c)
            width[c] = std::max(width[c], DisplayWidth(line[c]));
    std::vector<std::string> out;
    for (const auto& line : cells) {
        std::string text;
        for (size_t c = 0; c < line.size() && c < width.size(); ++c) {
            if (c > 0) text += "  ";
            std::string safe = TerminalSafe(line[c]);
            size_t w = DisplayWidth(line[c]);
            // A left-aligned last cell is not padded, so lines do not end in blanks.
            if (rightAligned[c] || c + 1 < line.size())
                text += Pad(safe, w, width[c], rightAligned[c]);
            else
                text += safe;
        }
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace luntop
