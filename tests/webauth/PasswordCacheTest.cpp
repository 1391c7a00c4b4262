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

// A bcrypt hash of `password` at the lowest cost, so that the tests stay fast.
std::string Hash(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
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

}  // namespace
}  // namespace exporter
