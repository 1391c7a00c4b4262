// SPDX-License-Identifier: Apache-2.0
// ReadInfo's buffer contract: what the one read leaves in the caller's
// buffer, and the message and result of each way out.
#include <cerrno>
#include <string>
#include <vector>

#include "StatsTest.h"
#include "tarniscsitop.h"

namespace stats {
namespace {

using ReadInfoTest = StatsTest;

// Writes small files through the test bed's tree, passes them to ReadInfo and checks three things
// after the call: the return value, the exact buffer bytes and the logged messages. The first case
// is a table in which the buffer is longer than the size ReadInfo is told, so a write past the end
// shows up. The second case provokes failures of open, read and close, and compares the number of
// open descriptors before and after. Messages() returns only what was logged since its last call,
// so each call's messages are collected before the next one.
constexpr char kPath[] = "/config/target/core/fileio_0/LUN_0/attrib/lun_name";
constexpr std::size_t kGuard = 16;  // bytes past size that must never change

struct Row {
    const char* name;
    std::string file;
    int size;
    char fill;  // the caller's bytes before the call
    int result;
    // On success newlines have become NUL bytes, so "a\nb\n" is expected as a, NUL, b, NUL; when
    // the file is too big they stay as read.
    std::string head;  // the buffer's first bytes afterwards; the rest keeps `fill`
    std::vector<std::string> messages;
};

TEST_F(ReadInfoTest, BufferAndResultFollowTheOneRead) {
    const std::string path = kPath;
    // A read that fills the whole size counts as too big, even if the file ends there: with size
    // 8, seven bytes succeed and eight fail. That is also why size 0 fails on an empty file.
    const Row rows[] = {
        {"flag", "1\n", 512, '\0', 1, std::string("1\0", 2), {}},
        {"no_newline", "abc", 512, '\0', 1, "abc", {}},
        {"every_newline", "a\nb\n", 512, '\0', 1, std::string("a\0b\0", 4), {}},
        {"cr_stays", "a\r\n", 512, '\0', 1, std::string("a\r\0", 3), {}},
        {"empty_leaves_buffer", "", 8, 'x', 1, "", {}},
        {"size_minus_one_fits", "1234567", 8, 'x', 1, "1234567", {}},
        {"size_is_too_big", "ab\ncdefg", 8, 'x', 0, "ab\ncdefg", {"File \"" + path + "\" is too big to read."}},
        {"longer_is_too_big", "0123456789", 8, 'x', 0, "01234567", {"File \"" + path + "\" is too big to read."}},
        {"size_zero_empty_file", "", 0, 'x', 0, "", {"File \"" + path + "\" is too big to read."}},
        {"negative_size_reads_nothing",
         "abc",
         -1,
         'x',
         0,
         "",
         {"Read file \"" + path + "\" fail, err=Invalid argument."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tree.WriteFile(kPath, row.file);
        // A negative size becomes 0 here, as converting -1 directly would ask for a huge string;
        // ReadInfo itself still gets the -1.
        const std::size_t size = row.size > 0 ? static_cast<std::size_t>(row.size) : 0;
        std::string buf(size + kGuard, row.fill);
        EXPECT_EQ(ReadInfo(kPath, buf.data(), row.size), row.result);
        // For "abc" with size 512 this is 3 bytes of head and 525 of fill, 528 in total, so the
        // comparison covers the guard bytes too.
        std::string want = row.head + std::string(size + kGuard - row.head.size(), row.fill);
        EXPECT_EQ(buf, want);
        EXPECT_EQ(Messages(), row.messages);
    }
}

TEST_F(ReadInfoTest, FailuresOfOpenReadAndClose) {
    const std::string missing = "/config/target/core/fileio_0/LUN_0/attrib/uuid";
    const std::string dir = "/config/target/core/fileio_0/LUN_0/attrib";
    tree.WriteFile(kPath, "name\n");
    char buf[64] = {};
    // Counted before the first ReadInfo call, so a descriptor left open on one of the paths below
    // raises the final count.
    const int descriptors = OpenDescriptors();

    EXPECT_EQ(ReadInfo(missing.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Open file \"" + missing + "\" fail, err=No such file or directory."}));

    // A directory can be opened read-only, so the failure comes from the read and there is a
    // descriptor to close.
    EXPECT_EQ(ReadInfo(dir.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Read file \"" + dir + "\" fail, err=Is a directory."}));

    // The fault hits one read, so a retry would succeed and return 1; the expected 0 shows that
    // ReadInfo gives up on EINTR.
    testbed::InjectFault(testbed::Fault::Read, "attrib/lun_name", EINTR);
    EXPECT_EQ(ReadInfo(kPath, buf, sizeof buf), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{std::string("Read file \"") + kPath +
                                                    "\" fail, err=Interrupted system call."}));

    // A failed close is reported and changes neither the result nor the text.
    testbed::InjectFault(testbed::Fault::Close, "attrib/lun_name", EIO);
    EXPECT_EQ(ReadInfo(kPath, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "name");
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{std::string("Close file \"") + kPath + "\" fail, err=Input/output error."}));

    testbed::InjectFault(testbed::Fault::Close, "attrib/lun_name", EIO);
    // The file holds 5 bytes, so size 3 is filled completely. Both messages are expected, the size
    // one first because the close comes last.
    EXPECT_EQ(ReadInfo(kPath, buf, 3), 0);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{std::string("File \"") + kPath + "\" is too big to read.",
                                        std::string("Close file \"") + kPath + "\" fail, err=Input/output error."}));
    // Every way out above closed what it opened.
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace stats
