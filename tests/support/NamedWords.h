// SPDX-License-Identifier: Apache-2.0
// The tests' own list of the record's 19 named words, written from the
// record's documented layout (member name and byte offset), so that no
// expected value comes from the library's tables; and their own reading of
// a counter's text.
#ifndef TARN_SUPPORT_NAMEDWORDS_H
#define TARN_SUPPORT_NAMEDWORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tarniscsitop.h"

namespace oracle {

struct NamedWord {
    const char* member;  // the text log's key and the JSON member
    std::size_t offset;  // in the 448-byte record
};

// In the order the text log's fields are set.
inline constexpr NamedWord kNamedWords[] = {
    {"ReadBytes", 32},      {"WriteBytes", 96},       {"TotalThroughput", 248}, {"ReadCmdCount", 24},
    {"WriteCmdCount", 88},  {"TotalCmdCount", 200},   {"TotalIOPS", 256},       {"TotalIOLatency", 208},
    {"RxAvgLatency", 312},  {"TxAvgLatency", 368},    {"ReadAvgLatency", 64},   {"WriteAvgLatency", 128},
    {"ReadAvgCmdSize", 56}, {"WriteAvgCmdSize", 120}, {"QueueQUE", 0},          {"QueueEXE", 8},
    {"QueueWBK", 16},       {"ReadThroughput", 48},   {"WriteThroughput", 112},
};
static_assert(sizeof kNamedWords / sizeof *kNamedWords == 19, "19 named words");

inline std::uint64_t Get(const _tag_io_stat_report_t& r, const NamedWord& w) {
    std::uint64_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&r) + w.offset, sizeof v);
    return v;
}

inline void Set(_tag_io_stat_report_t& r, const NamedWord& w, std::uint64_t v) {
    std::memcpy(reinterpret_cast<unsigned char*>(&r) + w.offset, &v, sizeof v);
}

// A counter's text as a number: its leading digits, 2^64-1 when they name
// a larger number, 0 without any. Compared as text, not by arithmetic.
inline std::uint64_t LeadingDigits(const std::string& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    std::string digits = text.substr(0, n);
    digits.erase(0, digits.find_first_not_of('0'));
    static const std::string kMax = "18446744073709551615";
    if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) return UINT64_MAX;
    return digits.empty() ? 0 : std::stoull(digits);
}

}  // namespace oracle

#endif
