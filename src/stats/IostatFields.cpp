#include "stats/IostatFields.h"

#include <cstring>
#include <limits>

namespace tarn {

const IostatField kIostatFields[kIostatFieldCount] = {
    {"ReadBytes", &_tag_io_stat_report_t::ReadBytes},
    {"WriteBytes", &_tag_io_stat_report_t::WriteBytes},
    {"TotalThroughput", &_tag_io_stat_report_t::TotalThroughput},
    {"ReadCmdCount", &_tag_io_stat_report_t::ReadCmdCount},
    {"WriteCmdCount", &_tag_io_stat_report_t::WriteCmdCount},
    {"TotalCmdCount", &_tag_io_stat_report_t::TotalCmdCount},
    {"TotalIOPS", &_tag_io_stat_report_t::TotalIOPS},
    {"TotalIOLatency", &_tag_io_stat_report_t::TotalIOLatency},
    {"RxAvgLatency", &_tag_io_stat_report_t::RxAvgLatency},
    {"TxAvgLatency", &_tag_io_stat_report_t::TxAvgLatency},
    {"ReadAvgLatency", &_tag_io_stat_report_t::ReadAvgLatency},
    {"WriteAvgLatency", &_tag_io_stat_report_t::WriteAvgLatency},
    {"ReadAvgCmdSize", &_tag_io_stat_report_t::ReadAvgCmdSize},
    {"WriteAvgCmdSize", &_tag_io_stat_report_t::WriteAvgCmdSize},
    {"QueueQUE", &_tag_io_stat_report_t::QueueQUE},
    {"QueueEXE", &_tag_io_stat_report_t::QueueEXE},
    {"QueueWBK", &_tag_io_stat_report_t::QueueWBK},
    {"ReadThroughput", &_tag_io_stat_report_t::ReadThroughput},
    {"WriteThroughput", &_tag_io_stat_report_t::WriteThroughput},
};

std::uint64_t LeadingDecimal(std::string_view text) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

void IostatFieldSink::Store(std::string_view member, std::string_view value) {
    for (std::size_t i = 0; i < kIostatFieldCount; ++i) {
        if (member == kIostatFields[i].member) {
            values_[i] = LeadingDecimal(value);
            return;
        }
    }
}

void IostatFieldSink::Apply(_tag_io_stat_report_t* report) const {
    for (std::size_t i = 0; i < kIostatFieldCount; ++i) report->*kIostatFields[i].word = values_[i];
}

}  // namespace tarn
