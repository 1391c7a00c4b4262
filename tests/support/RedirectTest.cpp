// SPDX-License-Identifier: Apache-2.0
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ShimDecls.h"
#include "TestbedTest.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros.
#define TARN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang answers through __has_feature instead. The question sits in a nested #if because the
// expression would not parse where __has_feature is undefined.
#define TARN_SANITIZED 1
#endif
#endif
#ifndef TARN_SANITIZED
// Defined in either case, so the test below can use it as a plain #if value.
#define TARN_SANITIZED 0
#endif

namespace testbed {
namespace {

// The struct stat layout that the __xstat forms are told of (glibc's
// _STAT_VER, which its headers no longer define).
#ifdef __i386__
constexpr int kStatVer = 3;
#else
constexpr int kStatVer = 1;  // x86_64
#endif

// The prefix keeps a failure from matching an expected text. It must be called before anything
// else changes errno.
std::string Err() { return std::string("failed: ") + strerror(errno); }

// Takes the result of an open call directly: a negative descriptor becomes the error text while
// errno is still that of the open. It closes the descriptor itself. One read of up to 64 bytes is
// enough for the short version lines used here.
std::string ReadFd(int fd) {
    if (fd < 0) return Err();
    char buf[64] = {};
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n < 0 ? Err() : std::string(buf, static_cast<size_t>(n));
}

// The stream counterpart of ReadFd, which takes over the stream and closes it. A read that fails
// gives an empty string, which matches no expected content.
std::string ReadStream(FILE* f) {
    if (f == nullptr) return Err();
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    return std::string(buf, n);
}

// A template because struct stat and struct stat64 are distinct types that share the member
// st_ino. The structure is looked at only when rc is 0.
template <typename St>
std::string Inode(int rc, const St& st) {
    return rc != 0 ? Err() : "inode " + std::to_string(st.st_ino);
}

// Each entry observes "<dir>/version" through one entry point: its bytes,
// its inode, or (for link and directory calls) what names it.
struct Family {
    // Also the trace label of a failure, and what Expected looks at to recognize the readlink
    // calls.
    const char* name;
    enum { Bytes, InodeOf, Text } kind;
    std::string (*observe)(const std::string& dir);
};

// The directory is a parameter so that one entry can be run on the "/config" view, on the tree's
// real path and on a directory that does not exist. The lambdas capture nothing, which lets them
// convert to the plain function pointer in Family.
const Family kFamilies[] = {
    {"open", Family::Bytes, [](const std::string& d) { return ReadFd(open((d + "/version").c_str(), O_RDONLY)); }},
    {"open64", Family::Bytes, [](const std::string& d) { return ReadFd(open64((d + "/version").c_str(), O_RDONLY)); }},
    {"openat", Family::Bytes,
     [](const std::string& d) { return ReadFd(openat(AT_FDCWD, (d + "/version").c_str(), O_RDONLY)); }},
    {"openat64", Family::Bytes,
     [](const std::string& d) { return ReadFd(openat64(AT_FDCWD, (d + "/version").c_str(), O_RDONLY)); }},
    {"__open_2", Family::Bytes,
     [](const std::string& d) { return ReadFd(__open_2((d + "/version").c_str(), O_RDONLY)); }},
    {"__open64_2", Family::Bytes,
     [](const std::string& d) { return ReadFd(__open64_2((d + "/version").c_str(), O_RDONLY)); }},
    {"__openat_2", Family::Bytes,
     [](const std::string& d) { return ReadFd(__openat_2(AT_FDCWD, (d + "/version").c_str(), O_RDONLY)); }},
    {"__openat64_2", Family::Bytes,
     [](const std::string& d) { return ReadFd(__openat64_2(AT_FDCWD, (d + "/version").c_str(), O_RDONLY)); }},
    {"fopen", Family::Bytes, [](const std::string& d) { return ReadStream(fopen((d + "/version").c_str(), "r")); }},
    {"fopen64", Family::Bytes, [](const std::string& d) { return ReadStream(fopen64((d + "/version").c_str(), "r")); }},
    {"stat", Family::InodeOf,
     [](const std::string& d) {
         struct stat st {};
         return Inode(stat((d + "/version").c_str(), &st), st);
     }},
    {"stat64", Family::InodeOf,
     [](const std::string& d) {
         struct stat64 st {};
         return Inode(stat64((d + "/version").c_str(), &st), st);
     }},
    {"lstat", Family::InodeOf,
     [](const std::string& d) {
         // "version" is a regular file and not a link, so the lstat forms must report the same
         // inode as the stat forms.
         struct stat st {};
         return Inode(lstat((d + "/version").c_str(), &st), st);
     }},
    {"lstat64", Family::InodeOf,
     [](const std::string& d) {
         struct stat64 st {};
         return Inode(lstat64((d + "/version").c_str(), &st), st);
     }},
    {"fstatat", Family::InodeOf,
     [](const std::string& d) {
         struct stat st {};
         return Inode(fstatat(AT_FDCWD, (d + "/version").c_str(), &st, 0), st);
     }},
    {"fstatat64", Family::InodeOf,
     [](const std::string& d) {
         struct stat64 st {};
         return Inode(fstatat64(AT_FDCWD, (d + "/version").c_str(), &st, 0), st);
     }},
    {"statx", Family::InodeOf,
     [](const std::string& d) {
         struct statx st {};
         // Asks for the inode number alone. The structure has its own member names, so Inode
         // cannot be used for it.
         if (statx(AT_FDCWD, (d + "/version").c_str(), 0, STATX_INO, &st) != 0) return Err();
         return "inode " + std::to_string(st.stx_ino);
     }},
    {"__xstat", Family::InodeOf,
     [](const std::string& d) {
         struct stat st {};
         // The old forms take the layout version as an extra first argument.
         return Inode(__xstat(kStatVer, (d + "/version").c_str(), &st), st);
     }},
    {"__xstat64", Family::InodeOf,
     [](const std::string& d) {
         struct stat64 st {};
         return Inode(__xstat64(kStatVer, (d + "/version").c_str(), &st), st);
     }},
    {"__lxstat", Family::InodeOf,
     [](const std::string& d) {
         struct stat st {};
         return Inode(__lxstat(kStatVer, (d + "/version").c_str(), &st), st);
     }},
    {"__lxstat64", Family::InodeOf,
     [](const std::string& d) {
         struct stat64 st {};
         return Inode(__lxstat64(kStatVer, (d + "/version").c_str(), &st), st);
     }},
    {"__fxstatat", Family::InodeOf,
     [](const std::string& d) {
         struct stat st {};
         return Inode(__fxstatat(kStatVer, AT_FDCWD, (d + "/version").c_str(), &st, 0), st);
     }},
    {"__fxstatat64", Family::InodeOf,
     [](const std::string& d) {
         struct stat64 st {};
         return Inode(__fxstatat64(kStatVer, AT_FDCWD, (d + "/version").c_str(), &st, 0), st);
     }},
    {"access", Family::Text,
     [](const std::string& d) { return access((d + "/version").c_str(), R_OK) == 0 ? std::string("ok") : Err(); }},
    {"faccessat", Family::Text,
     [](const std::string& d) {
         return faccessat(AT_FDCWD, (d + "/version").c_str(), R_OK, 0) == 0 ? std::string("ok") : Err();
     }},
    {"opendir", Family::Text,
     [](const std::string& d) {
         // Opens the directory itself, not "version" in it, so the mapping of a directory path is
         // what is observed.
         DIR* dir = opendir(d.c_str());
         if (dir == nullptr) return Err();
         // Tells a directory that opened but lacks the file, such as a wrong one, from a failure
         // to open.
         std::string found = "no entry";
         while (dirent* e = readdir(dir))
             if (strcmp(e->d_name, "version") == 0) found = "ok";
         closedir(dir);
         return found;
     }},
    {"readlink", Family::Text,
     [](const std::string& d) {
         char buf[64] = {};
         // readlink does not terminate its result; the zeroed buffer and the byte held back do. 7
         // is the length of "version", the link's text, which must come back as stored and not as
         // a mapped path.
         return readlink((d + "/link").c_str(), buf, sizeof buf - 1) == 7 ? std::string(buf) + " ok" : Err();
     }},
    {"readlinkat", Family::Text,
     [](const std::string& d) {
         char buf[64] = {};
         return readlinkat(AT_FDCWD, (d + "/link").c_str(), buf, sizeof buf - 1) == 7 ? std::string(buf) + " ok"
                                                                                      : Err();
     }},
};

// Prepares one file and one link to it, which the table's entries observe, and works out what each
// entry should say.
class RedirectTest : public TestbedTest {
protected:
    void SetUp() override {
        TestbedTest::SetUp();
        tree.WriteFile("/config/target/version", "v4 line\n");
        // The link's text is relative, so it leads to the file beside it in both views.
        tree.Symlink("version", "/config/target/link");
        struct stat st {};
        // The inode is read by the tree's real path, so the expected value does not depend on the
        // mapping under test.
        ASSERT_EQ(0, ::lstat((tree.Root() + "/target/version").c_str(), &st));
        inode = "inode " + std::to_string(st.st_ino);
    }
    std::string Expected(const Family& f) const {
        if (f.kind == Family::Bytes) return "v4 line\n";
        if (f.kind == Family::InodeOf) return inode;
        // The first 8 characters cover both readlink and readlinkat, whose entries put the link's
        // text before "ok".
        return std::string(f.name).compare(0, 8, "readlink") == 0 ? "version ok" : "ok";
    }
    std::string inode;
};

TEST_F(RedirectTest, EveryInterposedFamilyReachesTheTree) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(Expected(f), f.observe("/config/target"));
        // The same call on the tree's real path agrees, and a missing file
        // under "/config" fails as it would in the tree.
        EXPECT_EQ(Expected(f), f.observe(tree.Root() + "/target"));
        // The directory is what is absent here, so opendir too fails at the call and does not get
        // as far as finding no entry.
        EXPECT_NE(Expected(f), f.observe("/config/absent"));
        EXPECT_EQ(ENOENT, errno);
    }
}

TEST_F(RedirectTest, OnlyTheConfigPrefixIsMapped) {
    const std::string root = tree.Root();
    // The comparison is one of text: "//config/target" names the same place to the kernel but is
    // left alone, and "/config/" keeps its slash. None of these paths has to exist, as nothing is
    // opened.
    struct Row {
        std::string path, expected;
    } rows[] = {
        {"/config", root},
        {"/config/", root + "/"},
        {"/config/target/core/fileio_0", root + "/target/core/fileio_0"},
        {"/configx", "/configx"},
        {"/configx/target", "/configx/target"},
        {"/config-old/target", "/config-old/target"},
        {"config/target", "config/target"},
        {"target/version", "target/version"},
        {"//config/target", "//config/target"},
        {"/etc/config/target", "/etc/config/target"},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(r.expected, Redirect(r.path)) << r.path;
}

TEST_F(RedirectTest, RelativePathsReachTheWorkingDirectory) {
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(tree.Root().c_str()));
    // The working directory belongs to the whole process, so results are only collected here and
    // checked once the old directory is back.
    std::string relative = ReadFd(open("target/version", O_RDONLY));
    // Without its leading slash this is an ordinary relative path, and the tree has no "config"
    // directory at its top.
    int configRelative = open("config/target/version", O_RDONLY);
    // Saved at once, because the chdir that follows may change errno.
    int configRelativeErr = errno;
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_EQ("v4 line\n", relative);
    EXPECT_EQ(-1, configRelative);
    EXPECT_EQ(ENOENT, configRelativeErr);
}

TEST_F(RedirectTest, RealpathResolvesInsideTheTreeAndAnswersInItsView) {
    char buf[PATH_MAX];
    ASSERT_NE(nullptr, realpath("/config/target/link", buf)) << strerror(errno);
    EXPECT_STREQ("/config/target/version", buf);
    // With a null buffer realpath allocates the result. Mapping back edits it in place, so the
    // pointer is still the one that free expects.
    char* owned = realpath("/config/target/../target/link", nullptr);
    ASSERT_NE(nullptr, owned);
    EXPECT_STREQ("/config/target/version", owned);
    free(owned);
    // A failed resolution passes its null through the mapping back, and errno stays as realpath
    // set it.
    EXPECT_EQ(nullptr, realpath("/config/target/absent", buf));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(RedirectTest, PathThatDoesNotFitAfterMappingFails) {
    // 8 characters of "/config/" and PATH_MAX - 9 more make PATH_MAX - 1, which leaves just the
    // zero byte. A root longer than the 7 characters of "/config" pushes it over.
    std::string longPath = "/config/" + std::string(PATH_MAX - 9, 'a');  // fits before, not after
    EXPECT_EQ(-1, open(longPath.c_str(), O_RDONLY));
    EXPECT_EQ(ENAMETOOLONG, errno);
}

// At the edge: the mapped path with its zero byte fills the buffer of
// PATH_MAX bytes exactly, or would need one byte more (a write past the
// buffer, which the sanitizer build reports, if the check were off by one).
TEST_F(RedirectTest, MappedPathFitsUpToTheBuffersLastByte) {
    const std::string root = tree.Root();
    // Keeps the unsigned subtraction below from wrapping round and leaves at least one 'a' in the
    // name.
    ASSERT_LT(root.size() + 2, static_cast<std::size_t>(PATH_MAX));
    // With a root of 20 characters and a PATH_MAX of 4096, rest is 1 + 4074 characters; root and
    // rest make 4095, and the zero byte is the 4096th.
    const std::string rest = "/" + std::string(PATH_MAX - 2 - root.size(), 'a');  // root + rest: PATH_MAX - 1
    EXPECT_EQ(root + rest, Redirect("/config" + rest));
    // Cleared so that the error checked below must come from the next call.
    errno = 0;
    // One character more, and the mapping is refused; Redirect reports that as an empty string.
    EXPECT_EQ("", Redirect("/config" + rest + "a"));
    EXPECT_EQ(ENAMETOOLONG, errno);
}

TEST_F(RedirectTest, EmptyRootSwitchesRedirectionOffAndTreeRestoresThePrevious) {
    const std::string outer = tree.Root();
    {
        // A new tree puts its own root in force, as the next line checks; when it goes, the outer
        // root must be back.
        ConfigTree inner;
        EXPECT_EQ(inner.Root(), ConfigRoot());
        SetConfigRoot("");
        EXPECT_EQ("/config/target", Redirect("/config/target"));
        // Puts the inner root back in force before its tree is destroyed, so the checks after the
        // block are about the step from inner to outer.
        SetConfigRoot(inner.Root());
    }
    EXPECT_EQ(outer, ConfigRoot());
    EXPECT_EQ("v4 line\n", ReadFd(open("/config/target/version", O_RDONLY)));
}

TEST_F(RedirectTest, ConfigTreeIsRemovedWithItsContents) {
    std::string real;
    {
        ConfigTree t;
        t.Lun("fileio_0", "LUN_0").Monitored("disk", "u-1");
        // Copied, because the tree is gone by the time the path is checked again.
        real = t.Root();
        // Without this, the check after the block would also pass for a tree that was never
        // written.
        ASSERT_EQ(0, access((real + "/target/core/fileio_0/LUN_0/attrib/uuid").c_str(), F_OK));
    }
    EXPECT_NE(0, access(real.c_str(), F_OK));
}

// The operator tool's replay: an unrelated program with the shim preloaded
// and the root from the environment.
TEST_F(RedirectTest, PreloadedShimTakesTheRootFromTheEnvironment) {
#if TARN_SANITIZED
    GTEST_SKIP() << "a sanitized shim cannot be preloaded into an unsanitized program";
#endif
    Dl_info self{};
    // Finds the file of the loaded object that holds SetConfigRoot, so the command preloads the
    // same library that this test is running with.
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&SetConfigRoot), &self));
    // cat is given a file that exists and one that does not. 2>&1 puts its complaint into the same
    // pipe, and the single quotes keep the shell from splitting the paths.
    std::string cmd = "LD_PRELOAD='" + std::string(self.dli_fname) + "' TARN_TESTBED_ROOT='" + tree.Root() +
                      "' cat /config/target/version /config/absent 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    int status = pclose(p);
    std::string out(buf, n);
    // cat takes its arguments in order, so the content comes before the complaint.
    EXPECT_EQ(0u, out.find("v4 line\n")) << out;
    EXPECT_NE(std::string::npos, out.find("/config/absent")) << out;  // cat's own complaint
    // cat reports failure when one of its files could not be opened, even though it printed the
    // other.
    EXPECT_NE(0, status);
}

// Readers in eight threads while the root flips between two trees: every
// read sees one tree or the other, never a torn or freed root.
TEST_F(RedirectTest, ConcurrentReadersSurviveRootChanges) {
    ConfigTree other;
    other.WriteFile("/config/target/version", "other\n");
    // Creating the second tree put its root in force, so the first one is set again before the
    // readers start.
    SetConfigRoot(tree.Root());
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Fewer rounds under valgrind, where each one takes far longer.
    const int rounds = getenv("TARN_UNDER_VALGRIND") != nullptr ? 100 : 2000;
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < rounds && !stop.load(); ++i) {
                // Opens anew in each round, so the path is mapped with whichever root is in force
                // at that moment.
                std::string got = ReadFd(open("/config/target/version", O_RDONLY));
                if (got != "v4 line\n" && got != "other\n") bad.fetch_add(1);
            }
        });
    }
    // Even rounds install the other tree and odd ones the first, so the last round, 199, ends on
    // the first.
    for (int i = 0; i < 200; ++i) SetConfigRoot(i % 2 ? tree.Root() : other.Root());
    stop.store(true);
    // Joined before the checks and before the end of the scope: the readers use its locals by
    // reference, and the other tree's files have to exist while they read.
    for (auto& r : readers) r.join();
    SetConfigRoot(tree.Root());
    EXPECT_EQ(0, bad.load());
}

}  // namespace
}  // namespace testbed
