// SPDX-License-Identifier: Apache-2.0
#include "Roots.h"

#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Messages.h"
#include "Scan.h"
#include "internal/Owned.h"

namespace luntop {

namespace {

// The source of a sample tree keeps its binary iostat reports as text
// (iostat.txt), which the build turns into them: read as it is, every LUN
// would fail.
bool SampleSource(const std::string& root) {
    glob_t g{};
    // globfree is safe on a glob_t that glob never filled.
    const tarn::Owned<tarn::FreedBy<glob_t*, globfree>> matches(&g);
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
    return source;
}

// The tree without links, for naming it in a message.
std::string Absolute(const std::string& dir) {
    char buf[PATH_MAX];
    return realpath(dir.c_str(), buf) != nullptr ? std::string(buf) : dir;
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

int OpenRoots(const Options& opt, const std::vector<std::string>& given, std::vector<tarntools::ScanRoot>& out) {
    for (size_t i = 0; i < given.size(); ++i) {
        const std::string& r = given[i];
        struct stat st {};
        if (stat(r.c_str(), &st) != 0) return Usage("--root " + r + ": no such directory");
        if (!S_ISDIR(st.st_mode)) return Usage("--root " + r + ": not a directory");
        if (!opt.capture && !IsDir(r + "/target")) {
            if (IsDir(r + "/core"))
                return Fail(
                    "--root " + r +
                    " has no target/; it looks like target/ itself: give the directory that stands for /config");
            return Fail("--root " + r +
                        " has no target/: --root wants the directory that stands for /config (or a capture series)");
        }
        if (SampleSource(r)) {
            std::string abs = Absolute(r);
            return Fail("--root " + r +
                        " is the source of a sample tree: its iostat reports are text (iostat.txt) "
                        "that the build makes binary; give the built tree, <build>/examples/" +
                        abs.substr(abs.rfind('/') + 1) + " (bash scripts/run-sample.sh makes build/sample/examples/)");
        }
        // A series' captures are named as the operator would name them.
        out.push_back({r, r});
    }
    return 0;
}

}  // namespace luntop
