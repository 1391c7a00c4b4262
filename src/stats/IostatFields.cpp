// SPDX-License-Identifier: Apache-2.0
#include "stats/IostatFields.h"

#include <cstring>
#include <limits>

namespace tarn {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// The number of eight bytes that are all digits, the first the most
// significant; false when one is not a digit. Little-endian loads only.
bool EightDigits(const char* p, std::uint64_t* number) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    // High nibble 3 before and after adding 6: '0'..'9'. A carry out of a
    // byte comes only from one that fails itself.
    if (((w & (kOnes * 0xF0)) | (((w + kOnes * 0x06) & (kOnes * 0xF0)) >> 4)) != kOnes * 0x33) return false;
    w -= kOnes * '0';
    w = w * 10 + (w >> 8);  // pairs of digits
    *number = (((w & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
               (((w >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
              32;
    return true;
}
#endif

}  // namespace

std::uint64_t LeadingDecimal(std::string_view text) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Up to 19 digits cannot pass 2^64-1: only the digits after them are
    // checked.
    constexpr std::size_t kSafeDigits = 19;
    std::uint64_t value = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* const safeEnd = p + (text.size() < kSafeDigits ? text.size() : kSafeDigits);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Whole words of digits first: counters run to many digits.
    for (std::uint64_t eight = 0; safeEnd - p >= 8 && EightDigits(p, &eight); p += 8) value = value * 100000000 + eight;
#endif
    for (; p < safeEnd; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p - '0');
        if (digit > 9) return value;
        value = value * 10 + digit;
    }
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p - '0');
        if (digit > 9) break;
        if (value > kMax / 10 || (value == kMax / 10 && digit > kMax % 10)) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

// The counters by the length of their member names, so that a store
// compares its member with at most a few of them.
constexpr std::size_t kLongestMember = 32;
constexpr std::size_t kSameLength = 8;
struct ByLength {
    std::uint8_t count[kLongestMember + 1] = {};
    std::uint8_t index[kLongestMember + 1][kSameLength] = {};
};

constexpr ByLength IndexByLength() {
    ByLength table;
    for (std::size_t i = 0; i < layout::kCounterCount; ++i) {
        const std::size_t length = layout::kCounters[i].member.size();
        if (length > kLongestMember || table.count[length] == kSameLength) throw "counter index too small";
        table.index[length][table.count[length]++] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr ByLength kByLength = IndexByLength();

std::uint64_t Word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// a and b of the same length n.
bool SameText(const char* a, const char* b, std::size_t n) {
    // Names of 8 to 16 characters, as all counters' are, are two words:
    // the first eight characters and the last eight.
    if (n >= 8 && n <= 16) return Word(a) == Word(b) && Word(a + n - 8) == Word(b + n - 8);
    return std::memcmp(a, b, n) == 0;
}

}  // namespace

void IostatFieldSink::Store(std::string_view member, std::string_view value) {
    if (member.size() > kLongestMember) return;
    const std::uint8_t* candidates = kByLength.index[member.size()];
    for (std::size_t n = 0; n < kByLength.count[member.size()]; ++n) {
        const std::size_t i = candidates[n];
        if (SameText(member.data(), layout::kCounters[i].member.data(), member.size())) {
            values_[i] = LeadingDecimal(value);
            return;
        }
    }
}

void IostatFieldSink::Apply(_tag_io_stat_report_t* report) const {
    for (std::size_t i = 0; i < layout::kCounterCount; ++i) layout::SetWord(*report, layout::kCounters[i], values_[i]);
}

}  // namespace tarn
