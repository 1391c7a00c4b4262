// SPDX-License-Identifier: Apache-2.0
// The root of the redirection, and the interposers that only map a path:
// stat, access, readlink and realpath in their every form. The hot path
// stays allocation-free: the mapped path is built on the stack.
#include "Redirect.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace replay {
namespace {

// One root with everything derived from it, filled in before it is published. Readers take a
// single pointer, so the lengths and texts they see belong together. After publication only
// retired is written.
struct RootDir {
    char dir[PATH_MAX];
    size_t len;
    char canonical[PATH_MAX];  // for mapping realpath() results back
    size_t canonicalLen;
    RootDir* retired;  // chain of replaced roots
};

// Readers load this without a lock; gRootMutex is for those who replace it, and also guards
// gRetired.
std::atomic<const RootDir*> gRoot{nullptr};
std::mutex gRootMutex;
RootDir* gRetired;

// Comparing 7 characters first makes path[7] readable: it is the zero byte for "/config", a slash
// for "/config/x", and 'x' for "/configx", which is refused.
bool IsConfigPath(const char* path) {
    return path != nullptr && path[0] == '/' && strncmp(path, "/config", 7) == 0 && (path[7] == '\0' || path[7] == '/');
}

}  // namespace

// RTLD_NEXT starts the search after this object; a default lookup could find the interposer itself
// and recurse without end.
void* Next(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (fn == nullptr) {
        fprintf(stderr, "replay: no next definition of %s\n", name);
        abort();
    }
    return fn;
}

void InstallRoot(const char* dir) {
    RootDir* fresh = nullptr;
    if (dir != nullptr && dir[0] != '\0') {
        // Trailing slashes are cut below, so "/tmp/t/" maps "/config/a" to "/tmp/t/a" without a
        // double slash. A lone "/" is kept.
        size_t len = strlen(dir);
        while (len > 1 && dir[len - 1] == '/') --len;
        if (len >= PATH_MAX) {
            fprintf(stderr, "replay: root too long: %s\n", dir);
            abort();
        }
        // calloc's zeros supply the terminator, since the copy below takes just len bytes.
        fresh = static_cast<RootDir*>(calloc(1, sizeof(RootDir)));
        if (fresh == nullptr) abort();
        memcpy(fresh->dir, dir, len);
        fresh->len = len;
        using RealpathFn = char* (*)(const char*, char*);
        // Calls the next realpath directly; the interposer in this file would map the argument
        // through the root still in force.
        auto next = reinterpret_cast<RealpathFn>(Next("realpath"));
        // When the directory cannot be resolved, for example because it does not exist, its given
        // spelling serves as the canonical one.
        if (next(fresh->dir, fresh->canonical) == nullptr) memcpy(fresh->canonical, fresh->dir, len + 1);
        fresh->canonicalLen = strlen(fresh->canonical);
    }
    std::lock_guard<std::mutex> lock(gRootMutex);
    // The release half makes the filled fields visible to readers that load the pointer with
    // acquire. A null fresh switches the redirection off.
    const RootDir* old = gRoot.exchange(fresh, std::memory_order_acq_rel);
    if (old != nullptr) {
        auto* r = const_cast<RootDir*>(old);
        r->retired = gRetired;
        gRetired = r;
    }
}

// The text stays valid after a later InstallRoot, because replaced roots are not freed.
const char* Root(size_t* len) {
    const RootDir* root = gRoot.load(std::memory_order_acquire);
    *len = root == nullptr ? 0 : root->len;
    return root == nullptr ? "" : root->dir;
}

const char* Map(const char* path, char (&buf)[PATH_MAX]) {
    // An unmapped path comes back as the same pointer, and the realpath interposers compare
    // pointers to learn whether a mapping took place.
    if (!IsConfigPath(path)) return path;
    const RootDir* root = gRoot.load(std::memory_order_acquire);
    if (root == nullptr) return path;
    size_t rest = strlen(path + 7);
    // The 1 is for the zero byte; filling the buffer exactly is allowed. Root "/tmp/t" and path
    // "/config/target" give 6 + 7 + 1 = 14 bytes.
    if (root->len + rest + 1 > sizeof buf) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(buf, root->dir, root->len);
    memcpy(buf + root->len, path + 7, rest + 1);
    return buf;
}

char* MapBack(char* resolved) {
    const RootDir* root = gRoot.load(std::memory_order_acquire);
    if (resolved == nullptr || root == nullptr) return resolved;
    size_t n = root->canonicalLen;
    if (n < 7) return resolved;  // "/config" would not fit in place
    // The character after the prefix must end a component, or root "/tmp/tree" would also claim
    // "/tmp/tree2".
    if (strncmp(resolved, root->canonical, n) != 0 || (resolved[n] != '\0' && resolved[n] != '/')) return resolved;
    // Source and target overlap, hence memmove. With canonical root "/tmp/tree", n is 9: "/target"
    // and its zero byte move from offset 9 to 7, then "/config" fills the front.
    memmove(resolved + 7, resolved + n, strlen(resolved + n) + 1);  // "/config" is never longer
    memcpy(resolved, "/config", 7);
    return resolved;
}

}  // namespace replay

// The names below are libc's, reserved identifiers included, and so are
// the declarations' parameter names in its headers.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-inconsistent-declaration-parameter-name,bugprone-macro-parentheses)
#define PATH_INTERPOSER(ret, name, failValue, params, args) \
    REPLAY_EXPORT ret name params noexcept {                \
        REPLAY_MAP_OR_FAIL(path, failValue);                \
        REPLAY_REAL(name, ret(*) params);                   \
        return next_##name args;                            \
    }

// Each use defines one exported function that maps its path, then forwards to the next definition.
// The parameter list has to name the path `path`, and the argument list passes `mapped` in its
// place. A dirfd goes through unchanged: relative paths are not mapped, and absolute ones ignore
// it.
PATH_INTERPOSER(int, stat, -1, (const char* path, struct stat* st), (mapped, st))
PATH_INTERPOSER(int, stat64, -1, (const char* path, struct stat64* st), (mapped, st))
PATH_INTERPOSER(int, lstat, -1, (const char* path, struct stat* st), (mapped, st))
PATH_INTERPOSER(int, lstat64, -1, (const char* path, struct stat64* st), (mapped, st))
PATH_INTERPOSER(int, fstatat, -1, (int dirfd, const char* path, struct stat* st, int flags), (dirfd, mapped, st, flags))
PATH_INTERPOSER(int, fstatat64, -1, (int dirfd, const char* path, struct stat64* st, int flags),
                (dirfd, mapped, st, flags))
PATH_INTERPOSER(int, statx, -1, (int dirfd, const char* path, int flags, unsigned mask, struct statx* st),
                (dirfd, mapped, flags, mask, st))
// Binaries built against glibc before 2.33 still call these.
PATH_INTERPOSER(int, __xstat, -1, (int ver, const char* path, struct stat* st), (ver, mapped, st))
PATH_INTERPOSER(int, __xstat64, -1, (int ver, const char* path, struct stat64* st), (ver, mapped, st))
PATH_INTERPOSER(int, __lxstat, -1, (int ver, const char* path, struct stat* st), (ver, mapped, st))
PATH_INTERPOSER(int, __lxstat64, -1, (int ver, const char* path, struct stat64* st), (ver, mapped, st))
PATH_INTERPOSER(int, __fxstatat, -1, (int ver, int dirfd, const char* path, struct stat* st, int flags),
                (ver, dirfd, mapped, st, flags))
PATH_INTERPOSER(int, __fxstatat64, -1, (int ver, int dirfd, const char* path, struct stat64* st, int flags),
                (ver, dirfd, mapped, st, flags))
PATH_INTERPOSER(int, access, -1, (const char* path, int mode), (mapped, mode))
PATH_INTERPOSER(int, faccessat, -1, (int dirfd, const char* path, int mode, int flags), (dirfd, mapped, mode, flags))
PATH_INTERPOSER(ssize_t, readlink, -1, (const char* path, char* buf, size_t len), (mapped, buf, len))
PATH_INTERPOSER(ssize_t, readlinkat, -1, (int dirfd, const char* path, char* buf, size_t len),
                (dirfd, mapped, buf, len))
PATH_INTERPOSER(ssize_t, __readlink_chk, -1, (const char* path, char* buf, size_t len, size_t buflen),
                (mapped, buf, len, buflen))
PATH_INTERPOSER(ssize_t, __readlinkat_chk, -1, (int dirfd, const char* path, char* buf, size_t len, size_t buflen),
                (dirfd, mapped, buf, len, buflen))

REPLAY_EXPORT char* realpath(const char* path, char* resolved) noexcept {
    REPLAY_MAP_OR_FAIL(path, nullptr);
    REPLAY_REAL(realpath, char* (*)(const char*, char*));
    char* out = next_realpath(mapped, resolved);
    // A caller that asked by a path outside "/config" gets the real answer, even when it lies in
    // the tree.
    return mapped == path ? out : replay::MapBack(out);
}

REPLAY_EXPORT char* __realpath_chk(const char* path, char* resolved, size_t resolvedLen) noexcept {
    REPLAY_MAP_OR_FAIL(path, nullptr);
    REPLAY_REAL(__realpath_chk, char* (*)(const char*, char*, size_t));
    // The length check is made against the longer, real path; mapping back never lengthens it, so
    // the result still fits the caller's buffer.
    char* out = next___realpath_chk(mapped, resolved, resolvedLen);
    return mapped == path ? out : replay::MapBack(out);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-inconsistent-declaration-parameter-name,bugprone-macro-parentheses)
