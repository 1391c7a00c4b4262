#include "Prometheus.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "Units.h"
#include "Utf8.h"

namespace tarntools {
namespace {

enum class Scale { None, Latency };

static_assert(kLatencyUnitsPerSecond == 1000000, "latencies go out through Millionths()");

struct Metric {
    const char* name;
    const char* type;
    const char* member;
    Scale scale;
    const char* help;
};

// Latencies are read in the target core's latency unit (Units.h) and go
// out in seconds, Prometheus's base unit; throughputs and command sizes are
// read as bytes.
constexpr Metric kMetrics[] = {
    {"tarniscsitop_lun_read_bytes_total", "counter", "ReadBytes", Scale::None, "Bytes read from the LUN."},
    {"tarniscsitop_lun_written_bytes_total", "counter", "WriteBytes", Scale::None, "Bytes written to the LUN."},
    {"tarniscsitop_lun_read_commands_total", "counter", "ReadCmdCount", Scale::None, "Read commands completed."},
    {"tarniscsitop_lun_write_commands_total", "counter", "WriteCmdCount", Scale::None,
     "Write commands completed."},
    {"tarniscsitop_lun_commands_total", "counter", "TotalCmdCount", Scale::None, "Commands of all kinds."},
    {"tarniscsitop_lun_read_throughput_bytes_per_second", "gauge", "ReadThroughput", Scale::None,
     "Read throughput as the target core computes it."},
    {"tarniscsitop_lun_write_throughput_bytes_per_second", "gauge", "WriteThroughput", Scale::None,
     "Write throughput as the target core computes it."},
    {"tarniscsitop_lun_throughput_bytes_per_second", "gauge", "TotalThroughput", Scale::None,
     "Throughput over all commands as the target core computes it."},
    {"tarniscsitop_lun_io_operations_per_second", "gauge", "TotalIOPS", Scale::None,
     "I/O operations per second as the target core computes them."},
    {"tarniscsitop_lun_io_latency_seconds", "gauge", "TotalIOLatency", Scale::Latency,
     "I/O latency over all commands."},
    {"tarniscsitop_lun_read_latency_seconds", "gauge", "ReadAvgLatency", Scale::Latency,
     "Average latency of a read command."},
    {"tarniscsitop_lun_write_latency_seconds", "gauge", "WriteAvgLatency", Scale::Latency,
     "Average latency of a write command."},
    {"tarniscsitop_lun_receive_latency_seconds", "gauge", "RxAvgLatency", Scale::Latency,
     "Average receive latency."},
    {"tarniscsitop_lun_transmit_latency_seconds", "gauge", "TxAvgLatency", Scale::Latency,
     "Average transmit latency."},
    {"tarniscsitop_lun_read_command_size_bytes", "gauge", "ReadAvgCmdSize", Scale::None,
     "Average size of a read command."},
    {"tarniscsitop_lun_write_command_size_bytes", "gauge", "WriteAvgCmdSize", Scale::None,
     "Average size of a write command."},
    {"tarniscsitop_lun_queued_commands", "gauge", "QueueQUE", Scale::None, "Commands queued."},
    {"tarniscsitop_lun_executing_commands", "gauge", "QueueEXE", Scale::None, "Commands executing."},
    {"tarniscsitop_lun_writeback_commands", "gauge", "QueueWBK", Scale::None, "Commands in write-back."},
};

// The report's counters are decimal text; anything else counts as 0.
uint64_t Number(const Json::Value& entry, const char* member) {
    const Json::Value* v = entry.find(member, member + std::char_traits<char>::length(member));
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
    out.reserve(out.size() + std::size(kMetrics) * (labelBytes + 80 * entries.size() + 160));
    for (const Metric& m : kMetrics) {
        out += "# HELP ";
        out += m.name;
        out += ' ';
        out += m.help;
        out += "\n# TYPE ";
        out += m.name;
        out += ' ';
        out += m.type;
        out += '\n';
        for (size_t i = 0; i < entries.size(); ++i) {
            out += m.name;
            out += labels[i];
            out += ' ';
            uint64_t v = Number(*entries[i], m.member);
            if (m.scale == Scale::None) AppendNumber(out, v);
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
