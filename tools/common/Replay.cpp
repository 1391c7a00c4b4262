/*
 * Puts the redirection into the environment and replaces the process with itself by execv, then
 * lets the restarted program confirm the result. The environment is the only channel between the
 * two runs for this: the first writes the root there, the second reads it back in ReplayInEffect.
 */
#include "Replay.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarntools {

std::string RestartWithReplay(const std::string& library, const std::string& root, const char* markerEnv,
                              char** argv) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string("cannot find the running program: ") + strerror(errno);
    // readlink adds no terminator, which is why it was given one byte less than the buffer.
    self[n] = '\0';
    const char* preload = getenv("LD_PRELOAD");
    std::string libs = library + (preload != nullptr && *preload != '\0' ? ":" + std::string(preload) : "");
    // A sanitizer runtime insists on coming first; the library is ours to put there.
    const char* asan = getenv("ASAN_OPTIONS");
    std::string asanOpts = std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                           "verify_asan_link_order=0";
    if (setenv("LD_PRELOAD", libs.c_str(), 1) != 0 || setenv("ASAN_OPTIONS", asanOpts.c_str(), 1) != 0 ||
        setenv(kReplayRootEnv, root.c_str(), 1) != 0 || setenv(markerEnv, "1", 1) != 0)
        return std::string("cannot set up the environment: ") + strerror(errno);
    execv(self, argv);
    return std::string("cannot restart with the redirection: ") + strerror(errno);
}

bool ReplayInEffect() {
    const char* root = getenv(kReplayRootEnv);
    struct stat config {}, want {};
    // Same device and inode mean the same directory, however the two paths are spelled.
    return root != nullptr && stat("/config", &config) == 0 && stat(root, &want) == 0 &&
           config.st_dev == want.st_dev && config.st_ino == want.st_ino;
}

}  // namespace tarntools
