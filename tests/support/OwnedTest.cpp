// SPDX-License-Identifier: Apache-2.0
// The owner of descriptors and directory streams: each is closed exactly
// once, whichever way it goes, and a failed close reaches the caller's
// handler with its errno.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "TestbedTest.h"
#include "internal/Owned.h"

namespace testbed {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class OwnedTest : public TestbedTest {
protected:
    void SetUp() override {
        TestbedTest::SetUp();
        tree.WriteFile("/config/target/version", "v4\n");
    }
    int Open() const { return open((tree.Root() + "/target/version").c_str(), O_RDONLY | O_CLOEXEC); }
};

TEST_F(OwnedTest, EachDescriptorIsClosedOnce) {
    int fd = -1;
    {
        tarn::OwnedFd owner(fd = Open());
        ASSERT_TRUE(owner.valid());
    }
    EXPECT_FALSE(IsOpen(fd)) << "the destructor closes";

    {
        tarn::OwnedFd owner(Open());
        fd = owner.release();
    }
    EXPECT_TRUE(IsOpen(fd)) << "released, it is the caller's";

    {
        tarn::OwnedFd owner(fd);
        const int second = Open();
        owner.Reset(second);
        EXPECT_FALSE(IsOpen(fd)) << "Reset closes what it held";
        EXPECT_TRUE(IsOpen(second));
        EXPECT_TRUE(owner.Close());
        EXPECT_FALSE(owner.valid());
        // Whatever takes the number now is not closed again by the owner.
        const int other = Open();
        ASSERT_EQ(dup2(other, second), second);
        close(other);
        fd = second;
    }
    EXPECT_TRUE(IsOpen(fd));
    close(fd);
}

TEST_F(OwnedTest, AFailedCloseReachesTheHandlerWithItsErrno) {
    int calls = 0;
    int seen = 0;
    auto handler = [&] {
        ++calls;
        seen = errno;
    };
    InjectFault(Fault::Close, "/target/version", EIO);
    { tarn::OwnedFd owner(Open(), handler); }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, EIO);

    InjectFault(Fault::Close, "/target/version", EIO);
    {
        tarn::OwnedFd owner(Open(), handler);
        EXPECT_FALSE(owner.Close()) << "Close tells its caller instead";
    }
    EXPECT_EQ(calls, 1);

    InjectFault(Fault::Closedir, "/target", ENOTDIR);
    {
        tarn::OwnedDir dir(opendir((tree.Root() + "/target").c_str()), handler);
        ASSERT_TRUE(dir.valid());
        EXPECT_NE(readdir(dir.get()), nullptr);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen, ENOTDIR);
}

}  // namespace
}  // namespace testbed
