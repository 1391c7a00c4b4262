// SPDX-License-Identifier: Apache-2.0
// The maker's library is looked up at run time rather than linked, so that
// the plug-in and its packages need nothing but the maker's own file on the
// appliance, and run without it elsewhere.
#include "stats/TargetCoreVersion.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/Log.h"

namespace tarn {
namespace {

constexpr const char kMakerLibrary[] = "libtarniscsiep.so.6";
constexpr const char kMakerFunction[] = "TARNiSCSIGetLioVersion";
constexpr const char kVersionPath[] = "/config/target/version";

// "Target Engine Core ConfigFS Infrastructure v4.1.0 on Linux/x86_64 ..."
int ParseVersionLine(const char* line) {
    const char* mark = std::strstr(line, " v");
    if (mark == nullptr) return -1;
    const char* p = mark + 2;
    if (*p < '0' || *p > '9') return -1;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) return -1;
    }
    return static_cast<int>(value);
}

}  // namespace

int ReadVersionFile(int at, const char* path) {
    // One open, read and close on every call: nothing is kept between calls.
    int fd = openat(at, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    buf[std::strcspn(buf, "\n")] = '\0';
    return ParseVersionLine(buf);
}

int ReadTargetCoreVersionFile() { return ReadVersionFile(AT_FDCWD, kVersionPath); }

TargetCoreVersionSource::TargetCoreVersionSource(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        TARN_LOG(kStatsModule, "%s; the target core's version is read from %s.", why != nullptr ? why : library,
                 kVersionPath);
        return;
    }
    void* fn = dlsym(handle, kMakerFunction);
    if (fn == nullptr) {
        TARN_LOG(kStatsModule, "%s has no %s; the target core's version is read from %s.", library, kMakerFunction,
                 kVersionPath);
        dlclose(handle);
        return;
    }
    handle_ = handle;
    // POSIX guarantees that dlsym's object pointer converts to a function's.
    maker_ = reinterpret_cast<int (*)(void)>(fn);
}

int TargetCoreVersionSource::operator()() const { return maker_ != nullptr ? maker_() : ReadTargetCoreVersionFile(); }

int TargetCoreVersion() {
    static const TargetCoreVersionSource source(kMakerLibrary);
    return source();
}

}  // namespace tarn
