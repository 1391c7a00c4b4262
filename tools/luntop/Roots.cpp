// SPDX-License-Identifier: Apache-2.0
#include "Roots.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Environment.h"
#include "Messages.h"
#include "Places.h"
#include "Plugin.h"
#include "Replay.h"

namespace luntop {
using tarntools::Absolute;
using tarntools::FindBesideExe;
using tarntools::kReplayPlaces;
using tarntools::ReplayStage;

namespace {

// The source of a sample tree keeps its binary iostat reports as text
// (iostat.txt), which the build turns into them: read as it is, every LUN
// would fail.
bool SampleSource(const std::string& root) {
    glob_t g{};
    std::string pattern = root + "/target/core/*/LUN_*/statistics/scsi_lu/iostat.txt";
    bool source = false;
    if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc && !source; ++i) {
            std::string binary = g.gl_pathv[i];
            binary.resize(binary.size() - 4);
            struct stat st {};
            source = lstat(binary.c_str(), &st) != 0;
        }
    }
    globfree(&g);
    return source;
}

}  // namespace

bool IsDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ExpandRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (const std::string& r : roots) {
        if (IsDir(r + "/target") || !IsDir(r + "/0001")) {
            out.push_back(r);
            continue;
        }
        for (int i = 1; i <= 9999; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "/%04d", i);
            if (!IsDir(r + name)) break;
            out.push_back(r + name);
        }
    }
    return out;
}

int Redirect(const Options& opt, const std::vector<std::string>& given, char** argv) {
    std::vector<std::string> roots;
    for (const std::string& r : given) {
        struct stat st {};
        if (stat(r.c_str(), &st) != 0) return Usage("--root " + r + ": no such directory");
        if (!S_ISDIR(st.st_mode)) return Usage("--root " + r + ": not a directory");
        std::string abs = Absolute(r);
        if (abs.empty()) return Usage("--root " + r + ": " + strerror(errno));
        if (!opt.capture && !IsDir(abs + "/target")) {
            if (IsDir(abs + "/core"))
                return Fail(
                    "--root " + r +
                    " has no target/; it looks like target/ itself: give the directory that stands for /config");
            return Fail("--root " + r +
                        " has no target/: --root wants the directory that stands for /config (or a capture series)");
        }
        if (SampleSource(abs))
            return Fail("--root " + r +
                        " is the source of a sample tree: its iostat reports are text (iostat.txt) "
                        "that the build makes binary; give the built tree, <build>/examples/" +
                        abs.substr(abs.rfind('/') + 1) + " (bash scripts/run-sample.sh makes build/sample/examples/)");
        roots.push_back(abs);
    }
    std::string tried;
    std::string library = FindBesideExe(kReplayPlaces, 2, tried);
    if (library.empty()) return Fail("--root needs libtarniscsitop_replay.so, not found (tried " + tried + ")");
    std::string root = roots[0];
    if (roots.size() > 1) {
        std::string why;
        root = ReplayStage::Make(why);
        if (root.empty()) return Fail("cannot make a replay directory: " + why);
        setenv(replay::kLuntopStageEnv, root.c_str(), 1);
    }
    std::string why = tarntools::RestartWithReplay(library, root, replay::kLuntopRestartedEnv, argv);
    if (root != roots[0]) rmdir(root.c_str());
    return Fail(why);
}

}  // namespace luntop
