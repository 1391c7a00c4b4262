// SPDX-License-Identifier: Apache-2.0
// Built with _FORTIFY_SOURCE=2 -O2: the calls below compile to the
// checking forms (__open_2, __syslog_chk, __vsyslog_chk, __realpath_chk,
// __readlink_chk) that fortified library code emits.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include "TestbedTest.h"

#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 2
#error "this file must be built fortified"
#endif

namespace testbed {
namespace {

using FortifiedTest = TestbedTest;

void Vlog(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsyslog(LOG_ERR, fmt, ap);
    va_end(ap);
}

TEST_F(FortifiedTest, CheckingFormsAreRedirectedAndCaptured) {
    tree.WriteFile("/config/target/version", "fortified\n");
    tree.Symlink("version", "/config/target/link");

    volatile int flags = O_RDONLY;  // not a constant: open() becomes __open_2
    int fd = open("/config/target/version", flags);
    ASSERT_GE(fd, 0) << strerror(errno);
    char buf[32] = {};
    EXPECT_EQ(10, read(fd, buf, sizeof buf));
    EXPECT_STREQ("fortified\n", buf);
    close(fd);

    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, realpath("/config/target/link", resolved));
    EXPECT_STREQ("/config/target/version", resolved);
    char target[16] = {};
    volatile size_t room = sizeof target - 1;  // not a constant: readlink() becomes __readlink_chk
    EXPECT_EQ(7, readlink("/config/target/link", target, room));
    EXPECT_STREQ("version", target);

    errno = ENOENT;
    syslog(LOG_ERR, "s %s err=%m.", "x");
    errno = EACCES;
    Vlog("v %d err=%m.", 7);
    EXPECT_EQ((std::vector<std::string>{"s x err=No such file or directory.", "v 7 err=Permission denied."}),
              LogTexts());
    EXPECT_TRUE(AllLogsAtErr());
}

}  // namespace
}  // namespace testbed
