// SPDX-License-Identifier: Apache-2.0
#include <stdlib.h>

#include "Testbed.h"

#include <gtest/gtest.h>

namespace testbed {
namespace {

void* Allocate(size_t size) {
    void* volatile p = malloc(size);  // volatile: keep the call
    return p;
}

TEST(MallocTest, OnlyTheGivenSizeFailsAndOnlyCountTimes) {
    if (!FailMallocOfSize(4000, 2)) GTEST_SKIP() << "malloc belongs to another runtime here";
    // One byte off the armed size: it must succeed and not use up one of the two failures. Results
    // are checked after the last allocation, so no allocation by an assertion comes in between.
    void* other = Allocate(4001);
    void* first = Allocate(4000);
    void* second = Allocate(4000);
    void* third = Allocate(4000);
    EXPECT_NE(nullptr, other);
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(nullptr, second);
    EXPECT_NE(nullptr, third);
    free(other);
    free(third);
}

}  // namespace
}  // namespace testbed
