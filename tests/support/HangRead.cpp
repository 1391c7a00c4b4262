// SPDX-License-Identifier: Apache-2.0
// A read that never returns, for the tests of the tools' deadlines:
// preloaded, read() on a descriptor whose file's path ends with
// $TARN_HANG_READ_SUFFIX blocks for good, as a configfs read can that the
// kernel does not answer. Every other read is libc's.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);

bool Hangs(int fd) {
    const char* suffix = getenv("TARN_HANG_READ_SUFFIX");
    if (suffix == nullptr || *suffix == '\0') return false;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const size_t len = strlen(suffix);
    return static_cast<size_t>(n) >= len && strcmp(path + n - len, suffix) == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void* buf, size_t count) {
    static ReadFn next = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    if (Hangs(fd))
        for (;;) sleep(3600);
    return next(fd, buf, count);
}
