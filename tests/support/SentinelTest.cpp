// This binary's own stat() bypasses the shim, as if the test bed were not
// in effect: a ConfigTree must then refuse to run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Fixture.h"

extern "C" int stat(const char* path, struct stat* st) noexcept {
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
}

namespace testbed {
namespace {

TEST(SentinelDeathTest, TreeAbortsWhenConfigIsNotRedirected) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ ConfigTree tree; }, "\"/config\" is not redirected");
}

}  // namespace
}  // namespace testbed
