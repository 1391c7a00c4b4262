// SPDX-License-Identifier: Apache-2.0
#include "Replay.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Environment.h"
#include "internal/Layout.h"

namespace tarntools {

std::string RestartWithReplay(const std::string& library, const std::string& root, const char* markerEnv, char** argv) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string("cannot find the running program: ") + strerror(errno);
    // readlink writes no terminator; the size passed to it leaves one byte for this one.
    self[n] = '\0';
    const char* preload = getenv("LD_PRELOAD");
    // A preload list that is already set stays, behind the library: "a.so" with "b.so" set gives
    // "a.so:b.so". An empty variable counts as unset, so no stray colon is added.
    std::string libs = library + (preload != nullptr && *preload != '\0' ? ":" + std::string(preload) : "");
    // A sanitizer runtime insists on coming first; the library is ours to put there.
    const char* asan = getenv("ASAN_OPTIONS");
    std::string asanOpts =
        std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    // execv hands on the environment of this process, so all four variables must be set before it.
    // When one fails, those set earlier stay set here.
    if (setenv("LD_PRELOAD", libs.c_str(), 1) != 0 || setenv("ASAN_OPTIONS", asanOpts.c_str(), 1) != 0 ||
        setenv(replay::kRootEnv, root.c_str(), 1) != 0 || setenv(markerEnv, "1", 1) != 0)
        return std::string("cannot set up the environment: ") + strerror(errno);
    execv(self, argv);
    return std::string("cannot restart with the redirection: ") + strerror(errno);
}

bool ReplayInEffect() {
    const char* root = getenv(replay::kRootEnv);
    struct stat config {
    }, want{};
    // Device and inode are compared, not the paths: the redirection leaves the name "/config" as
    // it is and changes only which directory it reaches.
    return root != nullptr && stat(tarn::layout::kConfigDir, &config) == 0 && stat(root, &want) == 0 &&
           config.st_dev == want.st_dev && config.st_ino == want.st_ino;
}

std::string Absolute(const std::string& dir) {
    char buf[PATH_MAX];
    if (realpath(dir.c_str(), buf) == nullptr) return "";
    return buf;
}

namespace {

// Fixed buffers, so that a signal handler can remove the stage.
char gStageDir[PATH_MAX];
// The 16 extra bytes hold the longer suffix: a stage of at most PATH_MAX - 1 characters plus
// "/target.next" (12) and the terminator fits.
char gStageLink[PATH_MAX + 16];
char gStageNext[PATH_MAX + 16];

}  // namespace

std::string ReplayStage::Make(std::string& why) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/luntop-replay.XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable, terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        why = strerror(errno);
        return "";
    }
    return buf.data();
}

void ReplayStage::Remove() {
    unlink(gStageNext);
    unlink(gStageLink);
    rmdir(gStageDir);
}

// roots_ and given_ keep the same order and length, so Tree and Shown of one sample mean the same
// tree.
ReplayStage::ReplayStage(const char* stage, const std::vector<std::string>& roots) : given_(roots) {
    for (const std::string& r : roots) roots_.push_back(Absolute(r));
    if (stage == nullptr || std::strlen(stage) >= sizeof gStageDir) return;
    stage_ = stage;
    std::snprintf(gStageDir, sizeof gStageDir, "%s", stage);
    std::snprintf(gStageLink, sizeof gStageLink, "%s/target", stage);
    std::snprintf(gStageNext, sizeof gStageNext, "%s/target.next", stage);
}

ReplayStage::~ReplayStage() {
    if (!stage_.empty()) Remove();
}

// Sample numbers wrap around: with two trees, samples 0, 1 and 2 show the first, the second and
// the first again. Without a stage there is no link to move, which counts as success.
bool ReplayStage::Select(size_t sample) {
    if (stage_.empty() || roots_.empty()) return true;
    // symlink fails on a name that exists, so a leftover goes first. The new link is made beside
    // the old one and renamed over it, so "target" is at no moment absent for a reader.
    unlink(gStageNext);
    return symlink((Tree(sample) + "/target").c_str(), gStageNext) == 0 && rename(gStageNext, gStageLink) == 0;
}

}  // namespace tarntools
