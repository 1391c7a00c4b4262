#include "Table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include "Text.h"
#include "Units.h"

namespace luntop {

uint64_t CounterValue(const Json::Value& entry, const char* member) {
    const Json::Value* v = entry.find(member, member + std::char_traits<char>::length(member));
    if (v == nullptr || !v->isString()) return 0;
    std::string text = v->asString();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    errno = 0;
    unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 ? n : 0;
}

std::vector<Lun> LunsFromReport(const Json::Value& report) {
    std::vector<Lun> luns;
    if (!report.isArray()) return luns;
    for (const Json::Value& e : report) {
        if (!e.isObject()) continue;
        Lun l;
        l.kind = e.get("type", "").asString();
        l.device = e.get("device", "").asString();
        l.uuid = e.get("uuid", "").asString();
        l.readBytes = CounterValue(e, "ReadBytes");
        l.writeBytes = CounterValue(e, "WriteBytes");
        l.readCmds = CounterValue(e, "ReadCmdCount");
        l.writeCmds = CounterValue(e, "WriteCmdCount");
        l.coreReadThroughput = CounterValue(e, "ReadThroughput");
        l.coreWriteThroughput = CounterValue(e, "WriteThroughput");
        l.coreIops = CounterValue(e, "TotalIOPS");
        l.readLatency = CounterValue(e, "ReadAvgLatency");
        l.writeLatency = CounterValue(e, "WriteAvgLatency");
        l.queued = CounterValue(e, "QueueQUE");
        l.executing = CounterValue(e, "QueueEXE");
        l.writeback = CounterValue(e, "QueueWBK");
        luns.push_back(std::move(l));
    }
    return luns;
}

std::vector<Row> ComputeRows(const std::vector<Lun>& before, const std::vector<Lun>& now, double seconds) {
    // A LUN is its kind, name and UUID, and which of the LUNs that share
    // them it is in report order: the exporter's duplicate label. Two File
    // LUNs of one name and UUID (fileio and multifile) are two LUNs.
    using Key = std::tuple<std::string, std::string, std::string, unsigned>;
    std::map<Key, const Lun*> earlier;
    std::map<std::tuple<std::string, std::string, std::string>, unsigned> seen;
    auto key = [&](const Lun& l) {
        unsigned n = seen[std::make_tuple(l.kind, l.device, l.uuid)]++;
        return Key(l.kind, l.device, l.uuid, n);
    };
    for (const Lun& l : before) earlier.emplace(key(l), &l);
    seen.clear();
    std::vector<Row> rows;
    for (const Lun& l : now) {
        Row r;
        r.lun = l;
        auto it = earlier.find(key(l));
        if (it != earlier.end() && seconds > 0) {
            const Lun& b = *it->second;
            // A counter that went back means the LUN was recreated or reset:
            // no rate rather than a huge one.
            if (l.readBytes >= b.readBytes && l.writeBytes >= b.writeBytes && l.readCmds >= b.readCmds &&
                l.writeCmds >= b.writeCmds) {
                r.hasRates = true;
                r.readBytesPerSec = static_cast<double>(l.readBytes - b.readBytes) / seconds;
                r.writeBytesPerSec = static_cast<double>(l.writeBytes - b.writeBytes) / seconds;
                r.readIops = static_cast<double>(l.readCmds - b.readCmds) / seconds;
                r.writeIops = static_cast<double>(l.writeCmds - b.writeCmds) / seconds;
            }
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

namespace {

// Rows without rates sort after all rows with rates.
double NumberKey(const Row& r, SortKey key) {
    const Lun& l = r.lun;
    switch (key) {
    case SortKey::Read: return r.hasRates ? r.readBytesPerSec : -1;
    case SortKey::Write: return r.hasRates ? r.writeBytesPerSec : -1;
    case SortKey::ReadIops: return r.hasRates ? r.readIops : -1;
    case SortKey::WriteIops: return r.hasRates ? r.writeIops : -1;
    case SortKey::CoreRead: return static_cast<double>(l.coreReadThroughput);
    case SortKey::CoreWrite: return static_cast<double>(l.coreWriteThroughput);
    case SortKey::CoreIops: return static_cast<double>(l.coreIops);
    case SortKey::ReadLat: return static_cast<double>(l.readLatency);
    case SortKey::WriteLat: return static_cast<double>(l.writeLatency);
    case SortKey::Queue: return static_cast<double>(l.queued);
    default: return 0;
    }
}

const std::string* TextKey(const Row& r, SortKey key) {
    switch (key) {
    case SortKey::Kind: return &r.lun.kind;
    case SortKey::Device: return &r.lun.device;
    case SortKey::Uuid: return &r.lun.uuid;
    default: return nullptr;
    }
}

}  // namespace

void SortRows(std::vector<Row>& rows, SortKey key, bool reverse) {
    if (key == SortKey::Report) {
        if (reverse) std::reverse(rows.begin(), rows.end());
        return;
    }
    if (TextKey(rows.empty() ? Row() : rows[0], key) != nullptr) {
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            return reverse ? *TextKey(b, key) < *TextKey(a, key) : *TextKey(a, key) < *TextKey(b, key);
        });
        return;
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return reverse ? NumberKey(a, key) < NumberKey(b, key) : NumberKey(a, key) > NumberKey(b, key);
    });
}

namespace {
bool HoldsFolded(const std::string& text, const std::string& part) {
    auto same = [](char a, char b) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    };
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}
}  // namespace

bool RowMatches(const Row& row, const std::string& filter) {
    for (const std::string* text : {&row.lun.device, &row.lun.uuid})
        if (HoldsFolded(*text, filter) || HoldsFolded(TerminalSafe(*text), filter)) return true;
    return false;
}

std::string HumanBytes(double bytes) {
    static const char* const kUnits[] = {"B", "K", "M", "G", "T", "P", "E"};
    constexpr size_t kLast = sizeof kUnits / sizeof kUnits[0] - 1;
    size_t unit = 0;
    while (unit < kLast && std::round(bytes) >= 1024) {
        bytes /= 1024;
        ++unit;
    }
    char buf[32];
    // One decimal while it says something; a unit never shows 1024 of itself.
    if (unit > 0 && bytes < 9.95) std::snprintf(buf, sizeof buf, "%.1f%s", bytes, kUnits[unit]);
    else std::snprintf(buf, sizeof buf, "%.0f%s", bytes, kUnits[unit]);
    return buf;
}

std::string HumanCount(double count) {
    static const char* const kUnits[] = {"", "K", "M", "G", "T", "P", "E"};
    constexpr size_t kLast = sizeof kUnits / sizeof kUnits[0] - 1;
    size_t unit = 0;
    while (unit < kLast && std::round(count) >= 1000) {
        count /= 1000;
        ++unit;
    }
    char buf[32];
    if (count < 9.95) std::snprintf(buf, sizeof buf, "%.1f%s", count, kUnits[unit]);
    else std::snprintf(buf, sizeof buf, "%.0f%s", count, kUnits[unit]);
    return buf;
}

double LatencyMs(uint64_t latency) {
    return static_cast<double>(latency) * 1000.0 / static_cast<double>(tarntools::kLatencyUnitsPerSecond);
}

namespace {

struct Column {
    ColumnInfo info;
    bool numeric;
    std::string (*cell)(const Row&, bool rawBytes);
};

std::string Bytes(double v, bool raw) {
    if (!raw) return HumanBytes(v);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}
std::string Rate(const Row& r, double v, bool bytes, bool raw) {
    if (!r.hasRates) return MarkText(Mark::NoRate);
    return bytes ? Bytes(v, raw) : HumanCount(v);
}
std::string Ms(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", LatencyMs(v));
    return buf;
}

// The string copies the check sees are in the cells' bodies, which run
// only when called; building the table itself cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
const Column kColumns[] = {
    {{"KIND", "the LUN's kind: Advanced, File (file and multi-file) or Block LUN", SortKey::Kind}, false,
     [](const Row& r, bool) { return r.lun.kind; }},
    {{"DEVICE", "the LUN's name (attrib/lun_name)", SortKey::Device}, false,
     [](const Row& r, bool) { return r.lun.device; }},
    {{"UUID", "the LUN's UUID (attrib/uuid)", SortKey::Uuid}, false, [](const Row& r, bool) { return r.lun.uuid; }},
    {{"READ B/s", "bytes read per second between the last two samples", SortKey::Read}, true,
     [](const Row& r, bool raw) { return Rate(r, r.readBytesPerSec, true, raw); }},
    {{"WRITE B/s", "bytes written per second between the last two samples", SortKey::Write}, true,
     [](const Row& r, bool raw) { return Rate(r, r.writeBytesPerSec, true, raw); }},
    {{"RD IO/s", "read commands per second between the last two samples", SortKey::ReadIops}, true,
     [](const Row& r, bool raw) { return Rate(r, r.readIops, false, raw); }},
    {{"WR IO/s", "write commands per second between the last two samples", SortKey::WriteIops}, true,
     [](const Row& r, bool raw) { return Rate(r, r.writeIops, false, raw); }},
    {{"CORE-RD B/s", "read throughput as the target core computes it", SortKey::CoreRead}, true,
     [](const Row& r, bool raw) { return Bytes(static_cast<double>(r.lun.coreReadThroughput), raw); }},
    {{"CORE-WR B/s", "write throughput as the target core computes it", SortKey::CoreWrite}, true,
     [](const Row& r, bool raw) { return Bytes(static_cast<double>(r.lun.coreWriteThroughput), raw); }},
    {{"CORE IO/s", "I/O operations per second as the target core computes them", SortKey::CoreIops}, true,
     [](const Row& r, bool) { return HumanCount(static_cast<double>(r.lun.coreIops)); }},
    {{"RD-LAT ms", "average latency of a read command, in milliseconds", SortKey::ReadLat}, true,
     [](const Row& r, bool) { return Ms(r.lun.readLatency); }},
    {{"WR-LAT ms", "average latency of a write command, in milliseconds", SortKey::WriteLat}, true,
     [](const Row& r, bool) { return Ms(r.lun.writeLatency); }},
    {{"Q/E/W cmds", "commands queued / executing / in write-back", SortKey::Queue}, true,
     [](const Row& r, bool) {
         return std::to_string(r.lun.queued) + "/" + std::to_string(r.lun.executing) + "/" +
                std::to_string(r.lun.writeback);
     }},
};
constexpr size_t kKind = 0, kDevice = 1, kUuid = 2, kFirstNumber = 3;
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
constexpr size_t kGap = 2;
constexpr size_t kNameLongest = 32, kNameShort = 12, kNameShortest = 8;

std::string Pad(const std::string& safe, size_t have, size_t want, bool right) {
    std::string pad(want > have ? want - have : 0, ' ');
    return right ? pad + safe : safe + pad;
}

}  // namespace

const std::vector<ColumnInfo>& Columns() {
    static const std::vector<ColumnInfo> infos = [] {
        std::vector<ColumnInfo> v;
        for (const Column& c : kColumns) v.push_back(c.info);
        return v;
    }();
    return infos;
}

RenderedTable RenderTable(const std::vector<Row>& rows, const TableLayout& layout) {
    std::vector<std::string> head;
    std::vector<std::vector<std::string>> cells(rows.size());
    std::vector<size_t> natural(kColumnCount);
    for (size_t c = 0; c < kColumnCount; ++c) {
        std::string h = kColumns[c].info.header;
        if (kColumns[c].info.key == layout.sort) {
            bool down = kColumns[c].numeric != layout.reverse;
            h += MarkText(down ? Mark::SortDown : Mark::SortUp);
        }
        natural[c] = DisplayWidth(h);
        head.push_back(std::move(h));
        for (size_t r = 0; r < rows.size(); ++r) {
            cells[r].push_back(kColumns[c].cell(rows[r], layout.rawBytes));
            natural[c] = std::max(natural[c], DisplayWidth(cells[r].back()));
        }
    }
    std::vector<bool> shown(kColumnCount, true);
    // A name takes no more than this unless the window has room to spare.
    const size_t wholeName = natural[kDevice];
    natural[kDevice] = std::min(natural[kDevice], kNameLongest);
    std::vector<size_t> width = natural;
    auto total = [&] {
        size_t sum = 0, n = 0;
        for (size_t c = 0; c < kColumnCount; ++c) {
            if (!shown[c]) continue;
            sum += width[c];
            ++n;
        }
        return sum + (n > 0 ? (n - 1) * kGap : 0);
    };
    auto shrinkName = [&](size_t floor) {
        size_t t = total();
        if (t <= layout.width) return;
        size_t least = std::min(natural[kDevice], std::max(floor, DisplayWidth(head[kDevice])));
        width[kDevice] = std::max(least, width[kDevice] - std::min(width[kDevice], t - layout.width));
    };
    // Display order: the columns shown, left to right.
    std::vector<size_t> order;
    RenderedTable out;
    for (size_t c = 0; c < kColumnCount; ++c) order.push_back(c);
    if (layout.width > 0) {
        if (total() > layout.width) shown[kUuid] = false;
        shrinkName(kNameShort);
        if (total() > layout.width) {
            shown[kKind] = false;
            width[kDevice] = natural[kDevice];
            shrinkName(kNameShortest);
        }
        if (!shown[kUuid]) {
            // Columns that do not fit are scrolled to, never cut: the
            // numbers, then the text columns the width left out.
            std::vector<size_t> scroll;
            for (size_t c = kFirstNumber; c < kColumnCount; ++c) scroll.push_back(c);
            if (!shown[kKind]) scroll.push_back(kKind);
            scroll.push_back(kUuid);
            for (size_t c : scroll) shown[c] = false;
            // Scrolled to the end, the last columns fill the row.
            size_t last = scroll.size() - 1;
            shown[scroll[last]] = true;
            while (last > 0) {
                shown[scroll[last - 1]] = true;
                if (total() > layout.width) {
                    shown[scroll[last - 1]] = false;
                    break;
                }
                --last;
            }
            for (size_t c : scroll) shown[c] = false;
            size_t first = std::min(layout.firstNumber, last);
            order.clear();
            for (size_t c = 0; c < kFirstNumber; ++c)
                if (shown[c]) order.push_back(c);
            size_t k = first;
            shown[scroll[k]] = true;
            order.push_back(scroll[k++]);
            for (; k < scroll.size(); ++k) {
                shown[scroll[k]] = true;
                if (total() > layout.width) {
                    shown[scroll[k]] = false;
                    break;
                }
                order.push_back(scroll[k]);
            }
            out.hiddenLeft = first;
            out.hiddenRight = scroll.size() - k;
        }
        // What room the row has left goes to the name.
        size_t used = total();
        if (used < layout.width) width[kDevice] = std::min(wholeName, width[kDevice] + layout.width - used);
    }
    auto line = [&](const std::vector<std::string>& raw) {
        std::string text;
        for (size_t i = 0; i < order.size(); ++i) {
            size_t c = order[i];
            if (i > 0) text += std::string(kGap, ' ');
            std::string safe = FitWidth(raw[c], width[c]);
            bool right = kColumns[c].numeric;
            // No trailing blanks after the last column.
            if (i + 1 == order.size() && !right) text += safe;
            else text += Pad(safe, SafeWidth(safe), width[c], right);
        }
        return text;
    };
    out.lines.push_back(line(head));
    for (const auto& r : cells) out.lines.push_back(line(r));
    return out;
}

std::vector<std::string> RenderColumns(const std::vector<std::vector<std::string>>& cells,
                                       const std::vector<bool>& rightAligned) {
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
            if (rightAligned[c] || c + 1 < line.size()) text += Pad(safe, w, width[c], rightAligned[c]);
            else text += safe;
        }
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace luntop
