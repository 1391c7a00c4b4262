// SPDX-License-Identifier: Apache-2.0
// The tools' reads to the end and writes of a whole buffer: a signal in the
// middle of either, reads and writes that move less than asked, the bound
// on what a read takes, and each way a read or write fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "WholeFile.h"

namespace tarntools {
namespace {

std::atomic<int> gSignals{0};
extern "C" void CountSignal(int) { gSignals.fetch_add(1); }

// SIGUSR1 counted by a handler installed without SA_RESTART, so that a
// read or write blocked when it comes returns EINTR or what it moved so far.
class Interrupting {
public:
    Interrupting() {
        struct sigaction sa {};
        sa.sa_handler = CountSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &old_);
    }
    ~Interrupting() { sigaction(SIGUSR1, &old_, nullptr); }
    Interrupting(const Interrupting&) = delete;
    Interrupting& operator=(const Interrupting&) = delete;

private:
    struct sigaction old_ {};
};

long ThreadId() { return syscall(SYS_gettid); }

// Whether /proc shows which system call a thread is blocked in.
bool CanSeeSystemCalls() { return std::ifstream("/proc/self/task/" + std::to_string(ThreadId()) + "/syscall").good(); }

// Waits, for at most ten seconds, until thread `tid` is blocked in system
// call `nr`: a signal sent then interrupts that call, not the code around it.
bool BlockedIn(long tid, long nr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(path);
        std::string first;
        if (in >> first && first == std::to_string(nr)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Sends SIGUSR1 to `thread` once it is blocked in `nr`, and waits until the
// handler has run.
bool InterruptWhenBlocked(std::thread& thread, long tid, long nr) {
    if (!BlockedIn(tid, nr)) return false;
    const int before = gSignals.load();
    pthread_kill(thread.native_handle(), SIGUSR1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gSignals.load() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return gSignals.load() != before;
}

// However a test ends, closes `fd` (what `thread` waits on, or its other
// end) unless it is closed already, and then joins the thread.
class JoinedAfterClosing {
public:
    JoinedAfterClosing(std::thread& thread, int& fd) : thread_(thread), fd_(fd) {}
    ~JoinedAfterClosing() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (thread_.joinable()) thread_.join();
    }
    JoinedAfterClosing(const JoinedAfterClosing&) = delete;
    JoinedAfterClosing& operator=(const JoinedAfterClosing&) = delete;

private:
    std::thread& thread_;
    int& fd_;
};

// Bytes that tell one place in a long buffer from another.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

class TempDir {
public:
    TempDir() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tools-wholefile.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        if (!path_.empty()) {
            EXPECT_EQ(system(("rm -rf '" + path_ + "'").c_str()), 0);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
        return path_ + "/" + name;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(WholeFileTest, AReadCutShortBySignalsOrByLittleDataGoesOnToTheEnd) {
    if (!CanSeeSystemCalls()) GTEST_SKIP() << "/proc does not show a thread's system call";
    Interrupting handler;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);

    // The fixture's own check: a plain read interrupted so fails.
    std::atomic<long> tid{0};
    int spare = -1;
    ssize_t plain = 0;
    int plainErrno = 0;
    std::thread bare([&] {
        tid = ThreadId();
        char c;
        plain = read(fds[0], &c, 1);
        plainErrno = errno;
    });
    {
        const JoinedAfterClosing joined(bare, spare);
        while (tid.load() == 0) std::this_thread::yield();
        ASSERT_TRUE(InterruptWhenBlocked(bare, tid, SYS_read));
        bare.join();
    }
    ASSERT_EQ(plain, -1);
    ASSERT_EQ(plainErrno, EINTR);

    // Each piece arrives while the reader waits, so each read returns
    // less than it asked for; between them, signals.
    const std::string pieces[] = {"a", "bc", Pattern(8191), Pattern(8192), Pattern(8193), "end"};
    tid = 0;
    std::string got = "before";
    int err = -1;
    std::thread reader([&] {
        tid = ThreadId();
        err = ReadToEnd(fds[0], 1 << 20, got);
    });
    const JoinedAfterClosing joined(reader, fds[1]);
    while (tid.load() == 0) std::this_thread::yield();
    std::string sent;
    for (const std::string& piece : pieces) {
        ASSERT_TRUE(InterruptWhenBlocked(reader, tid, SYS_read));
        ASSERT_TRUE(BlockedIn(tid, SYS_read));
        ASSERT_EQ(WriteAll(fds[1], piece), 0);
        sent += piece;
    }
    ASSERT_TRUE(InterruptWhenBlocked(reader, tid, SYS_read));
    close(fds[1]);
    fds[1] = -1;
    reader.join();
    close(fds[0]);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, sent);
}

TEST(WholeFileTest, AWriteCutShortBySignalsWritesTheRestInOrder) {
    if (!CanSeeSystemCalls()) GTEST_SKIP() << "/proc does not show a thread's system call";
    Interrupting handler;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A small pipe fills at once: the writer blocks with part of its
    // buffer taken (a signal then returns that short count) or none of it
    // (a signal then returns EINTR).
    ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    const std::string data = Pattern(256 << 10);
    std::atomic<long> tid{0};
    int err = -1;
    std::thread writer([&] {
        tid = ThreadId();
        err = WriteAll(fds[1], data);
        close(fds[1]);
    });
    // A test that fails closes the reading end: the writer then ends on
    // EPIPE, not by the signal.
    struct sigaction ignore {
    }, oldPipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    const JoinedAfterClosing joined(writer, fds[0]);
    while (tid.load() == 0) std::this_thread::yield();
    std::string got;
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(InterruptWhenBlocked(writer, tid, SYS_write));  // after part of a write
        ASSERT_TRUE(InterruptWhenBlocked(writer, tid, SYS_write));  // before any of the next
        char buf[3000];
        ssize_t n = read(fds[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    std::string rest;
    ASSERT_EQ(ReadToEnd(fds[0], data.size(), rest), 0);
    writer.join();
    sigaction(SIGPIPE, &oldPipe, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(got + rest == data) << "the bytes arrived lost, doubled or out of order";
}

TEST(WholeFileTest, AReadTakesAtMostTheLimitAndOneByteToShowThatMoreIsThere) {
    struct Row {
        size_t size;
        size_t limit;
        int err;
    } const rows[] = {
        {0, 0, 0},
        {1, 0, EFBIG},
        {10, 10, 0},
        {11, 10, EFBIG},
        {8191, 8192, 0},
        {8192, 8192, 0},
        {8193, 8192, EFBIG},
        {8192, 8191, EFBIG},
        {100000, 1 << 20, 0},
        {1 << 20, 1 << 20, 0},
        {(1 << 20) + 1, 1 << 20, EFBIG},
    };
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const Row& r : rows) {
        SCOPED_TRACE("size " + std::to_string(r.size) + ", limit " + std::to_string(r.limit));
        const std::string bytes = Pattern(r.size);
        const std::string path = dir.File("f", bytes);
        std::string out = "left alone";
        const std::optional<FileReadError> failed = ReadRegularFile(path, r.limit, out);
        if (r.err == 0) {
            EXPECT_FALSE(failed.has_value()) << failed->Reason();
            EXPECT_TRUE(out == bytes);
        } else {
            ASSERT_TRUE(failed.has_value());
            EXPECT_EQ(failed->step, FileReadError::Step::Read);
            EXPECT_EQ(failed->error, r.err);
            EXPECT_EQ(out, "left alone");
        }

        // The same through a pipe, which gives no size: what is left in it
        // afterwards shows how much the read took.
        if (r.size > 60000) continue;  // more than a pipe holds unread
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(WriteAll(fds[1], bytes), 0);
        close(fds[1]);
        out = "left alone";
        EXPECT_EQ(ReadToEnd(fds[0], r.limit, out), r.err);
        std::string rest;
        ASSERT_EQ(ReadToEnd(fds[0], r.size, rest), 0);
        close(fds[0]);
        EXPECT_EQ(rest.size(), r.err == 0 ? 0 : r.size - r.limit - 1);
        EXPECT_EQ(out, r.err == 0 ? bytes : "left alone");
    }

    // A device without end is cut off, not read until memory runs out.
    const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    std::string out;
    EXPECT_EQ(ReadToEnd(zero, 1 << 20, out), EFBIG);
    close(zero);
    // So is a peer that never stops sending.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::thread flood([&] {
        const std::string chunk = Pattern(4096);
        while (send(pair[1], chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    EXPECT_EQ(ReadToEnd(pair[0], 3 << 20, out), EFBIG);
    shutdown(pair[0], SHUT_RDWR);
    flood.join();
    close(pair[0]);
    close(pair[1]);
}

TEST(WholeFileTest, EachFailureSaysItsStepAndReason) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = dir.File("locked", "secret");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    using Step = FileReadError::Step;
    struct Row {
        std::string path;
        Step step;
        int error;
        std::string reason;
    } const rows[] = {
        {dir.path() + "/missing", Step::Open, ENOENT, "No such file or directory"},
        {dir.path() + "/missing/below", Step::Open, ENOENT, "No such file or directory"},
        {dir.File("file", "x") + "/below", Step::Open, ENOTDIR, "Not a directory"},
        {dir.path(), Step::Kind, EISDIR, "Is a directory"},
        // With no writer: the open must not wait for one.
        {fifo, Step::Kind, 0, "not a regular file"},
        {"/dev/null", Step::Kind, 0, "not a regular file"},
        {locked, Step::Open, EACCES, "Permission denied"},
    };
    for (const Row& r : rows) {
        if (r.error == EACCES && geteuid() == 0) continue;  // root reads it all the same
        SCOPED_TRACE(r.path);
        std::string out = "left alone";
        const std::optional<FileReadError> failed = ReadRegularFile(r.path, 1 << 20, out);
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->step, r.step);
        EXPECT_EQ(failed->error, r.error);
        EXPECT_EQ(failed->Reason(), r.reason);
        EXPECT_EQ(out, "left alone");
    }

    // Descriptors that cannot be read or written.
    const int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int writeOnly = open(dir.File("w", "").c_str(), O_WRONLY | O_CLOEXEC);
    const int readOnly = open(dir.File("r", "").c_str(), O_RDONLY | O_CLOEXEC);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    ASSERT_GE(writeOnly, 0);
    ASSERT_GE(readOnly, 0);
    std::string out = "left alone";
    EXPECT_EQ(ReadToEnd(dirFd, 100, out), EISDIR);
    EXPECT_EQ(ReadToEnd(writeOnly, 100, out), EBADF);
    EXPECT_EQ(ReadToEnd(-1, 100, out), EBADF);
    EXPECT_EQ(out, "left alone");
    EXPECT_EQ(WriteAll(readOnly, "x"), EBADF);
    EXPECT_EQ(WriteAll(-1, "x"), EBADF);
    if (full >= 0) {
        EXPECT_EQ(WriteAll(full, "x"), ENOSPC);
    }
    EXPECT_EQ(WriteAll(-1, ""), 0) << "nothing to write is no write";
    for (int fd : {dirFd, writeOnly, readOnly, full})
        if (fd >= 0) close(fd);
}

}  // namespace
}  // namespace tarntools
