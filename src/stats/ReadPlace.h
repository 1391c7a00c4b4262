// SPDX-License-Identifier: Apache-2.0
// Where the readers find the tree and what becomes of a failure. The host's
// entry points read /config by absolute path and log each failure to the
// system log; the tools read a tree given as a directory descriptor that
// stands for /config, log nothing and take the failure as a value.
#ifndef TARNISCSITOP_SRC_STATS_READPLACE_H
#define TARNISCSITOP_SRC_STATS_READPLACE_H

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "common/Log.h"
#include "internal/Layout.h"

namespace tarn {

// What went wrong with one file; err is the failing call's errno, 0 for
// the causes that no call reports.
enum class Cause : unsigned char {
    None,
    Open,         // the file (or directory) could not be opened
    Read,         // the read failed
    Short,        // the file ended before a whole statistics report
    TooBig,       // the file fills the whole buffer it is read into
    Parse,        // a queue value of the text log does not split
    PathTooLong,  // the file's path does not fit
};

struct ReadFailure {
    Cause cause = Cause::None;
    int err = 0;
};

// The path the scan is at, for a tool that must say where a read hangs.
class ScanProgress {
public:
    virtual void At(const char* path) = 0;

protected:
    ~ScanProgress() = default;
};

struct ReadPlace {
    // AT_FDCWD: the paths are the absolute ones under /config. Otherwise the
    // directory that stands for /config, which the same paths are read
    // relative to, "/config/" left off.
    int root = AT_FDCWD;
    bool log = true;  // the host's lines to the system log
    // The target core's version, asked afresh for every LUN.
    int (*version)(const ReadPlace&) = nullptr;
    ScanProgress* progress = nullptr;
};

// A path under /config as the place reads it.
inline const char* PlacePath(const ReadPlace& place, const char* path) {
    return place.root == AT_FDCWD ? path : path + sizeof layout::kConfigDir;
}

// O_NONBLOCK: a FIFO in the tree must not hold the open; for the files of
// the tree the flag changes nothing.
[[nodiscard]] inline int OpenFile(const ReadPlace& place, const char* path) {
    if (place.progress != nullptr) place.progress->At(path);
    if (place.root == AT_FDCWD) return open64(path, O_RDONLY | O_NONBLOCK);
    return openat64(place.root, PlacePath(place, path), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

[[nodiscard]] inline DIR* OpenDir(const ReadPlace& place, const char* path) {
    if (place.progress != nullptr) place.progress->At(path);
    if (place.root == AT_FDCWD) return opendir(path);
    const int fd = openat64(place.root, PlacePath(place, path), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return dir;
}

}  // namespace tarn

// A host line, logged only where the place logs.
#define TARN_LOG_AT(PLACE, MODULE, FMT, ...)                   \
    do {                                                       \
        if ((PLACE).log) TARN_LOG(MODULE, FMT, ##__VA_ARGS__); \
    } while (0)

#endif
