// SPDX-License-Identifier: Apache-2.0
// The library keeps nothing between calls, so calls from many threads at
// once must each give what one call alone gives. Run under ThreadSanitizer
// in CI as well.
#include <gtest/gtest.h>
#include <json/value.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TestbedTest.h"
#include "Trees.h"

namespace {

using hardening::CallStructs;
using hardening::StructsResult;

struct Scene {
    const char* name;
    int version;
    bool brokenUuid;  // a LUN of iblock_0 without attrib/uuid: both calls fail
};
std::ostream& operator<<(std::ostream& os, const Scene& row) { return os << row.name; }

class Concurrency : public testbed::TestbedTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(Concurrency, EightThreadsGiveTheSingleThreadedResult) {
    const Scene& scene = GetParam();
    hardening::MixedTree(tree, scene.version);
    if (scene.brokenUuid) {
        testbed::LunDir lun = hardening::AddLun(tree, "iblock_0", "LUN_c", 99);
        ASSERT_EQ(0, unlink((lun.RealPath() + "/attrib/uuid").c_str()));
    }

    Json::Value expectedJson;
    const int expectedJsonResult = TARNiSCSITOP::GetTarniscsitopInfo(expectedJson);
    const StructsResult expected = CallStructs();
    std::vector<std::string> linesOfOneRound = LogTexts();
    // The scene must do real work, or equality below proves nothing.
    ASSERT_GE(expectedJson.size(), 6u);
    if (scene.brokenUuid) {
        EXPECT_EQ(0, expectedJsonResult);
        EXPECT_EQ(-1, expected.count);
        ASSERT_FALSE(linesOfOneRound.empty());
    } else {
        EXPECT_EQ(1, expectedJsonResult);
        EXPECT_EQ(8, expected.count);
        EXPECT_TRUE(linesOfOneRound.empty());
    }

    constexpr int kThreads = 8;
    const int rounds = hardening::Scaled(40, 3);
    std::atomic<int> waiting{kThreads};
    std::atomic<int> mismatches{0};
    std::mutex firstMutex;
    std::string first;
    auto note = [&](const std::string& what) {
        if (mismatches.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> lock(firstMutex);
            first = what;
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Start together, so that the calls really overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                // Alternate the order so that both entry points overlap each other.
                for (int k = 0; k < 2; ++k) {
                    if ((k + t + i) % 2 == 0) {
                        Json::Value json;
                        int result = TARNiSCSITOP::GetTarniscsitopInfo(json);
                        if (result != expectedJsonResult || !(json == expectedJson))
                            note("JSON report differs in thread " + std::to_string(t));
                    } else {
                        StructsResult got = CallStructs();
                        if (got.count != expected.count || got.null != expected.null ||
                            !hardening::SameRecords(got.records, expected.records))
                            note("record array differs in thread " + std::to_string(t));
                    }
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, mismatches.load()) << first;

    // Every call logged its own complete set of lines; none was torn or lost.
    std::vector<std::string> got = LogTexts();
    std::vector<std::string> want;
    for (int i = 0; i < kThreads * rounds; ++i) want.insert(want.end(), linesOfOneRound.begin(), linesOfOneRound.end());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Concurrency,
                         ::testing::Values(Scene{"IostatFiles", 4, false}, Scene{"TextLogs", 3, false},
                                           Scene{"FailingLun", 3, true}),
                         [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

}  // namespace
