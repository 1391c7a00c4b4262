// SPDX-License-Identifier: Apache-2.0
// floor(part * total / divisor) for the record array's read and write
// shares, exact for any 64-bit counters. Byte counters of a busy LUN times a
// throughput overflow 64 bits long before the quotient does, and the
// divisor (read plus write bytes) can need 65 bits. Where the compiler has
// a 128-bit type the wide case uses it; elsewhere (32-bit targets) a
// two-word product and a long division give the same result.
#ifndef TARN_REPORT_SHARE_H
#define TARN_REPORT_SHARE_H

#include <cstdint>

namespace tarn {

// An unsigned 128-bit value as two words.
struct Wide {
    std::uint64_t hi;
    std::uint64_t lo;
};

inline Wide WideSum(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t lo = a + b;
    return {lo < a ? 1u : 0u, lo};
}

inline Wide WideProduct(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t mask = 0xffffffffu;
    const std::uint64_t aLo = a & mask, aHi = a >> 32, bLo = b & mask, bHi = b >> 32;
    const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    // The middle column: none of the three terms, nor their sum, passes 2^64.
    const std::uint64_t middle = (ll >> 32) + (lh & mask) + (hl & mask);
    return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & mask)};
}

// floor(n / d) for d != 0, clamped to UINT64_MAX: restoring division, one
// bit at a time. Only counters past 64 bits get here, so speed is no aim.
inline std::uint64_t WideQuotient(Wide n, Wide d) {
    Wide r{0, 0}, q{0, 0};
    for (int bit = 127; bit >= 0; --bit) {
        // r < d <= 2^65 before the shift, so r never loses a bit.
        r.hi = (r.hi << 1) | (r.lo >> 63);
        r.lo = (r.lo << 1) | ((bit >= 64 ? n.hi >> (bit - 64) : n.lo >> bit) & 1u);
        if (r.hi > d.hi || (r.hi == d.hi && r.lo >= d.lo)) {
            r.hi = r.hi - d.hi - (r.lo < d.lo ? 1u : 0u);
            r.lo -= d.lo;
            if (bit >= 64)
                q.hi |= std::uint64_t{1} << (bit - 64);
            else
                q.lo |= std::uint64_t{1} << bit;
        }
    }
    return q.hi != 0 ? UINT64_MAX : q.lo;
}

// The share through two-word arithmetic, on every target.
inline std::uint64_t ShareWords(std::uint64_t part, std::uint64_t total, Wide divisor) {
    if (divisor.hi == 0 && divisor.lo == 0) return 0;
    std::uint64_t product = 0;
    if (!__builtin_mul_overflow(part, total, &product) && divisor.hi == 0) return product / divisor.lo;
    return WideQuotient(WideProduct(part, total), divisor);
}

#ifdef __SIZEOF_INT128__
// The share through the compiler's 128-bit type.
inline std::uint64_t ShareNative(std::uint64_t part, std::uint64_t total, Wide divisor) {
    const unsigned __int128 d = static_cast<unsigned __int128>(divisor.hi) << 64 | divisor.lo;
    if (d == 0) return 0;
    std::uint64_t product = 0;
    // Most counters are small enough for the machine's own division.
    if (!__builtin_mul_overflow(part, total, &product) && divisor.hi == 0) return product / divisor.lo;
    const unsigned __int128 quotient = static_cast<unsigned __int128>(part) * total / d;
    return quotient > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(quotient);
}
#endif

inline std::uint64_t Share(std::uint64_t part, std::uint64_t total, Wide divisor) {
#ifdef __SIZEOF_INT128__
    return ShareNative(part, total, divisor);
#else
    return ShareWords(part, total, divisor);
#endif
}

}  // namespace tarn

#endif
