// SPDX-License-Identifier: Apache-2.0
// The redirection of "/config" to a fixture tree that the test bed makes: the
// root it maps to and the lookup of the next definition of an interposed
// libc function. The test bed compiles it in; nothing here is exported.
#ifndef TARNISCSITOP_REPLAY_REDIRECT_H
#define TARNISCSITOP_REPLAY_REDIRECT_H

#include <limits.h>
#include <stddef.h>

#include <atomic>

#define REPLAY_EXPORT extern "C" __attribute__((visibility("default")))

namespace replay {

// The next definition of `name` (libc, or a sanitizer runtime that in turn
// calls libc); aborts when there is none.
void* Next(const char* name);

// Directory that stands in for "/config" ("/config" itself and every path
// below it; "/configx" is not touched). Null or empty: the redirection is
// off. Replaced roots stay allocated: another thread may still be mapping
// with one.
void InstallRoot(const char* dir);
// The current root ("" when off) and its length.
const char* Root(size_t* len);

// The path to hand to the kernel: `path` itself, or `buf` holding the
// mapped path; null with ENAMETOOLONG when the mapping does not fit.
const char* Map(const char* path, char (&buf)[PATH_MAX]);

// A resolved path inside the mapped tree is given back as "/config/...",
// so that a caller walking the tree stays in the view it started from.
char* MapBack(char* resolved);

}  // namespace replay

// Resolved on first use: another library's constructor may reach an
// interposer before ours has run. A racing second lookup stores the same
// pointer.
#define REPLAY_REAL(name, ...)                                           \
    using name##_fn = __VA_ARGS__;                                       \
    static std::atomic<name##_fn> real_##name{nullptr};                  \
    name##_fn next_##name = real_##name.load(std::memory_order_relaxed); \
    if (next_##name == nullptr) {                                        \
        next_##name = reinterpret_cast<name##_fn>(replay::Next(#name));  \
        real_##name.store(next_##name, std::memory_order_relaxed);       \
    }

#define REPLAY_MAP_OR_FAIL(path, failValue)             \
    char mapped_buf[PATH_MAX];                          \
    const char* mapped = replay::Map(path, mapped_buf); \
    if (mapped == nullptr) return failValue;

// open(2) takes a mode only when it may create a file.
#define REPLAY_MODE_ARG(flags, ap) \
    (((flags)&O_CREAT) || ((flags)&__O_TMPFILE) == __O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0)

#endif
