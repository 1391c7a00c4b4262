// SPDX-License-Identifier: Apache-2.0
#include "PluginLog.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace tarntools {
namespace {

std::mutex gMutex;
std::vector<std::string>* gLines;  // never freed: syslog may run at exit

// Keeps at most this many unread lines: a plug-in looping on one failure
// must not grow the tool without bound.
constexpr size_t kMaxLines = 64;

void Keep(const char* fmt, va_list ap) {
    int err = errno;
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    errno = err;  // for %m, which glibc's printf expands
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        text.assign(static_cast<size_t>(n) + 1, '\0');
        va_list again;
        va_copy(again, ap);
        errno = err;
        std::vsnprintf(&text[0], text.size(), fmt, again);
        va_end(again);
        text.resize(static_cast<size_t>(n));
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard<std::mutex> lock(gMutex);
    if (gLines == nullptr) gLines = new std::vector<std::string>;
    if (gLines->size() < kMaxLines) gLines->push_back(std::move(text));
    errno = err;
}

void Forward(int priority, const char* fmt, va_list ap) {
    using Fn = void (*)(int, const char*, va_list);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "vsyslog"));
    if (next != nullptr) next(priority, fmt, ap);
}

void Log(int priority, const char* fmt, va_list ap) {
    int err = errno;
    va_list copy;
    va_copy(copy, ap);
    Keep(fmt, copy);
    va_end(copy);
    errno = err;
    Forward(priority, fmt, ap);
    errno = err;
}

}  // namespace

std::vector<std::string> TakePluginLog() {
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<std::string> out;
    if (gLines != nullptr) out.swap(*gLines);
    return out;
}

}  // namespace tarntools

// The names the plug-in and a fortified build of it call. Linked into the
// executable and exported from it (see tools/CMakeLists.txt). They are
// libc's names, reserved ones included, and libc's headers give their
// parameters reserved names that a definition cannot take.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name,bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
__attribute__((visibility("default"))) void syslog(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tarntools::Log(priority, fmt, ap);
    va_end(ap);
}
__attribute__((visibility("default"))) void vsyslog(int priority, const char* fmt, va_list ap) {
    tarntools::Log(priority, fmt, ap);
}
__attribute__((visibility("default"))) void __syslog_chk(int priority, int, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tarntools::Log(priority, fmt, ap);
    va_end(ap);
}
__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int, const char* fmt, va_list ap) {
    tarntools::Log(priority, fmt, ap);
}
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name,bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
