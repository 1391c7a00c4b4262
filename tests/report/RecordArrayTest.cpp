// SPDX-License-Identifier: Apache-2.0
// The record array: layout of a record, the derived values, the text
// fields' limits, and the block's ownership.
#include <cstring>
#include <string>
#include <vector>

#include "ReportTest.h"

namespace report_test {
namespace {

// Builds LUNs in a configuration tree, asks for the record block through CallRecords, and compares
// it with the files' contents, down to single bytes and the lines logged. Cases on
// RecordSourceTest run once for version 4 and once for version 3, whose statistics come from
// different files; cases on RecordArrayTest stay at the version 4 that ReportTest sets. A record
// reference points into the block that Records owns, so the Records value must outlive it.
// Failures are recognised by a count of -1 together with a null block.
class RecordArrayTest : public ReportTest {};

class RecordSourceTest : public ReportTest, public ::testing::WithParamInterface<int> {
protected:
    // The base SetUp has to run first: it ends by choosing version 4, which would undo the
    // parameter if it came after UseVersion.
    void SetUp() override {
        ReportTest::SetUp();
        UseVersion(GetParam());
    }
};

// The generated names, Version4 and Version3, hold only letters and digits, since gtest refuses
// other characters apart from the underscore.
INSTANTIATE_TEST_SUITE_P(BothSources, RecordSourceTest, ::testing::Values(4, 3),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

// The length is given, so zero bytes are kept and a comparison also covers what follows the text
// in the field.
std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

// A text field as it must come out: the file's bytes, newlines as zeros,
// zeros to the end.
std::string Field(std::string file, std::size_t width) {
    // Newlines inside the text are replaced as well as the last one: "a\nb\n" becomes a, zero, b,
    // zero.
    for (char& c : file)
        if (c == '\n') c = '\0';
    // Pads to the whole field: the 6 bytes of "disk1\n" give 5 letters and 251 zeros at width 256.
    file.resize(width, '\0');
    return file;
}

TEST_P(RecordSourceTest, RecordCarriesTextsCopiesAndTypeCode) {
    // The words run 7000, 7001 and so on from QueueQUE, so no two of the copied values compared
    // below are equal.
    const _tag_io_stat_report_t r = DistinctReport(7000);
    // The empty texts are replaced by raw ones that carry their own newlines. The uuid has one in
    // the middle, which must become a zero without ending the copy.
    AddLun("multifile_0", "LUN_0", r, "", "").Name("disk1\n").Uuid("6001405-a\nb\n");

    Records got = CallRecords();
    ASSERT_EQ(got.count, 1);
    ASSERT_NE(got.block, nullptr);
    const _tag_LunIostatInfo& rec = got.block.get()[0];
    EXPECT_EQ(Bytes(rec.LunName, sizeof rec.LunName), Field("disk1\n", 256));
    EXPECT_EQ(Bytes(rec.Uuid, sizeof rec.Uuid), Field("6001405-a\nb\n", 42));
    EXPECT_EQ(rec.ReadAvgLatency, r.ReadAvgLatency);
    EXPECT_EQ(rec.WriteAvgLatency, r.WriteAvgLatency);
    EXPECT_EQ(rec.TxAvgLatency, r.TxAvgLatency);
    EXPECT_EQ(rec.RxAvgLatency, r.RxAvgLatency);
    EXPECT_EQ(rec.ReadAvgCmdSize, r.ReadAvgCmdSize);
    EXPECT_EQ(rec.WriteAvgCmdSize, r.WriteAvgCmdSize);
    EXPECT_EQ(rec.QueueQUE, r.QueueQUE);
    EXPECT_EQ(rec.LunType, 3);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&rec);
    // With the name and uuid in front, 256 + 42 = 298 bytes are text and the next multiple of
    // eight is 304. These bytes belong to no member compared above, so they are read raw; left
    // unset they would hold whatever malloc returned.
    for (std::size_t i : {298, 299, 300, 301, 302, 303, 396, 397, 398, 399}) EXPECT_EQ(raw[i], 0) << "byte " << i;
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
}

// A throughput is total * part / (read + write bytes), an IOPS value is total * part /
// TotalCmdCount, both rounded down. LUN_split gives 800 * 100 / 400 = 200 and 10 * 1 / 5 = 2; its
// divisor 5 is the stored total, not 1 + 3. LUN_trunc gives 3 and 6 from 10, so shares need not
// add up to the total. A zero divisor gives zero.
TEST_P(RecordSourceTest, DerivedValuesAreExactShares) {
    // In 64 bits k63 + k63 wraps to 0 and would pass for "no bytes". The product k40 * k40 is
    // 2^80, which divided by 4 * k40 leaves 2^38, the k40 / 4 expected below.
    constexpr std::uint64_t k63 = 1ull << 63, k40 = 1ull << 40;
    struct Row {
        const char* entry;
        std::uint64_t readBytes, writeBytes, totalThroughput;
        std::uint64_t readCmds, writeCmds, totalCmds, totalIops;
        std::uint64_t readTp, writeTp, readIops, writeIops;
    };
    const Row rows[] = {
        {"LUN_split", 100, 300, 800, 1, 3, 5, 10, 200, 600, 2, 6},
        {"LUN_trunc", 1, 2, 10, 1, 2, 3, 10, 3, 6, 3, 6},
        {"LUN_nobytes", 0, 0, 500, 2, 2, 4, 8, 0, 0, 4, 4},
        {"LUN_nocmds", 5, 5, 10, 3, 1, 0, 9, 5, 5, 0, 0},
        // The sum of the bytes does not fit 64 bits.
        {"LUN_sumwide", k63, k63, 1000, 0, 0, 0, 0, 500, 500, 0, 0},
        // The products do not fit 64 bits.
        {"LUN_prodwide", k40, 3 * k40, k40, k40, k40, 2 * k40, kMax, k40 / 4, 3 * k40 / 4, kMax / 2, kMax / 2},
        {"LUN_maxall", kMax, 0, kMax, kMax, 0, kMax, kMax, kMax, 0, kMax, 0},
        // Inconsistent counters: the share would exceed 64 bits.
        {"LUN_clamp", 0, 0, 0, kMax, 1, 1, kMax, 0, 0, kMax, kMax},
    };
    for (const Row& row : rows) {
        _tag_io_stat_report_t r = DistinctReport(1);
        r.ReadBytes = row.readBytes;
        r.WriteBytes = row.writeBytes;
        r.TotalThroughput = row.totalThroughput;
        r.ReadCmdCount = row.readCmds;
        r.WriteCmdCount = row.writeCmds;
        r.TotalCmdCount = row.totalCmds;
        r.TotalIOPS = row.totalIops;
        // The entry name doubles as the LUN name, which is how a record is traced back to its row.
        AddLun("epio_0", row.entry, r, row.entry, "u");
    }
    Records got = CallRecords();
    // Must stop the test on a mismatch, because the loop below trusts count as the length of the
    // block.
    ASSERT_EQ(got.count, static_cast<int>(std::size(rows)));
    for (int i = 0; i < got.count; ++i) {
        const _tag_LunIostatInfo& rec = got.block.get()[i];
        const Row* row = nullptr;
        // Records follow the directory listing, not the table, so the row is looked up by name.
        for (const Row& r : rows)
            if (std::string(rec.LunName) == r.entry) row = &r;
        ASSERT_NE(row, nullptr) << rec.LunName;
        SCOPED_TRACE(row->entry);
        EXPECT_EQ(rec.ReadThroughput, row->readTp);
        EXPECT_EQ(rec.WriteThroughput, row->writeTp);
        EXPECT_EQ(rec.ReadIOPS, row->readIops);
        EXPECT_EQ(rec.WriteIOPS, row->writeIops);
        EXPECT_EQ(rec.LunType, 15);
    }
}

TEST_F(RecordArrayTest, TextFieldsTakeFilesShorterThanTheField) {
    struct Row {
        const char* label;
        const char* file;
        std::size_t bytes;  // file size, newline included
        bool accepted;
    };
    const Row rows[] = {
        {"name255", "lun_name", 255, true},
        {"name256", "lun_name", 256, false},
        {"uuid41", "uuid", 41, true},
        {"uuid42", "uuid", 42, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        testbed::ConfigTree fresh;
        fresh.SetVersion(4);
        const std::string text = std::string(row.bytes - 1, 'x') + "\n";
        MakeLun(fresh, 4, "iblock_0", "LUN_0", DistinctReport(1), "n", "u")
            .File(std::string("attrib/") + row.file, text);
        Records got = CallRecords();
        const std::string lun = "/config/target/core/iblock_0/LUN_0";
        if (row.accepted) {
            ASSERT_EQ(got.count, 1);
            const _tag_LunIostatInfo& rec = got.block.get()[0];
            if (std::string(row.file) == "uuid")
                EXPECT_EQ(Bytes(rec.Uuid, sizeof rec.Uuid), Field(text, 42));
            else
                EXPECT_EQ(Bytes(rec.LunName, sizeof rec.LunName), Field(text, 256));
            EXPECT_TRUE(LinesMatch(LogTexts(), {}));
        } else {
            EXPECT_EQ(got.count, -1);
            EXPECT_EQ(got.block, nullptr);
            EXPECT_TRUE(LinesMatch(
                LogTexts(),
                {{"CommonFunction", "File \"" + lun + "/attrib/" + row.file + "\" is too big to read."},
                 {"tarniscsitopc", std::string(row.file) == "uuid" ? "Read lun uuid fail." : "Read lun name fail."},
                 {"tarniscsitopc", "Get LUN \"" + lun + "\" info fail."},
                 {"tarniscsitopc", "Get block LUN info failed."}}));
        }
    }
}

// Each backstore's failure message names that backstore.
TEST_F(RecordArrayTest, FailingBackstoreIsNamedAndDiscardsEveryRecord) {
    struct Row {
        const char* backstore;
        const char* message;
    };
    const Row rows[] = {
        {"epio_0", "Get advanced LUN info failed."},
        {"fileio_0", "Get file LUN info failed."},
        {"multifile_0", "Get multi file LUN info failed."},
        {"iblock_0", "Get block LUN info failed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.backstore);
        testbed::ConfigTree fresh;
        fresh.SetVersion(4);
        for (const Row& other : rows) MakeLun(fresh, 4, other.backstore, "LUN_0", DistinctReport(1), "n", "u");
        fresh.WriteFile("/config/target/core/" + std::string(row.backstore) + "/LUN_0/attrib/lun_name",
                        std::string(300, 'x'));
        Records got = CallRecords();
        EXPECT_EQ(got.count, -1);
        EXPECT_EQ(got.block, nullptr);
        const std::vector<std::string> lines = LogTexts();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(LinesMatch({lines.back()}, {{"tarniscsitopc", row.message}}));
    }
}

TEST_F(RecordArrayTest, NoBackstoresGiveZeroRecords) {
    Records got = CallRecords();
    EXPECT_EQ(got.count, 0);  // the block, whatever malloc(0) gave, is freed by Records
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
}

TEST_F(RecordArrayTest, CallsAreIndependent) {
    AddLun("fileio_0", "LUN_0", DistinctReport(1), "a", "u");
    Records first = CallRecords();
    Records second = CallRecords();
    ASSERT_EQ(first.count, 1);
    ASSERT_EQ(second.count, 1);
    // Both blocks are still owned here. Had the first been freed, the allocator could hand out its
    // address again and the comparison would mean nothing.
    EXPECT_NE(first.block.get(), second.block.get());
    // Compares whole records, gaps between members included, so it holds only if those bytes are
    // set too.
    EXPECT_EQ(std::memcmp(first.block.get(), second.block.get(), sizeof(_tag_LunIostatInfo)), 0);
}

}  // namespace
}  // namespace report_test
