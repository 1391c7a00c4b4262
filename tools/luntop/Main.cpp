// luntop: the operator's view of the tarniscsitop plug-in, as a host of it.
// Here: the choice of what to do; each way of showing the plug-in's
// reports has its own unit.
#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Environment.h"
#include "LiveView.h"
#include "Messages.h"
#include "OneShot.h"
#include "Options.h"
#include "Places.h"
#include "Plugin.h"
#include "Replay.h"
#include "Sampler.h"
#include "Signals.h"
#include "Text.h"

namespace luntop {
using tarntools::FindBesideExe;
using tarntools::Plugin;
using tarntools::ReplayStage;

namespace {

using tarntools::kPluginPlaces;
using tarntools::kReplayPlaces;

std::string Absolute(const std::string& dir) {
    char buf[PATH_MAX];
    if (realpath(dir.c_str(), buf) == nullptr) return "";
    return buf;
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A capture series (DIR/0001, DIR/0002, ...) stands for its captures in turn.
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

// The source of a sample tree keeps its binary iostat reports as text
// (iostat.txt), which the build turns into them: read as it is, every LUN
// would fail.
bool SampleSource(const std::string& root) {
    glob_t g {};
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

// --root works through the replay library's redirection of "/config": the
// tool starts over with it preloaded, so that the plug-in, unchanged,
// reads the tree.
// Returns only on failure.
int Redirect(const Options& opt, const std::vector<std::string>& given, char** argv) {
    std::vector<std::string> roots;
    for (const std::string& r : given) {
        struct stat st {};
        if (stat(r.c_str(), &st) != 0) return Usage("--root " + r + ": no such directory");
        if (!S_ISDIR(st.st_mode)) return Usage("--root " + r + ": not a directory");
        std::string abs = Absolute(r);
        if (abs.empty()) return Usage("--root " + r + ": " + strerror(errno));
        if (!opt.capture && !IsDir(abs + "/target")) {
            if (IsDir(abs + "/core")) return Fail("--root " + r + " has no target/; it looks like target/ itself: give the directory that stands for /config");
            return Fail("--root " + r + " has no target/: --root wants the directory that stands for /config (or a capture series)");
        }
        if (SampleSource(abs))
            return Fail("--root " + r + " is the source of a sample tree: its iostat reports are text (iostat.txt) "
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

int Run(int argc, char** argv) {
    UseLocaleMarks();
    Options opt;
    std::string problem = ParseOptions(argc, argv, opt);
    if (!problem.empty()) return Usage(problem);
    if (opt.help) return std::cout << UsageText(), 0;
    if (opt.version) return std::cout << "luntop " LUNTOP_VERSION "\n", 0;
    std::vector<std::string> roots = ExpandRoots(opt.roots);
    if (roots.size() > 1 && (opt.capture || !SamplesFormat(opt.format)))
        return Usage(std::string("a replay of several trees goes with ") + kWithSamples);
    if (opt.loop && roots.size() < 2) return Usage("--loop goes with a replay of several trees");
    if (!roots.empty() && getenv(replay::kLuntopRestartedEnv) == nullptr) return Redirect(opt, roots, argv);

    if (!roots.empty() && !tarntools::ReplayInEffect()) return Fail("the redirection of /config did not take effect");
    ReplayStage stage(getenv(replay::kLuntopStageEnv), roots);
    // A signal that ends luntop removes the stage on the way.
    if (stage.Staged()) OnDeath(ReplayStage::Remove);
    Clock clock;
    if (opt.capture) return CaptureRun(opt, clock, LUNTOP_VERSION);

    std::string path = opt.plugin;
    if (path.empty()) {
        std::string tried;
        path = FindBesideExe(kPluginPlaces, 2, tried);
        if (path.empty()) return Fail("no plug-in beside luntop (tried " + tried + "); name one with --plugin PATH");
    }
    Plugin plugin;
    std::string err = plugin.Open(path);
    if (!err.empty()) return Fail(err);
    if (roots.empty() && !IsDir("/config/target"))
        return Fail("no /config/target: is configfs mounted on /config, with the target core loaded?");
    if (!SamplesFormat(opt.format)) return OneReport(opt, plugin);

    Plugin::JsonFn fn = plugin.Json(err);
    if (fn == nullptr) return Fail(err);
    Sampler sampler(fn, stage, clock, opt.interval, opt.loop);
    if (opt.format == Format::Table && opt.count == 0 && isatty(STDOUT_FILENO) != 0)
        return RunLiveView(opt, sampler, clock);
    return PlainSamples(opt, sampler, clock);
}

}  // namespace
}  // namespace luntop

int main(int argc, char** argv) {
    // Caught, so that the stack unwinds and the terminal is put back.
    try {
        return luntop::Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "luntop: " << e.what() << "\n";
        return 1;
    }
}

