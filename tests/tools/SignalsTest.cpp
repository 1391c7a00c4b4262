// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Signals.h"

namespace luntop {
namespace {

int gPipe = -1;
extern "C" void WriteMark() {
    char c = 'x';
    (void)!write(gPipe, &c, 1);
}

// Runs `body` in a child process; its wait status.
template <typename F>
int InChild(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(SignalsTest, AStopOutsideTheViewCleansUpAndEndsByTheSignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        int status = InChild([&] {
            close(fds[0]);
            gPipe = fds[1];
            OnDeath(WriteMark);
            // The view was there and left: its leaving does not take the clean-up away.
            CatchStops(true);
            CatchStops(false);
            raise(sig);
        });
        close(fds[1]);
        char c = 0;
        EXPECT_EQ(read(fds[0], &c, 1), 1) << "no clean-up on " << sig;
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}

TEST(SignalsTest, TheViewNotesAStopAndLivesOn) {
    int status = InChild([] {
        CatchStops(true);
        raise(SIGTERM);
        _exit(Caught() == SIGTERM ? 7 : 8);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// Started with SIGINT ignored (a background job of a script), luntop
// without a clean-up leaves it ignored once the view is gone.
TEST(SignalsTest, AnIgnoredStopStaysIgnoredAfterTheView) {
    int status = InChild([] {
        signal(SIGINT, SIG_IGN);
        CatchStops(true);
        CatchStops(false);
        raise(SIGINT);
        _exit(7);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace luntop
