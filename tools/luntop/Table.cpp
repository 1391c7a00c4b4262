#include "Table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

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
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, const Lun*> earlier;
    for (const Lun& l : before) earlier.emplace(Key(l.kind, l.device, l.uuid), &l);
    std::vector<Row> rows;
    for (const Lun& l : now) {
        Row r;
        r.lun = l;
        auto it = earlier.find(Key(l.kind, l.device, l.uuid));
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
double RateKey(const Row& r, SortKey key) {
    if (!r.hasRates) return -1;
    switch (key) {
    case SortKey::Read: return r.readBytesPerSec;
    case SortKey::Write: return r.writeBytesPerSec;
    case SortKey::ReadIops: return r.readIops;
    case SortKey::WriteIops: return r.writeIops;
    default: return 0;
    }
}

}  // namespace

void SortRows(std::vector<Row>& rows, SortKey key) {
    auto by = [&](auto less) { std::stable_sort(rows.begin(), rows.end(), less); };
    switch (key) {
    case SortKey::Report: return;
    case SortKey::Kind: return by([](const Row& a, const Row& b) { return a.lun.kind < b.lun.kind; });
    case SortKey::Device: return by([](const Row& a, const Row& b) { return a.lun.device < b.lun.device; });
    case SortKey::Uuid: return by([](const Row& a, const Row& b) { return a.lun.uuid < b.lun.uuid; });
    case SortKey::ReadLat:
        return by([](const Row& a, const Row& b) { return a.lun.readLatency > b.lun.readLatency; });
    case SortKey::WriteLat:
        return by([](const Row& a, const Row& b) { return a.lun.writeLatency > b.lun.writeLatency; });
    case SortKey::Queue: return by([](const Row& a, const Row& b) { return a.lun.queued > b.lun.queued; });
    default:
        return by([key](const Row& a, const Row& b) { return RateKey(a, key) > RateKey(b, key); });
    }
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

std::vector<std::string> RenderColumns(const std::vector<std::vector<std::string>>& cells,
                                       const std::vector<bool>& rightAligned) {
    std::vector<size_t> width(rightAligned.size(), 0);
    for (const auto& line : cells)
        for (size_t c = 0; c < line.size() && c < width.size(); ++c) width[c] = std::max(width[c], line[c].size());
    std::vector<std::string> out;
    for (const auto& line : cells) {
        std::string text;
        for (size_t c = 0; c < line.size() && c < width.size(); ++c) {
            if (c > 0) text += "  ";
            std::string pad(width[c] - line[c].size(), ' ');
            text += rightAligned[c] ? pad + line[c] : line[c] + (c + 1 < line.size() ? pad : "");
        }
        out.push_back(std::move(text));
    }
    return out;
}

std::vector<std::string> RenderRows(const std::vector<Row>& rows) {
    auto num = [](uint64_t v) { return std::to_string(v); };
    auto rate = [](const Row& r, double v, bool bytes) -> std::string {
        if (!r.hasRates) return "-";
        if (bytes) return HumanBytes(v);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v);
        return buf;
    };
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"KIND", "DEVICE", "UUID", "READ/s", "WRITE/s", "CORE-RD", "CORE-WR", "R-IOPS", "W-IOPS",
                     "CORE-IOPS", "R-LAT", "W-LAT", "QUEUE"});
    for (const Row& r : rows) {
        const Lun& l = r.lun;
        cells.push_back({l.kind, l.device, l.uuid, rate(r, r.readBytesPerSec, true), rate(r, r.writeBytesPerSec, true),
                         num(l.coreReadThroughput), num(l.coreWriteThroughput), rate(r, r.readIops, false),
                         rate(r, r.writeIops, false), num(l.coreIops), num(l.readLatency), num(l.writeLatency),
                         num(l.queued) + "/" + num(l.executing) + "/" + num(l.writeback)});
    }
    static const std::vector<bool> kRight = {false, false, false, true, true, true, true,
                                             true,  true,  true,  true, true, true};
    return RenderColumns(cells, kRight);
}

}  // namespace luntop
