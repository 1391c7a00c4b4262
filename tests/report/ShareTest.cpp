// SPDX-License-Identifier: Apache-2.0
// The record array's shares, floor(part * total / divisor): the two-word
// arithmetic that 32-bit targets use must give what the 128-bit type gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Share.h"

namespace {

using tarn::Wide;
constexpr std::uint64_t kMax = UINT64_MAX;
constexpr std::uint64_t k32 = 1ull << 32, k63 = 1ull << 63;

TEST(ShareTest, KnownQuotients) {
    struct Row {
        std::uint64_t part, total;
        Wide divisor;
        std::uint64_t want;
    };
    const Row rows[] = {
        {5, 7, {0, 0}, 0},  // no divisor: no share
        {100, 800, {0, 400}, 200},
        {1, 10, {0, 3}, 3},
        {kMax, kMax, {0, kMax}, kMax},
        {kMax, kMax, {0, 1}, kMax},                         // past 64 bits: clamped
        {kMax, kMax, tarn::WideSum(kMax, kMax), k63 - 1},   // (2^64-1)/2
        {k63, 1000, tarn::WideSum(k63, k63), 500},          // the divisor needs 65 bits
        {kMax, kMax, {1, 0}, kMax - 1},                     // (2^64-1)^2 / 2^64
        {k32 + 1, k32 - 1, {0, 3}, 0x5555555555555555ull},  // 2^64-1 in all
        {kMax, 2, {0, 2}, kMax},
        {kMax, 3, {0, 2}, kMax},
        {kMax, 3, {0, 4}, 0xbfffffffffffffffull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.part << " * " << row.total << " / " << row.divisor.hi << ":"
                                        << row.divisor.lo);
        EXPECT_EQ(tarn::ShareWords(row.part, row.total, row.divisor), row.want);
        EXPECT_EQ(tarn::Share(row.part, row.total, row.divisor), row.want);
    }
}

TEST(ShareTest, WideProductHasEveryBit) {
    struct Row {
        std::uint64_t a, b;
        Wide want;
    };
    const Row rows[] = {
        {0, kMax, {0, 0}},
        {kMax, kMax, {kMax - 1, 1}},
        {k32, k32, {1, 0}},
        {k63, 2, {1, 0}},
        {0xffffffffull, 0xffffffffull, {0, 0xfffffffe00000001ull}},
        {0x123456789abcdef0ull, 0x0fedcba987654321ull, {0x0121fa00ad77d742ull, 0x2236d88fe5618cf0ull}},
    };
    for (const Row& row : rows) {
        const Wide got = tarn::WideProduct(row.a, row.b);
        EXPECT_EQ(got.hi, row.want.hi) << row.a << " * " << row.b;
        EXPECT_EQ(got.lo, row.want.lo) << row.a << " * " << row.b;
    }
}

#ifdef __SIZEOF_INT128__
TEST(ShareTest, WordsMatchTheNativeTypeOnEdgeValues) {
    std::vector<std::uint64_t> edges{0,
                                     1,
                                     2,
                                     3,
                                     7,
                                     1000,
                                     k32 - 1,
                                     k32,
                                     k32 + 1,
                                     k63 - 1,
                                     k63,
                                     k63 + 1,
                                     kMax - 1,
                                     kMax,
                                     0x5555555555555555,
                                     0xdeadbeefcafef00d};
    // A fixed pseudo-random sweep besides the edges (xorshift: the same
    // values every run).
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 24; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        edges.push_back(x >> (i % 4 * 16));
    }
    for (std::uint64_t part : edges)
        for (std::uint64_t total : edges)
            for (std::uint64_t a : edges)
                for (const Wide divisor : {Wide{0, a}, tarn::WideSum(a, part), tarn::WideSum(a, kMax)}) {
                    ASSERT_EQ(tarn::ShareWords(part, total, divisor), tarn::ShareNative(part, total, divisor))
                        << part << " * " << total << " / " << divisor.hi << ":" << divisor.lo;
                }
}
#endif

}  // namespace
