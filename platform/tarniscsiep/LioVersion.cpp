// SPDX-License-Identifier: Apache-2.0
// The tests' stand-in for the maker's libtarniscsiep.so.6, which the plug-in
// opens at run time. It counts its calls, so that tests can tell that the
// plug-in asked it, and how often. The target core announces itself in
// the first line of its version file, e.g.
//   "Target Engine Core ConfigFS Infrastructure v4.1.0 on Linux/x86_64 on 6.1.0"
// and the major number after the first " v" is the version.
#include "tarniscsiep.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char kVersionPath[] = "/config/target/version";

std::atomic<unsigned long> calls{0};

int ParseLioVersion(const char* line) {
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

extern "C" __attribute__((visibility("default"))) unsigned long TarnStandinCalls(void) { return calls.load(); }

extern "C" __attribute__((visibility("default"))) int TARNiSCSIGetLioVersion(void) {
    calls.fetch_add(1);
    // Plain open/read: the plug-in asks once per LUN, so this stays cheap.
    int fd = open(kVersionPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    buf[std::strcspn(buf, "\n")] = '\0';
    return ParseLioVersion(buf);
}
