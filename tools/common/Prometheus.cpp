#include "Prometheus.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Units.h"
#include "common/Layout.h"
#include "Utf8.h"

namespace tarntools {
namespace {

static_assert(kLatencyUnitsPerSecond == 1000000, "latencies go out through Millionths()");

// One family per counter of the library's catalogue, in its order, with
// its name, type and help. Latencies are read in the target core's latency
// unit (Units.h) and go out in seconds, Prometheus's base unit;
// throughputs and command sizes are read as bytes.
using tarn::layout::kCounters;
using tarn::layout::Unit;

// The report's counters are decimal text; anything else counts as 0.
uint64_t Number(const Json::Value& entry, std::string_view member) {
    const Json::Value* v = entry.find(member.data(), member.data() + member.size());
    if (v == nullptr || !v->isString()) return 0;
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!v->getString(&begin, &end) || begin == end) return 0;
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(begin, end, n);
    return ec == std::errc() && ptr == end ? n : 0;
}

void AppendNumber(std::string& out, uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

std::string Text(const Json::Value& entry, const char* member) {
    const Json::Value* v = entry.find(member, member + std::char_traits<char>::length(member));
    return v != nullptr && v->isString() ? v->asString() : std::string();
}

}  // namespace

std::string EscapeLabel(const std::string& value) {
    std::string valid = ValidUtf8(value);
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string Millionths(uint64_t micros) {
    std::string out;
    AppendNumber(out, micros / 1000000);
    std::string frac = std::to_string(micros % 1000000);
    out += '.';
    out.append(6 - frac.size(), '0');
    out += frac;
    return out;
}

void AppendSample(std::string& out, const char* name, const char* type, const char* help,
                  const std::string& value, const std::string& labels) {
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

void AppendLunFamilies(const Json::Value& report, std::string& out) {
    std::vector<std::string> labels;
    std::vector<const Json::Value*> entries;
    if (report.isArray()) {
        std::unordered_map<std::string, unsigned> seen;
        for (const Json::Value& e : report) {
            if (!e.isObject()) continue;
            entries.push_back(&e);
            std::string set = "{device=\"" + EscapeLabel(Text(e, "device")) + "\",uuid=\"" +
                              EscapeLabel(Text(e, "uuid")) + "\",type=\"" + EscapeLabel(Text(e, "type")) + "\"";
            unsigned& before = seen[set];
            if (before > 0) set += ",duplicate=\"" + std::to_string(before) + "\"";
            ++before;
            labels.push_back(set + "}");
        }
    }
    AppendSample(out, "tarniscsitop_luns", "gauge", "LUNs in the report.", std::to_string(entries.size()));
    if (entries.empty()) return;
    // One allocation for the whole text: it runs to megabytes at thousands of LUNs.
    size_t labelBytes = 0;
    for (const std::string& l : labels) labelBytes += l.size();
    out.reserve(out.size() + std::size(kCounters) * (labelBytes + 80 * entries.size() + 160));
    for (const tarn::layout::Counter& m : kCounters) {
        out += "# HELP ";
        out += m.metric;
        out += ' ';
        out += m.help;
        out += "\n# TYPE ";
        out += m.metric;
        out += ' ';
        out += m.metricType;
        out += '\n';
        for (size_t i = 0; i < entries.size(); ++i) {
            out += m.metric;
            out += labels[i];
            out += ' ';
            uint64_t v = Number(*entries[i], m.member);
            if (m.unit == Unit::Count) AppendNumber(out, v);
            else out += Millionths(v);
            out += '\n';
        }
    }
}

std::string PrometheusText(const Json::Value& report) {
    std::string out;
    AppendLunFamilies(report, out);
    return out;
}

}  // namespace tarntools
