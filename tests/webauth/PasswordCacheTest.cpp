// SPDX-License-Identifier: Apache-2.0
// The cache of verified credentials, and the timing of the check behind it.
#include <crypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "PasswordCache.h"
#include "WebConfig.h"

namespace exporter {
namespace {

// A bcrypt hash of `password`, by default at the lowest cost, so that the
// tests stay fast.
std::string Hash(const std::string& password, unsigned long cost = 4) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data{};
    const char* h = crypt_rn(password.c_str(), salt, &data, sizeof data);
    EXPECT_NE(h, nullptr);
    return h != nullptr ? h : "";
}

TEST(PasswordCacheTest, RemembersOnlySuccessesAgainstTheCurrentHash) {
    WebConfig cfg;
    cfg.users = {{"alice", Hash("secret")}, {"bob", Hash("other")}};
    PasswordCache cache;
    EXPECT_FALSE(cache.Known(cfg, "alice", "secret")) << "nothing verified yet";
    EXPECT_FALSE(cache.Verify(cfg, "alice", "wrong"));
    EXPECT_FALSE(cache.Known(cfg, "alice", "wrong")) << "a failure is not remembered";
    EXPECT_FALSE(cache.Verify(cfg, "nobody", "secret"));
    EXPECT_TRUE(cache.Verify(cfg, "alice", "secret"));
    EXPECT_TRUE(cache.Known(cfg, "alice", "secret"));
    // The pair, not its parts: another user with that password, or the
    // same bytes split elsewhere, is not known.
    EXPECT_FALSE(cache.Known(cfg, "bob", "secret"));
    EXPECT_FALSE(cache.Known(cfg, "alic", "esecret"));

    // A reload that gives alice a new hash, or drops her, voids the entry.
    WebConfig changed = cfg;
    changed.users["alice"] = Hash("secret");
    EXPECT_FALSE(cache.Known(changed, "alice", "secret"));
    WebConfig dropped = cfg;
    dropped.users.erase("alice");
    EXPECT_FALSE(cache.Known(dropped, "alice", "secret"));
    EXPECT_FALSE(cache.Verify(dropped, "alice", "secret"));
}

// Two users given one hash (one password, pasted twice): ("ab", "c")
// verified must not make ("a", "bc") known, though the bytes run the same.
TEST(PasswordCacheTest, TheKeyTellsWhereTheUserEnds) {
    WebConfig cfg;
    const std::string shared = Hash("c");
    cfg.users = {{"ab", shared}, {"a", shared}};
    PasswordCache cache;
    ASSERT_TRUE(cache.Verify(cfg, "ab", "c"));
    EXPECT_FALSE(cache.Known(cfg, "a", "bc"));
    EXPECT_FALSE(cache.Verify(cfg, "a", "bc"));
}

TEST(PasswordCacheTest, HoldsABoundedNumberOldestOut) {
    WebConfig cfg;
    const size_t n = PasswordCache::kEntries + 1;
    for (size_t i = 0; i < n; ++i) cfg.users["user" + std::to_string(i)] = Hash("pw" + std::to_string(i));
    PasswordCache cache;
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(cache.Verify(cfg, "user" + std::to_string(i), "pw" + std::to_string(i)));
    EXPECT_FALSE(cache.Known(cfg, "user0", "pw0")) << "the oldest went";
    EXPECT_TRUE(cache.Known(cfg, "user1", "pw1"));
    EXPECT_TRUE(cache.Known(cfg, "user" + std::to_string(n - 1), "pw" + std::to_string(n - 1)));
}

// An unknown user and a known one with a wrong password cost the same: the
// medians of 1,000 checks each, taken in turn, within 5%. Under valgrind,
// whose timing says nothing of the program's, a few checks for its memory
// checks alone.
TEST(PasswordCacheTest, UnknownUserAndWrongPasswordTakeTheSameTime) {
    const bool valgrind = std::getenv("TARN_UNDER_VALGRIND") != nullptr;
    const int runs = valgrind ? 20 : 1000;
    WebConfig cfg;
    cfg.users = {{"alice", Hash("secret")}};
    PasswordCache cache;
    ASSERT_TRUE(cache.Verify(cfg, "alice", "secret"));  // a cache with an entry in it
    using Clock = std::chrono::steady_clock;
    std::vector<double> unknown, wrong;
    for (int i = 0; i < runs; ++i) {
        for (bool known : {i % 2 == 0, i % 2 != 0}) {
            auto start = Clock::now();
            const bool ok = cache.Verify(cfg, known ? "alice" : "mallory", "guess" + std::to_string(i));
            const double t = std::chrono::duration<double>(Clock::now() - start).count();
            ASSERT_FALSE(ok);
            (known ? wrong : unknown).push_back(t);
        }
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double mu = median(unknown), mw = median(wrong);
    if (valgrind) return;
    EXPECT_NEAR(mu / mw, 1.0, 0.05) << "unknown user " << mu << " s, wrong password " << mw << " s";
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

TEST(PasswordCacheTest, TheCostliestHashIsTheOneOfTheHighestCost) {
    WebConfig cfg;
    EXPECT_EQ(CostliestHash(cfg), "");
    cfg.users = {{"a", Hash("x", 5)}, {"b", Hash("x", 11)}, {"c", Hash("x", 6)}};
    EXPECT_EQ(CostliestHash(cfg), cfg.users["b"]);
}

// Users at costs 04 and 12: a wrong password for either and an unknown
// user each take about as long as a check against the cost-12 hash. The
// difference to find is 256 times, so the bounds are wide: medians of a
// few checks taken in turn, between half and twice the cost-12 hash's own
// time, hold on a loaded two-core machine. Under valgrind, cost 06, and
// the memory checks alone.
TEST(PasswordCacheTest, EveryFailedCheckCostsAsMuchAsTheCostliestUsers) {
    const bool valgrind = std::getenv("TARN_UNDER_VALGRIND") != nullptr;
    const int runs = valgrind ? 1 : 5;
    WebConfig cfg;
    cfg.users = {{"cheap", Hash("cheap-secret", 4)}, {"dear", Hash("dear-secret", valgrind ? 6 : 12)}};
    TimeFailedChecks(cfg);
    ASSERT_GT(cfg.failedCheck.count(), 0);
    PasswordCache cache;
    using Clock = std::chrono::steady_clock;
    auto timed = [](auto&& f) {
        const auto start = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> own, unknown, wrongCheap, wrongDear;
    for (int i = 0; i < runs; ++i) {
        const std::string guess = "guess" + std::to_string(i);
        own.push_back(timed([&] { EXPECT_TRUE(CheckPassword(cfg.users["dear"], "dear-secret")); }));
        unknown.push_back(timed([&] { EXPECT_FALSE(cache.Verify(cfg, "mallory", guess)); }));
        wrongCheap.push_back(timed([&] { EXPECT_FALSE(cache.Verify(cfg, "cheap", guess)); }));
        wrongDear.push_back(timed([&] { EXPECT_FALSE(cache.Verify(cfg, "dear", guess)); }));
    }
    // A right password is not held back.
    EXPECT_TRUE(cache.Verify(cfg, "cheap", "cheap-secret"));
    if (valgrind) return;
    const double base = Median(own);
    for (const auto& [name, times] : {std::pair<const char*, const std::vector<double>&>{"unknown user", unknown},
                                      {"wrong password, cost 04", wrongCheap},
                                      {"wrong password, cost 12", wrongDear}}) {
        const double m = Median(times);
        EXPECT_GT(m, base / 2) << name << ": " << m << " s, the cost-12 hash " << base << " s";
        EXPECT_LT(m, base * 2) << name << ": " << m << " s, the cost-12 hash " << base << " s";
    }
}

}  // namespace
}  // namespace exporter
