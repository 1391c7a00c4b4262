// SPDX-License-Identifier: Apache-2.0
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestbedTest.h"

namespace testbed {
namespace {

// Checks that injected faults hit the intended calls and nothing else. Each case arms a fault with
// a kind, a path ending, an errno and, where needed, a count and a byte limit, then makes plain
// libc calls on files that SetUp writes. Matching calls use up the count, after which the real
// behaviour returns. The cases cover opening, reading through descriptors and streams, short reads
// and closing. The file contents matter: uuid is 11 bytes and uuid2 is 6, and the expected read
// results depend on that.
class FaultTest : public TestbedTest {
protected:
    void SetUp() override {
        TestbedTest::SetUp();
        lun = tree.Backstore("fileio_0") + "/LUN_0";
        tree.WriteFile(lun + "/attrib/uuid", "0123456789\n");
        tree.WriteFile(lun + "/attrib/uuid2", "other\n");
    }
    // A path below "/config", not the real one, so the calls in these cases go through the test
    // bed's mapping.
    std::string lun;
};

// Returns the errno of a failed open of `path` through one entry point,
// or 0 when it opened (and closes it again).
struct Opener {
    const char* name;
    Fault fault;
    // Directory rows need other paths, since opendir fails on a regular file.
    bool isDir;
    int (*attempt)(const char* path);
};

// open and openat64 share Fault::Open, while fopen64 and opendir have kinds of their own. On
// success the comma expression closes the handle and yields 0, so no row leaves anything open.
const Opener kOpeners[] = {
    {"open", Fault::Open, false,
     [](const char* p) {
         int fd = open(p, O_RDONLY);
         return fd < 0 ? errno : (close(fd), 0);
     }},
    {"openat64", Fault::Open, false,
     [](const char* p) {
         int fd = openat64(AT_FDCWD, p, O_RDONLY);
         return fd < 0 ? errno : (close(fd), 0);
     }},
    {"fopen64", Fault::Fopen, false,
     [](const char* p) {
         FILE* f = fopen64(p, "r");
         return f == nullptr ? errno : (fclose(f), 0);
     }},
    {"opendir", Fault::Opendir, true,
     [](const char* p) {
         DIR* d = opendir(p);
         return d == nullptr ? errno : (closedir(d), 0);
     }},
};

TEST_F(FaultTest, OpenFaultsFailTheGivenNumberOfMatchingCalls) {
    for (const Opener& o : kOpeners) {
        SCOPED_TRACE(o.name);
        std::string target = o.isDir ? lun + "/attrib" : lun + "/attrib/uuid";
        // For opendir the bystander is the parent directory, whose path ends in "LUN_0" and so
        // does not match "LUN_0/attrib".
        std::string bystander = o.isDir ? lun : lun + "/attrib/uuid2";
        // A count of 2 means two failures and then a real open. The bystander is tried first to
        // show that a call on another path does not use up the count.
        InjectFault(o.fault, o.isDir ? "LUN_0/attrib" : "attrib/uuid", EACCES, 2);
        EXPECT_EQ(0, o.attempt(bystander.c_str()));  // "uuid2" does not end with "uuid"
        EXPECT_EQ(EACCES, o.attempt(target.c_str()));
        EXPECT_EQ(EACCES, o.attempt(target.c_str()));
        EXPECT_EQ(0, o.attempt(target.c_str()));
        ClearFaults();
    }
}

// Both faults name the very file that is opened, so only their kind keeps them from hitting
// open().
TEST_F(FaultTest, FaultKindsDoNotCrossEntryPoints) {
    InjectFault(Fault::Fopen, "attrib/uuid", EIO);
    InjectFault(Fault::Opendir, "attrib/uuid", EIO);
    int fd = open((lun + "/attrib/uuid").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(FaultTest, ClearFaultsDisarmsEverything) {
    // With a count of 5 both faults would still be armed at the open and read below if ClearFaults
    // left them.
    InjectFault(Fault::Open, "uuid", EIO, 5);
    InjectFault(Fault::Read, "uuid", EIO, 5);
    ClearFaults();
    int fd = open((lun + "/attrib/uuid").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[32];
    EXPECT_EQ(11, read(fd, buf, sizeof buf));
    EXPECT_EQ(0, close(fd));
}

TEST_F(FaultTest, ReadFaultHitsOnlyDescriptorsOfTheMatchingPath) {
    InjectFault(Fault::Read, "attrib/uuid", EIO, 2);
    // Opened before fd and kept open until the end, so closing fd frees the lowest unused number
    // and the next open gets it again.
    int other = open((lun + "/attrib/uuid2").c_str(), O_RDONLY);
    int fd = open((lun + "/attrib/uuid").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_GE(fd, 0);
    char buf[32] = {};
    EXPECT_EQ(6, read(other, buf, sizeof buf));
    EXPECT_EQ(-1, read(fd, buf, sizeof buf));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(0, close(fd));
    // One fault is left; the descriptor number comes back for another file,
    // which must not inherit it.
    int reused = open((lun + "/attrib/uuid2").c_str(), O_RDONLY);
    ASSERT_EQ(fd, reused);
    EXPECT_EQ(6, read(reused, buf, sizeof buf));
    close(reused);
    close(other);
    fd = open((lun + "/attrib/uuid").c_str(), O_RDONLY);
    // The second fault was not used by the reused descriptor, so it hits here. The failed read
    // does not move the file offset, which is why the next one returns the full 11 bytes.
    EXPECT_EQ(-1, read(fd, buf, sizeof buf));
    EXPECT_EQ(11, read(fd, buf, sizeof buf));  // both spent; the file is untouched
    close(fd);
}

TEST_F(FaultTest, ShortReadDeliversAPrefix) {
    struct Row {
        long shortLen;
        ssize_t expected;
    } rows[] = {{4, 4}, {0, 0}, {100, 11}};
    for (const Row& r : rows) {
        InjectFault(Fault::ShortRead, "attrib/uuid", 0, 1, r.shortLen);
        int fd = open((lun + "/attrib/uuid").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Zero-filled, so the bytes read end in a NUL and can be compared as a C string.
        char buf[64] = {};
        EXPECT_EQ(r.expected, read(fd, buf, sizeof buf)) << r.shortLen;
        EXPECT_EQ(std::string("0123456789\n").substr(0, static_cast<size_t>(r.expected)), buf);
        close(fd);
        ClearFaults();
    }
}

TEST_F(FaultTest, StreamReadFaultFailsAfterTheGivenBytes) {
    tree.WriteFile(lun + "/info_log", "a: 1\nb: 2\nc: 3\n");
    struct Row {
        long after;
        std::vector<std::string> lines;
    } rows[] = {
        {0, {}},
        {5, {"a: 1\n"}},
        {7, {"a: 1\n", "b:"}},  // stdio hands out the partial line
        {10, {"a: 1\n", "b: 2\n"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.after);
        // For Fault::Read the last argument is the number of bytes delivered before the error.
        // With 7, the first line takes 5 and "b:" the other 2.
        InjectFault(Fault::Read, "LUN_0/info_log", EIO, 1, r.after);
        FILE* f = fopen64((lun + "/info_log").c_str(), "r");
        ASSERT_NE(nullptr, f);
        std::vector<std::string> lines;
        // A null pointer with capacity 0 makes getdelim allocate the buffer, which must be freed
        // even when it reads nothing.
        char* line = nullptr;
        size_t cap = 0;
        ssize_t n;
        errno = 0;
        while ((n = getdelim(&line, &cap, '\n', f)) > 0) lines.emplace_back(line, static_cast<size_t>(n));
        // Saved at once, because the checks below may change errno.
        int readErr = errno;
        EXPECT_EQ(r.lines, lines);
        // getdelim returns -1 both at end of file and on error; the stream's error flag tells them
        // apart.
        EXPECT_TRUE(ferror(f));
        EXPECT_EQ(EIO, readErr);
        free(line);
        EXPECT_EQ(0, fclose(f));
        ClearFaults();
    }
    // Unarmed, the same file reads whole.
    FILE* f = fopen64((lun + "/info_log").c_str(), "r");
    char buf[64] = {};
    EXPECT_EQ(15u, fread(buf, 1, sizeof buf, f));
    fclose(f);
}

// After a good read the object is closed, yet the close reports err.
TEST_F(FaultTest, CloseFaultsCloseAndThenFail) {
    const std::string path = lun + "/attrib/uuid";
    char buf[32];

    InjectFault(Fault::Close, "attrib/uuid", EIO);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(11, read(fd, buf, sizeof buf));
    EXPECT_EQ(-1, close(fd));
    EXPECT_EQ(EIO, errno);
    // F_GETFD fails with EBADF only if the number is no longer open, which proves that the close
    // took effect despite its result.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    EXPECT_EQ(EBADF, errno);

    InjectFault(Fault::Fclose, "attrib/uuid", ENOSPC);
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(nullptr, f);
    // The number is taken before fclose, since the stream must not be used afterwards. dirfd
    // serves the same purpose below.
    int streamFd = fileno(f);
    EXPECT_EQ(11u, fread(buf, 1, sizeof buf, f));
    EXPECT_EQ(EOF, fclose(f));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(-1, fcntl(streamFd, F_GETFD));

    InjectFault(Fault::Closedir, "LUN_0/attrib", EBADF);
    DIR* d = opendir((lun + "/attrib").c_str());
    ASSERT_NE(nullptr, d);
    int dirFd = dirfd(d);
    EXPECT_NE(nullptr, readdir(d));
    EXPECT_EQ(-1, closedir(d));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, fcntl(dirFd, F_GETFD));

    // Spent: the next closes succeed.
    fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(0, close(fd));
    f = fopen(path.c_str(), "r");
    EXPECT_EQ(0, fclose(f));
}

}  // namespace
}  // namespace testbed
