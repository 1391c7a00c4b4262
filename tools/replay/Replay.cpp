// SPDX-License-Identifier: Apache-2.0
// libtarniscsitop_replay.so: preloaded by luntop and the exporter for
// --root, it maps "/config" to the directory in TARNISCSITOP_REPLAY_ROOT so
// that the plug-in, unchanged, reads a captured or sample tree. It only
// redirects: the opening calls here, the rest in Redirect.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include "Environment.h"
#include "Redirect.h"

namespace {

// Takes the replay root from the environment once, when the loader brings the library in and
// normally before main, so a later change to the variable is not picked up here; an unset variable
// reaches InstallRoot as a null pointer. After that, the exported functions stand in for the libc
// calls of the same names. Each one turns its path into `mapped`, looks up the next definition of
// its own name and calls that with the other arguments as they came. The root is the state they
// depend on, and the *at forms hand their directory descriptor on untouched.
__attribute__((constructor)) void LoadRootFromEnvironment() { replay::InstallRoot(getenv(replay::kRootEnv)); }

}  // namespace

// The names below are libc's, reserved identifiers included, and so are
// the declarations' parameter names in its headers.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-inconsistent-declaration-parameter-name,bugprone-macro-parentheses)
#define OPEN_INTERPOSER(name)                                  \
    REPLAY_EXPORT int name(const char* path, int flags, ...) { \
        va_list ap;                                            \
        va_start(ap, flags);                                   \
        mode_t mode = REPLAY_MODE_ARG(flags, ap);              \
        va_end(ap);                                            \
        REPLAY_MAP_OR_FAIL(path, -1);                          \
        REPLAY_REAL(name, int (*)(const char*, int, ...));     \
        return next_##name(mapped, flags, mode);               \
    }
// The mode is fetched before the path is mapped, so that va_end has run by the time the mapping
// can return early with -1. It is passed on in every call, since libc ignores it unless the flags
// create a file. The 64 name needs its own copy because a program built with 64-bit file offsets
// calls open64, not open.
OPEN_INTERPOSER(open)
OPEN_INTERPOSER(open64)

#define OPENAT_INTERPOSER(name)                                           \
    REPLAY_EXPORT int name(int dirfd, const char* path, int flags, ...) { \
        va_list ap;                                                       \
        va_start(ap, flags);                                              \
        mode_t mode = REPLAY_MODE_ARG(flags, ap);                         \
        va_end(ap);                                                       \
        REPLAY_MAP_OR_FAIL(path, -1);                                     \
        REPLAY_REAL(name, int (*)(int, const char*, int, ...));           \
        return next_##name(dirfd, mapped, flags, mode);                   \
    }
OPENAT_INTERPOSER(openat)
OPENAT_INTERPOSER(openat64)

#define OPEN2_INTERPOSER(name)                            \
    REPLAY_EXPORT int name(const char* path, int flags) { \
        REPLAY_MAP_OR_FAIL(path, -1);                     \
        REPLAY_REAL(name, int (*)(const char*, int));     \
        return next_##name(mapped, flags);                \
    }
OPEN2_INTERPOSER(__open_2)
OPEN2_INTERPOSER(__open64_2)

#define OPENAT2_INTERPOSER(name)                                     \
    REPLAY_EXPORT int name(int dirfd, const char* path, int flags) { \
        REPLAY_MAP_OR_FAIL(path, -1);                                \
        REPLAY_REAL(name, int (*)(int, const char*, int));           \
        return next_##name(dirfd, mapped, flags);                    \
    }
OPENAT2_INTERPOSER(__openat_2)
OPENAT2_INTERPOSER(__openat64_2)

#define FOPEN_INTERPOSER(name)                                     \
    REPLAY_EXPORT FILE* name(const char* path, const char* mode) { \
        REPLAY_MAP_OR_FAIL(path, nullptr);                         \
        REPLAY_REAL(name, FILE* (*)(const char*, const char*));    \
        return next_##name(mapped, mode);                          \
    }
FOPEN_INTERPOSER(fopen)
FOPEN_INTERPOSER(fopen64)

REPLAY_EXPORT DIR* opendir(const char* path) {
    // This declares `mapped`, so it has to come first; nullptr is how opendir reports failure,
    // where the descriptor calls use -1.
    REPLAY_MAP_OR_FAIL(path, nullptr);
    // The pointer type must match libc's opendir exactly, as the call below goes through it.
    REPLAY_REAL(opendir, DIR * (*)(const char*));
    // The caller owns the returned stream and ends it with closedir, as with a plain opendir.
    return next_opendir(mapped);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-inconsistent-declaration-parameter-name,bugprone-macro-parentheses)
