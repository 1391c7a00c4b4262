// SPDX-License-Identifier: Apache-2.0
#include "Prometheus.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Report.h"
#include "SideBySide.h"
#include "Units.h"
#include "Utf8.h"
#include "internal/Layout.h"

namespace tarntools {
namespace {

static_assert(kLatencyUnitsPerSecond == 1000000, "latencies go out through AppendMillionths()");

// One family per counter of the library's catalogue, in its order, with
// its name, type and help. Latencies are read in the target core's latency
// unit (Units.h) and go out in seconds, Prometheus's base unit;
// throughputs and command sizes are read as bytes.
using tarn::layout::kCounters;
using tarn::layout::Unit;

void AppendNumber(std::string& out, uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void AppendMillionths(std::string& out, uint64_t v) {
    AppendNumber(out, v / 1000000);
    char frac[8] = {'.', '0', '0', '0', '0', '0', '0', '0'};
    uint64_t rest = v % 1000000;
    for (int i = 6; i >= 1; --i, rest /= 10) frac[i] = static_cast<char>('0' + rest % 10);
    out.append(frac, 7);
}

constexpr size_t kMetricCount = tarn::layout::kCounterCount;

// The families that can be left out, by their counter's member.
constexpr std::pair<std::string_view, unsigned> kFamilyGroups[] = {
    {"ReadThroughput", kThroughputFamilies},  {"WriteThroughput", kThroughputFamilies},
    {"TotalThroughput", kThroughputFamilies}, {"TotalIOPS", kIopsFamilies},
    {"ReadAvgCmdSize", kCommandSizeFamilies}, {"WriteAvgCmdSize", kCommandSizeFamilies},
    {"RxAvgLatency", kRxTxLatencyFamilies},   {"TxAvgLatency", kRxTxLatencyFamilies},
};

constexpr bool EveryGroupedMemberACounter() {
    for (const auto& grouped : kFamilyGroups) {
        bool found = false;
        for (const tarn::layout::Counter& c : kCounters) found = found || c.member == grouped.first;
        if (!found) return false;
    }
    return true;
}
static_assert(EveryGroupedMemberACounter(), "a group names a counter the catalogue does not have");

// Each entry's counters, read in one pass over its members: a lookup per
// counter and LUN would cost more than writing the text.
void ReadCounters(const Json::Value& entry, const std::unordered_map<std::string_view, size_t>& index,
                  uint64_t* values) {
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        auto found = index.find(std::string_view(name, static_cast<size_t>(end - name)));
        if (found != index.end()) values[found->second] = CounterNumber(*it);
    }
}

void AppendFamily(const tarn::layout::Counter& metric, size_t m, const std::vector<std::string>& labels,
                  size_t labelBytes, const std::vector<uint64_t>& values, std::string& out) {
    const size_t nameLen = std::char_traits<char>::length(metric.metric);
    out.reserve(labelBytes + (nameLen + 24) * labels.size() + 256);
    out += "# HELP ";
    out.append(metric.metric, nameLen);
    out += ' ';
    out += metric.help;
    out += "\n# TYPE ";
    out.append(metric.metric, nameLen);
    out += ' ';
    out += metric.metricType;
    out += '\n';
    for (size_t i = 0; i < labels.size(); ++i) {
        out.append(metric.metric, nameLen);
        out += labels[i];
        out += ' ';
        uint64_t v = values[i * kMetricCount + m];
        if (metric.unit == Unit::Count)
            AppendNumber(out, v);
        else
            AppendMillionths(out, v);
        out += '\n';
    }
}

std::string Text(const Json::Value& entry, const char* member) {
    const Json::Value* v = entry.find(member, member + std::char_traits<char>::length(member));
    return v != nullptr && v->isString() ? v->asString() : std::string();
}

}  // namespace

unsigned FamilyGroupOf(std::string_view member) {
    for (const auto& [name, group] : kFamilyGroups)
        if (name == member) return group;
    return 0;
}

std::string EscapeLabel(const std::string& value) {
    // Control characters come as the text \xHH, whose backslash is then
    // escaped like any other: no terminal or page showing the label is
    // driven by it.
    std::string shown = PrintableUtf8(value);
    std::string out;
    out.reserve(shown.size());
    for (char c : shown) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void AppendSample(std::string& out, const char* name, const char* type, const char* help, const std::string& value,
                  const std::string& labels) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
    out += name;
    out += labels;
    out += ' ';
    out += value;
    out += '\n';
}

void AppendScrapeSuccess(std::string& out, bool success) {
    AppendSample(out, "tarniscsitop_scrape_success", "gauge",
                 "1 if the plug-in's report of this scrape succeeded, 0 if it failed.", success ? "1" : "0");
}

namespace {

// Thousands of LUNs make megabytes of text: the LUNs' labels and counters,
// then the families, are worked on side by side then.
size_t Workers(size_t luns) { return luns < 512 ? 1 : SideBySideThreads(); }

}  // namespace

void AppendLunFamilies(const Json::Value& report, std::string& out, unsigned omitted) {
    std::vector<const Json::Value*> entries;  // every LUN, read or not
    if (report.isArray()) {
        for (const Json::Value& e : report)
            if (e.isObject()) entries.push_back(&e);
    }
    AppendSample(out, "tarniscsitop_luns", "gauge", "LUNs monitored, read or not.", std::to_string(entries.size()));
    if (entries.empty()) return;
    const size_t workers = Workers(entries.size());

    std::vector<std::string> labels(entries.size());
    std::vector<char> failed(entries.size(), 0);
    std::vector<uint64_t> values(entries.size() * kMetricCount, 0);
    std::unordered_map<std::string_view, size_t> index;
    for (size_t m = 0; m < kMetricCount; ++m) index.emplace(kCounters[m].member, m);
    bool named = false;  // the report names each LUN's backstore and directory
    for (const Json::Value* e : entries) named = named || e->isMember("backstore");
    SideBySide(workers, [&](size_t first, size_t step) {
        for (size_t i = first; i < entries.size(); i += step) {
            const Json::Value& e = *entries[i];
            std::string& set = labels[i];
            set = "{device=\"";
            set += EscapeLabel(Text(e, "device"));
            set += "\",uuid=\"";
            set += EscapeLabel(Text(e, "uuid"));
            set += "\",type=\"";
            set += EscapeLabel(Text(e, "type"));
            set += '"';
            if (named) {
                set += ",backstore=\"";
                set += EscapeLabel(Text(e, "backstore"));
                set += "\",lun=\"";
                set += EscapeLabel(Text(e, "lun"));
                set += '"';
            }
            failed[i] = e.isMember("failed") ? 1 : 0;
            ReadCounters(e, index, &values[i * kMetricCount]);
        }
    });
    if (!named) {
        // A plug-in's report does not name the directories: LUNs that
        // share all labels are told apart by their place in report order.
        std::unordered_map<std::string_view, unsigned> seen;
        std::vector<unsigned> repeat(entries.size(), 0);
        for (size_t i = 0; i < entries.size(); ++i) repeat[i] = seen[labels[i]]++;
        for (size_t i = 0; i < entries.size(); ++i)
            if (repeat[i] > 0) labels[i] += ",duplicate=\"" + std::to_string(repeat[i]) + "\"";
    }
    size_t failures = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        labels[i] += '}';
        failures += static_cast<size_t>(failed[i]);
    }
    AppendSample(out, "tarniscsitop_luns_failed", "gauge", "LUNs that could not be read.", std::to_string(failures));
    out +=
        "# HELP tarniscsitop_lun_read_success 1 if the LUN's files could be read, 0 if not.\n"
        "# TYPE tarniscsitop_lun_read_success gauge\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        out += "tarniscsitop_lun_read_success";
        out += labels[i];
        out += failed[i] != 0 ? " 0\n" : " 1\n";
    }

    // The counters of the LUNs that were read: of the others nothing is known.
    std::vector<std::string> readLabels;
    std::vector<uint64_t> readValues;
    const std::vector<std::string>* shownLabels = &labels;
    const std::vector<uint64_t>* shownValues = &values;
    if (failures > 0) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (failed[i] != 0) continue;
            readLabels.push_back(labels[i]);
            readValues.insert(readValues.end(), values.begin() + static_cast<std::ptrdiff_t>(i * kMetricCount),
                              values.begin() + static_cast<std::ptrdiff_t>((i + 1) * kMetricCount));
        }
        shownLabels = &readLabels;
        shownValues = &readValues;
    }
    size_t labelBytes = 0;
    for (const std::string& l : *shownLabels) labelBytes += l.size();

    std::string families[kMetricCount];
    SideBySide(workers, [&](size_t first, size_t step) {
        for (size_t m = first; m < kMetricCount; m += step)
            if ((FamilyGroupOf(kCounters[m].member) & omitted) == 0)
                AppendFamily(kCounters[m], m, *shownLabels, labelBytes, *shownValues, families[m]);
    });
    size_t total = out.size();
    for (const std::string& f : families) total += f.size();
    out.reserve(total);
    for (const std::string& f : families) out += f;
}

std::string PrometheusText(const Json::Value& report) {
    std::string out;
    AppendLunFamilies(report, out);
    return out;
}

}  // namespace tarntools
