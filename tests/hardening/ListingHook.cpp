// SPDX-License-Identifier: Apache-2.0
// readdir and readdir64 of this executable come before libc's in the
// lookup order (the executable exports them), so the library's listing
// passes through here; everything else goes to the next definition.
#include "ListingHook.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace hardening {
namespace {

// Guards the three variables below. They hold one armed action at a time, which the first matching
// read takes away.
std::mutex gMutex;
std::string gSuffix;
std::function<void()> gAction;
bool gFired = false;

// RTLD_NEXT skips this executable's own definition; a plain lookup could find the hook again and
// recurse without end.
void* Next(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (fn == nullptr) {
        fprintf(stderr, "listing hook: no next %s\n", name);
        abort();
    }
    return fn;
}

void AfterRead(DIR* dir) {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gAction) return;
        char link[64];
        char path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(dir));
        ssize_t n = readlink(link, path, sizeof path - 1);
        if (n <= 0) return;
        // readlink writes no terminator, so the length it returns has to bound the string.
        std::string p(path, static_cast<size_t>(n));
        if (p.size() < gSuffix.size() || p.compare(p.size() - gSuffix.size(), gSuffix.size(), gSuffix) != 0) return;
        action = std::move(gAction);
        // A moved-from function has no specified state, so it is cleared explicitly to make the
        // action run once.
        gAction = nullptr;
    }
    // Runs without the lock, since the action may list directories itself and come back here;
    // holding the mutex would deadlock.
    action();
    std::lock_guard<std::mutex> lock(gMutex);
    // Set only after the action has returned, so a true ListingHookFired means its work is done.
    gFired = true;
}

}  // namespace

void AfterFirstReaddir(const std::string& dirSuffix, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSuffix = dirSuffix;
    gAction = std::move(action);
    gFired = false;
}

bool ListingHookFired() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gFired;
}

void ClearListingHook() {
    std::lock_guard<std::mutex> lock(gMutex);
    gAction = nullptr;
    gFired = false;
}

}  // namespace hardening

extern "C" struct dirent* readdir(DIR* dir) {
    static auto next = reinterpret_cast<struct dirent* (*)(DIR*)>(hardening::Next("readdir"));
    struct dirent* entry = next(dir);
    // A null entry means end or error depending on errno, so the hook's own calls must not change
    // it.
    int err = errno;
    hardening::AfterRead(dir);
    errno = err;
    return entry;
}

extern "C" struct dirent64* readdir64(DIR* dir) {
    static auto next = reinterpret_cast<struct dirent64* (*)(DIR*)>(hardening::Next("readdir64"));
    struct dirent64* entry = next(dir);
    int err = errno;
    hardening::AfterRead(dir);
    errno = err;
    return entry;
}
