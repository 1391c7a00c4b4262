// SPDX-License-Identifier: Apache-2.0
// libc entry points that headers only declare for fortified or old builds;
// the tests call them directly to reach their interposers.
#ifndef TARN_TESTBED_SHIMDECLS_H
#define TARN_TESTBED_SHIMDECLS_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

extern "C" {
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
int __xstat(int ver, const char* path, struct stat* st) noexcept;
int __xstat64(int ver, const char* path, struct stat64* st) noexcept;
int __lxstat(int ver, const char* path, struct stat* st) noexcept;
int __lxstat64(int ver, const char* path, struct stat64* st) noexcept;
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags) noexcept;
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags) noexcept;
void __syslog_chk(int priority, int flag, const char* fmt, ...);
}

#endif
