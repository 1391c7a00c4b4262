// SPDX-License-Identifier: Apache-2.0
// The owner of descriptors, directory streams and a C library's handles:
// each is closed exactly once, whichever way it goes, moved owners
// included, and a failed close reaches the caller's handler with its errno.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

// A C library's handles: what its free function was given, in order.
std::vector<int*> gFreed;
void Free(int* handle) { gFreed.push_back(handle); }
int FreeFailing(int* handle) {
    gFreed.push_back(handle);
    errno = EBUSY;
    return -1;
}

TEST_F(OwnedTest, OwnersMovedIntoAVectorAndBetweenEachOtherFreeEachHandleOnce) {
    gFreed.clear();
    int a = 0, b = 0, c = 0;
    using Freed = tarn::Owned<tarn::FreedBy<int*, Free>>;
    {
        std::vector<Freed> owners;
        // Each growth of the vector moves the owners already in it.
        for (int* h : {&a, &b, &c}) owners.emplace_back(h);
        EXPECT_TRUE(gFreed.empty()) << "a move frees nothing";
        Freed moved(std::move(owners[0]));
        EXPECT_FALSE(owners[0].valid()) << "the owner moved from holds nothing";
        EXPECT_EQ(moved.get(), &a);
        owners[1] = std::move(moved);
        EXPECT_EQ(gFreed, std::vector<int*>{&b}) << "the owner moved to frees what it held";
        owners[1] = std::move(owners[1]);
        EXPECT_EQ(owners[1].get(), &a) << "a move to itself keeps the handle";
    }
    std::vector<int*> freed = gFreed;
    std::sort(freed.begin(), freed.end());
    std::vector<int*> once = {&a, &b, &c};
    std::sort(once.begin(), once.end());
    EXPECT_EQ(freed, once);

    // Descriptors likewise: moved, closed once, by the last owner.
    int fd = -1;
    {
        std::vector<tarn::OwnedFd<>> fds;
        fds.emplace_back(fd = Open());
        for (int i = 0; i < 8; ++i) fds.emplace_back(Open());
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));

    // A free that returns an int reports its failure as a close does.
    gFreed.clear();
    int calls = 0, seen = 0;
    auto handler = [&] {
        ++calls;
        seen = errno;
    };
    { tarn::Owned<tarn::FreedBy<int*, FreeFailing>, decltype(handler)> owner(&a, handler); }
    EXPECT_EQ(gFreed, std::vector<int*>{&a});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, EBUSY);
    tarn::Owned<tarn::FreedBy<int*, FreeFailing>> owner(&b);
    EXPECT_FALSE(owner.Close());
    EXPECT_FALSE(owner.valid());
}

}  // namespace
}  // namespace testbed
