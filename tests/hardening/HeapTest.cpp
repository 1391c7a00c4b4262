// SPDX-License-Identifier: Apache-2.0
// A host calls the library every few seconds for years: a call that keeps
// even one allocation would grow it without bound.
#include <gtest/gtest.h>
#include <json/value.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <vector>

#include "TestbedTest.h"
#include "Trees.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_HEAP_FROM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARN_HEAP_FROM_ASAN 1
#endif

#ifdef TARN_HEAP_FROM_ASAN
// From the ASan runtime (sanitizer/allocator_interface.h, which gcc lacks).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

#ifdef TARN_HEAP_FROM_ASAN
size_t HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
size_t HeapInUse() { return mallinfo2().uordblks; }
#endif

// valgrind brings its own allocator, which glibc's statistics do not see;
// its leak checker covers that run, and the calls still run there.
bool HeapIsMeasurable() {
    size_t before = HeapInUse();
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i) blocks.push_back(std::malloc(4096));
    size_t during = HeapInUse();
    for (void* b : blocks) std::free(b);
    return during >= before + 16 * 4096;
}

struct Loop {
    const char* name;
    int version;
    bool failing;  // the last LUN lacks attrib/lun_name: both calls fail
};
std::ostream& operator<<(std::ostream& os, const Loop& row) { return os << row.name; }

class HeapUse : public testbed::TestbedTest, public ::testing::WithParamInterface<Loop> {};

TEST_P(HeapUse, TenThousandCallsEndWhereTheyStarted) {
    const bool measurable = HeapIsMeasurable();
    const Loop& loop = GetParam();
    tree.SetVersion(loop.version);
    hardening::AddLun(tree, "fileio_0", "LUN_a", 1);
    hardening::AddLun(tree, "iblock_0", "LUN_b", 2).Skip("1\n");
    testbed::LunDir last = hardening::AddLun(tree, "iblock_0", "LUN_c", 3);
    if (loop.failing) {
        ASSERT_EQ(0, unlink((last.RealPath() + "/attrib/lun_name").c_str()));
    }

    const int expectJson = loop.failing ? 0 : 1;
    const Json::ArrayIndex expectEntries = loop.failing ? 1 : 2;
    const int expectCount = loop.failing ? -1 : 2;
    auto callJson = [&] {
        Json::Value luns;
        bool ok = TARNiSCSITOP::GetTarniscsitopInfo(luns) == expectJson && luns.size() == expectEntries;
        // Captured lines are the test bed's memory, not the library's.
        return ok && testbed::TakeLogs().size() == (loop.failing ? 3u : 0u);
    };
    auto callStructs = [&] {
        int count = 0;
        _tag_LunIostatInfo* block = GetTarniscsitopInfoStructs(&count);
        bool ok = count == expectCount && (block == nullptr) == loop.failing;
        std::free(block);
        return ok && testbed::TakeLogs().size() == (loop.failing ? 4u : 0u);
    };

    const int calls = hardening::Scaled(10000, 200);
    for (const auto& call : {std::function<bool()>(callJson), std::function<bool()>(callStructs)}) {
        // Lazy one-time allocations (stdio, syslog, locale) come first.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(call());
        const size_t before = HeapInUse();
        int wrong = 0;
        for (int i = 0; i < calls; ++i) wrong += call() ? 0 : 1;
        const size_t after = HeapInUse();
        EXPECT_EQ(0, wrong);
        // Less than one byte per call: a kept allocation costs 32 at least.
        if (measurable) {
            EXPECT_LT(after, before + static_cast<size_t>(calls)) << "before " << before << ", after " << after;
        }
    }
    if (!measurable) GTEST_SKIP() << "heap use not measurable with this allocator; calls ran and were checked";
}

INSTANTIATE_TEST_SUITE_P(Sources, HeapUse,
                         ::testing::Values(Loop{"Iostat", 4, false}, Loop{"TextLog", 3, false},
                                           Loop{"FailingCalls", 3, true}),
                         [](const ::testing::TestParamInfo<Loop>& info) { return std::string(info.param.name); });

}  // namespace
