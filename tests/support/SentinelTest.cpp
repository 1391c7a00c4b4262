// SPDX-License-Identifier: Apache-2.0
// This binary's own stat() bypasses the shim, as if the test bed were not
// in effect: a ConfigTree must then refuse to run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Fixture.h"

extern "C" int stat(const char* path, struct stat* st) noexcept {
#ifdef SYS_newfstatat
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
#else
    // 32-bit targets: the kernel fills the 64-bit layout; the check compares
    // the inode and the device only.
    struct stat64 wide {};
    const int rc = static_cast<int>(syscall(SYS_fstatat64, AT_FDCWD, path, &wide, 0));
    if (rc == 0) {
        st->st_ino = static_cast<ino_t>(wide.st_ino);
        st->st_dev = wide.st_dev;
    }
    return rc;
#endif
}

namespace testbed {
namespace {

TEST(SentinelDeathTest, TreeAbortsWhenConfigIsNotRedirected) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ ConfigTree tree; }, "\"/config\" is not redirected");
}

}  // namespace
}  // namespace testbed
