// SPDX-License-Identifier: Apache-2.0
// luntop: the operator's view of the tarniscsitop plug-in, as a host of it.
// Here: the choice of what to do; the trees of --root and each way of
// showing the plug-in's reports have their own units.
#include <stdlib.h>
#include <unistd.h>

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
#include "Report.h"
#include "Roots.h"
#include "Sampler.h"
#include "Signals.h"
#include "Text.h"

namespace luntop {
using tarntools::FindBesideExe;
using tarntools::kPluginPlaces;
using tarntools::Plugin;
using tarntools::ReplayStage;

namespace {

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
    // The Prometheus text still goes out, with its failed scrape, so that a
    // textfile collector publishes a dead target core too.
    if (roots.empty() && !tarntools::TargetCorePresent() && opt.format != Format::Prometheus)
        return Fail(tarntools::kNoConfigTarget);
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
