// SPDX-License-Identifier: Apache-2.0
// The record block itself cannot be had.
#include "ReportTest.h"

namespace report_test {
namespace {

class RecordAllocTest : public ReportTest {};

TEST_F(RecordAllocTest, FailedBlockGivesTheFailureResult) {
    UseVersion(4);
    // Three records: a size that the growing record list never asks for.
    for (const char* entry : {"LUN_0", "LUN_1", "LUN_2"}) AddLun("iblock_0", entry, DistinctReport(1), "n", "u");
    if (!testbed::FailMallocOfSize(3 * sizeof(_tag_LunIostatInfo))) GTEST_SKIP() << "this build cannot fail malloc";
    Records got = CallRecords();
    EXPECT_EQ(got.count, -1);
    EXPECT_EQ(got.block, nullptr);
    EXPECT_TRUE(LinesMatch(LogTexts(), {{"tarniscsitopc", "Allocate LUN info records fail."}}));

    got = CallRecords();  // the fault was for one call only
    EXPECT_EQ(got.count, 3);
}

// An allocator may answer malloc(0) with null: with no LUNs that is no
// failure, and the call reports zero records.
TEST_F(RecordAllocTest, NoLunsWithANullBlockOfZeroBytes) {
    UseVersion(4);
    AddLun("iblock_0", "LUN_0", DistinctReport(1), "n", "u");
    tree.Lun("iblock_0", "LUN_0").Skip("1\n");
    if (!testbed::FailMallocOfSize(0, 1000)) GTEST_SKIP() << "this build cannot fail malloc";
    const Records got = CallRecords();
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(got.block, nullptr);
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
    testbed::FailMallocOfSize(0, 0);
}

}  // namespace
}  // namespace report_test
