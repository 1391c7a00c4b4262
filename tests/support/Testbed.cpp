// SPDX-License-Identifier: Apache-2.0
// The interposers of libtarn_testbed.so. The redirection of "/config" is
// the shipped replay's own code (Redirect.h, compiled in, with the
// interposers that only map a path); the opening calls here map the path
// the same way, around their faults. An idle fault table costs one relaxed
// load.
#include "Testbed.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "Environment.h"
#include "Redirect.h"

namespace {

// The interposers below lean on what these macros introduce: MAP_OR_FAIL supplies `mapped`, and
// REAL(name, type) supplies `next_name`, the definition being wrapped. A body that uses either
// name needs the matching macro earlier in the same scope.
#define TB_EXPORT REPLAY_EXPORT
#define REAL REPLAY_REAL
#define MAP_OR_FAIL REPLAY_MAP_OR_FAIL

__attribute__((constructor)) void LoadRootFromEnvironment() {
    const char* dir = getenv(replay::kTestbedRootEnv);
    if (dir != nullptr && dir[0] != '\0') replay::InstallRoot(dir);
}

// ---- faults ---------------------------------------------------------------

struct Slot {
    // The kind decides which hook looks at the slot and how the fields below are read: ShortRead
    // does not use err, and a Read fault uses shortLen only on a wrapped stdio stream, not on a
    // plain read().
    testbed::Fault fault;
    char suffix[PATH_MAX];
    size_t suffixLen;
    int err;
    int count;  // left; 0: spent
    // For ShortRead, the most bytes one read() may ask for; for Read on a stream, the bytes
    // delivered before the failure.
    long shortLen;
};

// One bit of an unsigned mask stands for each slot, so 32 is the ceiling while the masks stay
// `unsigned`; a larger value would make `1u << i` undefined.
constexpr int kSlots = 32;
// Descriptors at or above this number carry no tag, so they pass through read and close without
// faults.
constexpr int kFds = 4096;
constexpr int kObjects = 64;

// Changed only under gFaultMutex but read without it, as the quick test that lets the hooks skip
// the lock while nothing is armed.
std::atomic<int> gArmed{0};  // slots with count > 0
// Guards gSlots, gSlotCount and gObjects. It is not recursive, so a function that holds it must
// not call TakeImmediate, MatchMask or another function that locks it.
std::mutex gFaultMutex;
Slot gSlots[kSlots];
int gSlotCount;
// Descriptor -> bit mask of the slots whose read/close faults it carries.
std::atomic<unsigned> gFdSlots[kFds];
// FILE* and DIR* -> slot masks, for fclose/closedir faults.
struct Tracked {
    const void* object;
    unsigned slots;
};
// A null object marks a free entry; guarded by gFaultMutex.
Tracked gObjects[kObjects];

// Compares the tail of the path byte by byte, without regard to directory boundaries. With path
// "/config/a/info" (14) and suffix "a/info" (6) the comparison starts at offset 8 and matches;
// suffix "info" would also match "/config/myinfo". An empty suffix matches every path. The caller
// holds gFaultMutex, since count is read here.
bool Matches(const Slot& s, const char* path) {
    size_t len = strlen(path);
    return s.count > 0 && len >= s.suffixLen && memcmp(path + len - s.suffixLen, s.suffix, s.suffixLen) == 0;
}

// Takes one use of slot i; caller holds gFaultMutex.
void Spend(int i) {
    // gArmed counts slots, not remaining uses: a slot injected with count 2 lowers it only on its
    // second use. Callers check that count is above zero first, otherwise the count would go
    // negative.
    if (--gSlots[i].count == 0) gArmed.fetch_sub(1, std::memory_order_relaxed);
}

// An immediate fault for `path`: returns the errno to fail with, or 0.
int TakeImmediate(testbed::Fault fault, const char* path) {
    if (gArmed.load(std::memory_order_relaxed) == 0 || path == nullptr) return 0;
    std::lock_guard<std::mutex> lock(gFaultMutex);
    // Slots are tried in the order they were injected, so of two that match the same path the
    // earlier is used up before the later one fires.
    for (int i = 0; i < gSlotCount; ++i) {
        if (gSlots[i].fault == fault && Matches(gSlots[i], path)) {
            Spend(i);
            return gSlots[i].err;
        }
    }
    return 0;
}

// Mask of armed slots of the given kinds that match `path`.
unsigned MatchMask(const char* path, testbed::Fault a, testbed::Fault b, testbed::Fault c) {
    // Nothing is spent here. The mask only records which slots apply to the file, and the use is
    // taken later, at the read or close. A fault therefore has to be injected before the file is
    // opened.
    if (gArmed.load(std::memory_order_relaxed) == 0 || path == nullptr) return 0;
    std::lock_guard<std::mutex> lock(gFaultMutex);
    unsigned mask = 0;
    for (int i = 0; i < gSlotCount; ++i) {
        testbed::Fault f = gSlots[i].fault;
        // Bit i names gSlots[i]. Slots are appended and keep their index even when spent, so the
        // bit stays meaningful until ClearFaults.
        if ((f == a || f == b || f == c) && Matches(gSlots[i], path)) mask |= 1u << i;
    }
    return mask;
}

void TagFd(int fd, const char* path) {
    if (fd < 0 || fd >= kFds) return;
    using testbed::Fault;
    // A reused descriptor must not inherit an earlier file's tag.
    gFdSlots[fd].store(MatchMask(path, Fault::Read, Fault::ShortRead, Fault::Close), std::memory_order_relaxed);
}

void TagObject(const void* object, const char* path, testbed::Fault fault) {
    if (object == nullptr) return;
    // MatchMask takes gFaultMutex itself, so it has to finish before the lock below. One kind is
    // passed three times because the function accepts up to three.
    unsigned mask = MatchMask(path, fault, fault, fault);
    if (mask == 0) return;
    std::lock_guard<std::mutex> lock(gFaultMutex);
    for (Tracked& t : gObjects) {
        if (t.object == nullptr) {
            t.object = object;
            t.slots = mask;
            return;
        }
    }
    // Aborting makes a full table visible; dropping the tag would let a test pass without its
    // fault ever firing.
    fprintf(stderr, "tarn_testbed: too many tracked streams\n");
    abort();
}

// The errno an fclose/closedir of `object` must report, or 0; forgets it.
int TakeObjectFault(const void* object) {
    if (gArmed.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard<std::mutex> lock(gFaultMutex);
    for (Tracked& t : gObjects) {
        if (t.object != object) continue;
        unsigned mask = t.slots;
        // The entry is freed before the slots are examined, even if they are all spent, because
        // the object is about to be closed and its address may be handed out again.
        t = Tracked{nullptr, 0};
        for (int i = 0; i < gSlotCount; ++i) {
            // No check of the kind is needed: TagObject built the mask from a single kind, the one
            // that suits this object.
            if ((mask & (1u << i)) && gSlots[i].count > 0) {
                Spend(i);
                return gSlots[i].err;
            }
        }
        return 0;
    }
    return 0;
}

// ---- log capture ----------------------------------------------------------

std::atomic<bool> gCapture{false};
// Guards gLogs, both the pointer and the vector behind it.
std::mutex gLogMutex;
std::vector<testbed::LogLine>* gLogs;  // never freed: syslog may run at exit

// Expands %m to the text of `err` ("%%" stays as is), so that vsnprintf
// sees only conversions it knows.
void ExpandErrno(const char* fmt, int err, std::string& out) {
    char text[256];
    // This relies on the GNU strerror_r, which returns the message pointer and may leave `text`
    // untouched, so only `msg` may be read.
    const char* msg = strerror_r(err, text, sizeof text);
    for (const char* p = fmt; *p != '\0'; ++p) {
        // Both characters are consumed together, so that in "%%m" the second percent sign is not
        // taken as the start of "%m".
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'm') {
            for (const char* m = msg; *m != '\0'; ++m) {
                // The result is used as a format again, so a percent sign within the message has
                // to be doubled to come out as one.
                if (*m == '%') out += '%';
                out += *m;
            }
            ++p;
        } else {
            out += *p;
        }
    }
}

// Formats in two passes: the first measures, the second writes into a string of exactly that
// length. Formatting happens before the lock is taken, so gLogMutex covers only the append. A
// format error or an empty result is recorded as an empty text.
void Record(int priority, const char* fmt, va_list ap, int err) {
    std::string expanded;
    ExpandErrno(fmt, err, expanded);
    va_list copy;
    // The measuring pass consumes its argument list, so it works on a copy and leaves `ap` for the
    // writing pass.
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, expanded.c_str(), copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is for the terminator vsnprintf writes, which lands on the string's own
    // terminating position.
    if (n > 0) vsnprintf(&text[0], text.size() + 1, expanded.c_str(), ap);
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gLogs == nullptr) gLogs = new std::vector<testbed::LogLine>;
    gLogs->push_back({priority, std::move(text)});
}

// Common end of the four syslog hooks. While capture is on, the message is recorded and not
// forwarded. A negative flag marks the plain calls, which go on to vsyslog; the others go to
// __vsyslog_chk with their flag intact.
void Syslog(int priority, int flag, const char* fmt, va_list ap) {
    // Taken first because "%m" refers to errno as it was at the call, and the allocations and
    // formatting in Record may change it.
    int err = errno;
    if (gCapture.load(std::memory_order_acquire)) {
        Record(priority, fmt, ap, err);
        errno = err;
        return;
    }
    errno = err;
    if (flag < 0) {
        REAL(vsyslog, void (*)(int, const char*, va_list));
        next_vsyslog(priority, fmt, ap);
    } else {
        REAL(__vsyslog_chk, void (*)(int, int, const char*, va_list));
        next___vsyslog_chk(priority, flag, fmt, ap);
    }
}

}  // namespace

// ---- public API -----------------------------------------------------------

namespace testbed {

void SetConfigRoot(const std::string& dir) { replay::InstallRoot(dir.c_str()); }

std::string ConfigRoot() {
    size_t len = 0;
    const char* dir = replay::Root(&len);
    return std::string(dir, len);
}

// Shows where a path would be sent without opening it. An empty string means that Map returned
// null.
std::string Redirect(const std::string& path) {
    char buf[PATH_MAX];
    const char* mapped = replay::Map(path.c_str(), buf);
    return mapped == nullptr ? std::string() : std::string(mapped);
}

// The release store pairs with the acquire load in Syslog. Stopping leaves the lines already
// recorded in place for TakeLogs.
void StartLogCapture() { gCapture.store(true, std::memory_order_release); }
void StopLogCapture() { gCapture.store(false, std::memory_order_release); }

std::vector<LogLine> TakeLogs() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::vector<LogLine> out;
    // Swapping empties the shared vector under the lock, so each line is handed out once and a
    // second call returns only what was logged since.
    if (gLogs != nullptr) out.swap(*gLogs);
    return out;
}

// Appends a slot that will fire `count` times for paths ending in pathSuffix; a count of zero or
// less arms nothing. Spent slots are not reused, so the limit of 32 covers all injections since
// the last ClearFaults, not just those still active.
void InjectFault(Fault fault, const std::string& pathSuffix, int err, int count, long shortLen) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> lock(gFaultMutex);
    // A suffix of PATH_MAX characters is already too long, because the copy below includes the
    // terminator.
    if (gSlotCount == kSlots || pathSuffix.size() >= PATH_MAX) {
        fprintf(stderr, "tarn_testbed: cannot arm fault on %s (%d armed; ClearFaults between cases)\n",
                pathSuffix.c_str(), gSlotCount);
        abort();
    }
    Slot& s = gSlots[gSlotCount++];
    s.fault = fault;
    memcpy(s.suffix, pathSuffix.c_str(), pathSuffix.size() + 1);
    s.suffixLen = pathSuffix.size();
    s.err = err;
    s.count = count;
    s.shortLen = shortLen;
    gArmed.fetch_add(1, std::memory_order_relaxed);
}

// Resets slots and tags together under one lock. Tags left behind would hold old slot numbers,
// which the next InjectFault calls assign to different faults.
void ClearFaults() {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    gArmed.store(0, std::memory_order_relaxed);
    gSlotCount = 0;
    for (auto& fd : gFdSlots) fd.store(0, std::memory_order_relaxed);
    for (Tracked& t : gObjects) t = Tracked{nullptr, 0};
}

// The malloc interposer lives in libtarn_testbed_malloc.so; without it
// (or when a sanitizer owns malloc) nothing can fail an allocation.
bool FailMallocOfSize(unsigned long size, int count) {
    using Fn = bool (*)(unsigned long, int);
    // Looking the symbol up at run time avoids a link dependency on the other library. When it is
    // absent the function returns false, which tells the caller that no allocation will fail.
    auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "tarn_testbed_fail_malloc"));
    return fn != nullptr && fn(size, count);
}

}  // namespace testbed

// ---- interposers: open ----------------------------------------------------

namespace {

// Tags a new descriptor with the faults for its path, and restores errno so that the bookkeeping
// does not show to the caller. A failed open is passed through untouched.
int FinishOpen(int fd, const char* path) {
    if (fd >= 0 && gArmed.load(std::memory_order_relaxed) != 0) {
        int saved = errno;
        TagFd(fd, path);
        errno = saved;
    } else if (fd >= 0 && fd < kFds) {
        // With nothing armed, close() returns early and leaves any old tag in place, so the tag is
        // cleared here when the number is used again.
        gFdSlots[fd].store(0, std::memory_order_relaxed);
    }
    return fd;
}

bool OpenFails(const char* path) {
    if (int err = TakeImmediate(testbed::Fault::Open, path)) {
        errno = err;
        return true;
    }
    return false;
}

}  // namespace

#define OPEN_INTERPOSER(name)                                      \
    TB_EXPORT int name(const char* path, int flags, ...) {         \
        va_list ap;                                                \
        va_start(ap, flags);                                       \
        mode_t mode = REPLAY_MODE_ARG(flags, ap);                  \
        va_end(ap);                                                \
        if (OpenFails(path)) return -1;                            \
        MAP_OR_FAIL(path, -1);                                     \
        REAL(name, int (*)(const char*, int, ...));                \
        return FinishOpen(next_##name(mapped, flags, mode), path); \
    }
OPEN_INTERPOSER(open)
OPEN_INTERPOSER(open64)

#define OPENAT_INTERPOSER(name)                                           \
    TB_EXPORT int name(int dirfd, const char* path, int flags, ...) {     \
        va_list ap;                                                       \
        va_start(ap, flags);                                              \
        mode_t mode = REPLAY_MODE_ARG(flags, ap);                         \
        va_end(ap);                                                       \
        if (OpenFails(path)) return -1;                                   \
        MAP_OR_FAIL(path, -1);                                            \
        REAL(name, int (*)(int, const char*, int, ...));                  \
        return FinishOpen(next_##name(dirfd, mapped, flags, mode), path); \
    }
OPENAT_INTERPOSER(openat)
OPENAT_INTERPOSER(openat64)

#define OPEN2_INTERPOSER(name)                               \
    TB_EXPORT int name(const char* path, int flags) {        \
        if (OpenFails(path)) return -1;                      \
        MAP_OR_FAIL(path, -1);                               \
        REAL(name, int (*)(const char*, int));               \
        return FinishOpen(next_##name(mapped, flags), path); \
    }
OPEN2_INTERPOSER(__open_2)
OPEN2_INTERPOSER(__open64_2)

#define OPENAT2_INTERPOSER(name)                                    \
    TB_EXPORT int name(int dirfd, const char* path, int flags) {    \
        if (OpenFails(path)) return -1;                             \
        MAP_OR_FAIL(path, -1);                                      \
        REAL(name, int (*)(int, const char*, int));                 \
        return FinishOpen(next_##name(dirfd, mapped, flags), path); \
    }
OPENAT2_INTERPOSER(__openat_2)
OPENAT2_INTERPOSER(__openat64_2)

// ---- interposers: streams and directories ----------------------------------

namespace {

// A stream under a Read fault: stdio reads through this cookie, which
// fails once `shortLen` bytes of the file have been delivered.
struct FaultyStream {
    // Owned by the cookie: FaultyClose closes it and then deletes the cookie.
    FILE* inner;
    unsigned slots;
    long delivered;
};

// Called by stdio to fill the wrapped stream's buffer. With shortLen 10 and a request for 4096
// bytes, the first call is cut to 10; the next finds no room left and fails with the slot's errno.
// A use is spent only on the failure, so once count reaches zero, later calls read on normally.
ssize_t FaultyRead(void* cookie, char* buf, size_t size) {
    auto* s = static_cast<FaultyStream*>(cookie);
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(gFaultMutex);
        for (int i = 0; i < gSlotCount; ++i) {
            Slot& slot = gSlots[i];
            // Spent slots are skipped, and the first one still live decides this call alone.
            if (!(s->slots & (1u << i)) || slot.count == 0) continue;
            long room = slot.shortLen - s->delivered;
            if (room <= 0) {
                err = slot.err;
                Spend(i);
            } else if (static_cast<size_t>(room) < size) {
                size = static_cast<size_t>(room);
            }
            break;
        }
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    size_t n = fread(buf, 1, size, s->inner);
    // Separates a real read error from end of file; the latter returns 0, which is how a cookie
    // reports it.
    if (n == 0 && ferror(s->inner)) return -1;
    s->delivered += static_cast<long>(n);
    return static_cast<ssize_t>(n);
}

int FaultyClose(void* cookie) {
    auto* s = static_cast<FaultyStream*>(cookie);
    // Calling the next fclose directly keeps the inner stream out of this library's own hook,
    // which would otherwise look it up among the tracked objects.
    REAL(fclose, int (*)(FILE*));
    int rc = next_fclose(s->inner);
    delete s;
    return rc;
}

FILE* WrapForReadFault(FILE* f, const char* path, const char* mode) {
    // Only the exact mode "r" is wrapped; "rb", "re" and the writing modes return the stream
    // unchanged and so see no Read fault.
    if (f == nullptr || strcmp(mode, "r") != 0) return f;
    using testbed::Fault;
    unsigned mask = MatchMask(path, Fault::Read, Fault::Read, Fault::Read);
    if (mask == 0) return f;
    auto* s = new FaultyStream{f, mask, 0};
    // The cookie has no write or seek function. Closing the wrapped stream runs FaultyClose, which
    // releases both the inner stream and the cookie.
    FILE* wrapped = fopencookie(s, mode, cookie_io_functions_t{FaultyRead, nullptr, nullptr, FaultyClose});
    if (wrapped == nullptr) {
        fprintf(stderr, "tarn_testbed: fopencookie failed for %s\n", path);
        abort();
    }
    return wrapped;
}

}  // namespace

#define FOPEN_INTERPOSER(name)                                      \
    TB_EXPORT FILE* name(const char* path, const char* mode) {      \
        if (int err = TakeImmediate(testbed::Fault::Fopen, path)) { \
            errno = err;                                            \
            return nullptr;                                         \
        }                                                           \
        MAP_OR_FAIL(path, nullptr);                                 \
        REAL(name, FILE* (*)(const char*, const char*));            \
        FILE* f = next_##name(mapped, mode);                        \
        int saved = errno;                                          \
        f = WrapForReadFault(f, path, mode);                        \
        TagObject(f, path, testbed::Fault::Fclose);                 \
        errno = saved;                                              \
        return f;                                                   \
    }
FOPEN_INTERPOSER(fopen)
FOPEN_INTERPOSER(fopen64)

TB_EXPORT DIR* opendir(const char* path) {
    if (int err = TakeImmediate(testbed::Fault::Opendir, path)) {
        errno = err;
        return nullptr;
    }
    MAP_OR_FAIL(path, nullptr);
    REAL(opendir, DIR * (*)(const char*));
    DIR* d = next_opendir(mapped);
    int saved = errno;
    TagObject(d, path, testbed::Fault::Closedir);
    errno = saved;
    return d;
}

// The tag is taken before the real close, because afterwards the address may already belong to a
// stream opened by another thread. The stream is closed even when a fault is reported, so an
// injected failure leaks nothing.
TB_EXPORT int fclose(FILE* f) {
    int err = TakeObjectFault(f);
    REAL(fclose, int (*)(FILE*));
    int rc = next_fclose(f);
    if (err == 0) return rc;
    errno = err;
    return EOF;
}

// Follows the same order as fclose: take the tag, close the directory, then report the injected
// error.
TB_EXPORT int closedir(DIR* d) {
    int err = TakeObjectFault(d);
    REAL(closedir, int (*)(DIR*));
    int rc = next_closedir(d);
    if (err == 0) return rc;
    errno = err;
    return -1;
}

// ---- interposers: descriptors ----------------------------------------------

TB_EXPORT ssize_t read(int fd, void* buf, size_t n) {
    REAL(read, ssize_t(*)(int, void*, size_t));
    if (gArmed.load(std::memory_order_relaxed) == 0 || fd < 0 || fd >= kFds) return next_read(fd, buf, n);
    unsigned mask = gFdSlots[fd].load(std::memory_order_relaxed);
    if (mask == 0) return next_read(fd, buf, n);
    int err = 0;
    long shortLen = -1;
    {
        std::lock_guard<std::mutex> lock(gFaultMutex);
        for (int i = 0; i < gSlotCount; ++i) {
            Slot& s = gSlots[i];
            if (!(mask & (1u << i)) || s.count == 0) continue;
            if (s.fault == testbed::Fault::Read) {
                err = s.err;
            } else if (s.fault == testbed::Fault::ShortRead) {
                shortLen = s.shortLen < 0 ? 0 : s.shortLen;
            } else {
                continue;
            }
            Spend(i);
            break;
        }
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    if (shortLen >= 0 && static_cast<size_t>(shortLen) < n) n = static_cast<size_t>(shortLen);
    return next_read(fd, buf, n);
}

TB_EXPORT int close(int fd) {
    REAL(close, int (*)(int));
    if (gArmed.load(std::memory_order_relaxed) == 0 || fd < 0 || fd >= kFds) return next_close(fd);
    // Cleared before the real close: once that returns, another thread may get the same number,
    // and its fresh tag must not be wiped.
    unsigned mask = gFdSlots[fd].exchange(0, std::memory_order_relaxed);
    int err = 0;
    if (mask != 0) {
        std::lock_guard<std::mutex> lock(gFaultMutex);
        for (int i = 0; i < gSlotCount; ++i) {
            if ((mask & (1u << i)) && gSlots[i].count > 0 && gSlots[i].fault == testbed::Fault::Close) {
                err = gSlots[i].err;
                Spend(i);
                break;
            }
        }
    }
    // The descriptor is really closed even if an error is then reported, so callers must not close
    // it again after an injected failure.
    int rc = next_close(fd);
    if (err == 0) return rc;
    errno = err;
    return -1;
}

// ---- interposers: syslog ----------------------------------------------------

TB_EXPORT void syslog(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The -1 marks a call without a fortify flag, which Syslog forwards to vsyslog.
    Syslog(priority, -1, fmt, ap);
    va_end(ap);
}

TB_EXPORT void vsyslog(int priority, const char* fmt, va_list ap) { Syslog(priority, -1, fmt, ap); }

TB_EXPORT void __syslog_chk(int priority, int flag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Syslog(priority, flag, fmt, ap);
    va_end(ap);
}

TB_EXPORT void __vsyslog_chk(int priority, int flag, const char* fmt, va_list ap) { Syslog(priority, flag, fmt, ap); }
