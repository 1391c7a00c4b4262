// SPDX-License-Identifier: Apache-2.0
// GetLunIostatInfo: the iostat report with target core 4, the text log with
// any other version, and what the caller's record holds after each outcome.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "StatsTest.h"
#include "NamedWords.h"
#include "tarniscsitop.h"

namespace stats {
namespace {

using IostatTest = StatsTest;
using Messages_ = std::vector<std::string>;

// The fill byte marks what a call did not touch. Tests pick a value that differs from the data
// they expect to be written.
_tag_io_stat_report_t Filled(unsigned char byte) {
    _tag_io_stat_report_t r;
    std::memset(&r, byte, sizeof r);
    return r;
}

// Every word distinct, reserved ones included, so that any misplaced or
// skipped byte shows.
std::string DistinctWords(std::size_t bytes) {
    std::string s(bytes, '\0');
    // Byte i is i*7+3 cut to eight bits: 3, 10, 17, and at i = 37 the sum 262 becomes 6. As 7 is
    // odd, any 256 bytes in a row are all different, so a shift by a few bytes shows.
    for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

// Compares the first n bytes. n must not exceed the size of the record or of the string.
bool SameBytes(const _tag_io_stat_report_t& r, const std::string& bytes, std::size_t n) {
    return std::memcmp(&r, bytes.data(), n) == 0;
}

// Checks the record from offset from to its end. With SameBytes over the first part it splits a
// record into bytes delivered and bytes left alone; from 0 it covers the whole record.
bool RestIs(const _tag_io_stat_report_t& r, std::size_t from, unsigned char byte) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    for (std::size_t i = from; i < sizeof r; ++i)
        if (p[i] != byte) return false;
    return true;
}

// With version 4 the record comes from the binary iostat file. The info_log beside it says
// ReadBytes: 1, so falling back to the text would change the bytes. In the longer row the 52 bytes
// past the 448 are ignored and the call still succeeds.
TEST_F(IostatTest, VersionFourCopiesTheReportByteForByte) {
    tree.SetVersion(4);
    const std::string bytes = DistinctWords(448 + 52);
    const struct {
        const char* name;
        std::size_t fileSize;
    } rows[] = {{"exact", 448}, {"longer", 448 + 52}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testbed::LunDir lun = Lun(row.name);
        lun.IostatBytes(bytes.substr(0, row.fileSize)).InfoLog("ReadBytes: 1\n");
        _tag_io_stat_report_t r = Filled(0xEE);
        EXPECT_EQ(GetLunIostatInfo(lun.Path().c_str(), &r), 1);
        EXPECT_TRUE(SameBytes(r, bytes, 448));
        EXPECT_EQ(Messages(), Messages_{});
    }
}

TEST_F(IostatTest, VersionFourFailures) {
    tree.SetVersion(4);
    testbed::LunDir lun = Lun();
    const std::string dir = lun.Path();
    const std::string bytes = DistinctWords(448);
    // Compared with the count at the end of the test, so a descriptor left open on any of the
    // paths between shows up there.
    const int descriptors = OpenDescriptors();

    // No iostat file: the record stays as it was, nothing is closed.
    _tag_io_stat_report_t r = Filled(0xEE);
    EXPECT_EQ(GetLunIostatInfo(dir.c_str(), &r), 0);
    EXPECT_TRUE(RestIs(r, 0, 0xEE));
    // Each expectation names just the messages since the previous Messages() call. Dropping one of
    // these checks would push its text into the next one.
    EXPECT_EQ(Messages(), Messages_{"Open LUN info of \"" + dir + "\" fail, err=No such file or directory."});

    // A short file overwrites only what it delivered; the error text is
    // whatever was current, so only the frame of the message is fixed.
    lun.IostatBytes(bytes.substr(0, 100));
    // Filled again so that the boundary is visible: bytes 0 to 99 must come from the file and the
    // rest must still be 0xEE.
    r = Filled(0xEE);
    EXPECT_EQ(GetLunIostatInfo(dir.c_str(), &r), 0);
    EXPECT_TRUE(SameBytes(r, bytes, 100));
    EXPECT_TRUE(RestIs(r, 100, 0xEE));
    Messages_ got = Messages();
    ASSERT_EQ(got.size(), 1U);
    // rfind with position 0 can match just at the start, so this is a test for the prefix.
    EXPECT_EQ(got[0].rfind("Read file \"" + dir + "\" fail, err=", 0), 0U) << got[0];

    lun.IostatBytes(bytes);
    testbed::InjectFault(testbed::Fault::Read, "statistics/scsi_lu/iostat", EIO);
    EXPECT_EQ(GetLunIostatInfo(dir.c_str(), &r), 0);
    EXPECT_EQ(Messages(), Messages_{"Read file \"" + dir + "\" fail, err=Input/output error."});

    // A good read stays good when the close fails.
    testbed::InjectFault(testbed::Fault::Close, "statistics/scsi_lu/iostat", EIO);
    r = Filled(0xEE);
    // The return value is 1 although the close fails, because the record was complete by then. The
    // failure shows just in the message, which names the full file path where the read message
    // names the directory.
    EXPECT_EQ(GetLunIostatInfo(dir.c_str(), &r), 1);
    EXPECT_TRUE(SameBytes(r, bytes, 448));
    EXPECT_EQ(Messages(),
              Messages_{"Close file \"" + dir + "/statistics/scsi_lu/iostat\" fail, err=Input/output error."});
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(IostatTest, VersionFourRefusesAPathThatWouldBeCut) {
    tree.SetVersion(4);
    // "/statistics/scsi_lu/iostat" adds 26 characters; the buffer holds 511.
    // Short components keep the kernel's own name limit out of the way.
    auto dirOfLength = [](std::size_t n) {
        // The loop adds eight characters at a time and stops while room for a slash and at least
        // one x remains. For 485 it goes from 28 to 476, then a slash and eight x make 485; for
        // 486 it reaches 484, then a slash and one x. n has to be at least 30.
        std::string dir = "/config/target/core/fileio_0";
        while (dir.size() + 10 <= n) dir += "/LUN_abc";
        return dir + "/" + std::string(n - dir.size() - 1, 'x');
    };
    const struct {
        std::size_t length;
        // 485 + 26 = 511 just fits, so the open is tried and fails because the directory does not
        // exist. 486 + 26 = 512 does not fit and must be reported as too long, not opened under a
        // shortened name.
        const char* err;
    } rows[] = {{485, "No such file or directory"}, {486, "File name too long"}, {600, "File name too long"}};
    for (const auto& row : rows) {
        const std::string dir = dirOfLength(row.length);
        ASSERT_EQ(dir.size(), row.length);
        _tag_io_stat_report_t r = Filled(0xEE);
        EXPECT_EQ(GetLunIostatInfo(dir.c_str(), &r), 0);
        EXPECT_TRUE(RestIs(r, 0, 0xEE));
        EXPECT_EQ(Messages(), Messages_{"Open LUN info of \"" + dir + "\" fail, err=" + row.err + "."}) << row.length;
    }
}

// Versions on both sides of 4, and 0, must take the text log. The queue line gives 7, 2 and 1 and
// its path is not part of the record; 18446744073709551616 is one past the largest value and
// saturates; "-5" starts with a non-digit and gives 0.
TEST_F(IostatTest, OtherVersionsFillTheNamedFieldsFromTheLog) {
    const std::string log =
        "ReadBytes: 123456\n"
        "WriteBytes: 654321\n"
        "Queued/Executing/Writeback: 7/2/1 cmds  TCM EPIO File: /dev/sdb\n"
        "ReadAvgLatency: 12.5\n"
        "TotalCmdCount: 18446744073709551616\n"
        "TxAvgLatency: -5\n";
    const int versions[] = {3, 5, 0};
    for (int v : versions) {
        SCOPED_TRACE(v);
        tree.SetVersion(v);
        testbed::LunDir lun = Lun("LUN_v" + std::to_string(v));
        // The binary file is present as well, so reading it by mistake would show up in the
        // comparison.
        lun.IostatBytes(DistinctWords(448)).InfoLog(log);
        _tag_io_stat_report_t r = Filled(0xCD);
        _tag_io_stat_report_t want = r;
        // The expected record starts as a copy of the fill with the named words zeroed. Bytes
        // outside the named words must therefore still be 0xCD after the call.
        for (const oracle::NamedWord& w : oracle::kNamedWords) oracle::Set(want, w, 0);
        want.ReadBytes = 123456;
        want.WriteBytes = 654321;
        want.QueueQUE = 7;
        want.QueueEXE = 2;
        want.QueueWBK = 1;
        want.ReadAvgLatency = 12;
        want.TotalCmdCount = UINT64_MAX;
        EXPECT_EQ(GetLunIostatInfo(lun.Path().c_str(), &r), 1);
        EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
        EXPECT_EQ(Messages(), Messages_{});
    }

    // An empty log sets all named fields to 0 and nothing else.
    tree.SetVersion(3);
    testbed::LunDir empty = Lun("LUN_empty");
    empty.InfoLog("");
    _tag_io_stat_report_t r = Filled(0xCD);
    _tag_io_stat_report_t want = r;
    for (const oracle::NamedWord& w : oracle::kNamedWords) oracle::Set(want, w, 0);
    EXPECT_EQ(GetLunIostatInfo(empty.Path().c_str(), &r), 1);
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
}

// Messages come in the order the failures unwind: open or parse first, then close, then the
// caller's own line. The same record serves all the failing calls, so it must still be 0xEE
// throughout until the last call succeeds.
TEST_F(IostatTest, TextLogFailuresLeaveTheRecordAndLogInnermostFirst) {
    tree.SetVersion(3);
    testbed::LunDir lun = Lun();
    const std::string dir = lun.Path();
    const std::string parserFail = "Lun iostat parser for \"" + dir + "\" fail.";
    const std::string closeFail = "Close LUN info of \"" + dir + "\" fail, err=Input/output error.";
    const int descriptors = OpenDescriptors();

    _tag_io_stat_report_t r = Filled(0xEE);
    EXPECT_EQ(GetLunIostatInfo(dir.c_str(), &r), 0);
    EXPECT_EQ(Messages(),
              (Messages_{"Open LUN info of \"" + dir + "\" fail, err=No such file or directory.", parserFail}));
    EXPECT_TRUE(RestIs(r, 0, 0xEE));

    // Stores before the failed split do not reach the record.
    lun.InfoLog("ReadBytes: 5\nQueued/Executing/Writeback: 7//1 cmds\nWriteBytes: 6\n");
    // ReadBytes: 5 was already scanned when 7//1 failed for its empty middle part. The record
    // keeps its fill because values are written to it just after the whole log has been read
    // successfully.
    EXPECT_EQ(GetLunIostatInfo(dir.c_str(), &r), 0);
    EXPECT_EQ(Messages(), (Messages_{"Parse queue (7//1) fail.", parserFail}));
    EXPECT_TRUE(RestIs(r, 0, 0xEE));

    testbed::InjectFault(testbed::Fault::Close, "/info_log", EIO);
    EXPECT_EQ(GetLunIostatInfo(dir.c_str(), &r), 0);
    EXPECT_EQ(Messages(), (Messages_{"Parse queue (7//1) fail.", closeFail, parserFail}));
    EXPECT_TRUE(RestIs(r, 0, 0xEE));

    // A failed close after a full read keeps the result.
    lun.InfoLog("ReadBytes: 5\n");
    testbed::InjectFault(testbed::Fault::Close, "/info_log", EIO);
    // Unlike a failed split, a failed close returns 1, fills the record and does not add the
    // parser message.
    EXPECT_EQ(GetLunIostatInfo(dir.c_str(), &r), 1);
    EXPECT_EQ(r.ReadBytes, 5U);
    EXPECT_EQ(Messages(), Messages_{closeFail});
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Runs both readers on the same file and expects equal numbers. The log mixes cases that must be
// stored with ones that must not: "TotalIOPS : 9" has a blank in its key, the CR after 8 makes the
// RxAvgLatency line compound, and the last WriteThroughput has no separator after it, so the 1
// before it stands.
TEST_F(IostatTest, EqualsConvertingTheParserObject) {
    tree.SetVersion(3);
    testbed::LunDir lun = Lun();
    lun.InfoLog(
        "  ReadCmdCount: 10\n"
        "ReadCmdCount: 11\n"
        "QueueQUE: 40\n"
        "x: 1 Queued/Executing/Writeback: 3/4/5/6 cmds\n"
        "TotalIOPS : 9\n"
        "TotalThroughput: 77MB/s\n"
        "RxAvgLatency: 8\r\n"
        "WriteThroughput: 1\nWriteThroughput: 2");
    Json::Value parsed;
    ASSERT_EQ(LunInfoParser(lun.Path().c_str(), parsed), 1);
    _tag_io_stat_report_t r = Filled(0);
    ASSERT_EQ(GetLunIostatInfo(lun.Path().c_str(), &r), 1);
    for (const oracle::NamedWord& w : oracle::kNamedWords) {
        // find takes the key as a begin and end pointer and returns null for a missing member.
        // Unlike operator[] on a non-const object, it does not add the member.
        const Json::Value* member = parsed.find(w.member, w.member + std::strlen(w.member));
        const std::uint64_t want = member == nullptr ? 0 : oracle::LeadingDigits(member->asString());
        EXPECT_EQ(oracle::Get(r, w), want) << w.member;
    }
    EXPECT_EQ(r.ReadCmdCount, 11U);  // the rows above must reach both paths
    EXPECT_EQ(r.QueueQUE, 3U);
}

TEST_F(IostatTest, AsksForTheVersionOncePerCallAndNeverCaches) {
    tree.SetVersion(4);
    testbed::LunDir lun = Lun();
    _tag_io_stat_report_t report = Filled(0);
    // 44 in the binary report and 33 in the text log tell which source a call used.
    report.ReadBytes = 44;
    lun.Iostat(report).InfoLog("ReadBytes: 33\n");
    // The first two lookups find no version file: each call must spend
    // exactly one of them, and the third call sees version 4 again.
    testbed::InjectFault(testbed::Fault::Open, "target/version", ENOENT, 2);
    // A missing version counts as other than 4, so the first two calls read the text. A call that
    // looked twice would use up both faults and make the second result 44; a version remembered
    // from an earlier call would make the third 33.
    const std::uint64_t want[] = {33, 33, 44};
    for (std::uint64_t w : want) {
        _tag_io_stat_report_t r = Filled(0);
        EXPECT_EQ(GetLunIostatInfo(lun.Path().c_str(), &r), 1);
        EXPECT_EQ(r.ReadBytes, w);
    }
}

}  // namespace
}  // namespace stats
