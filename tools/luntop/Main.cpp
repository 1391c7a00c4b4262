// SPDX-License-Identifier: Apache-2.0
// luntop: the operator's view of the SCSI target core's LUNs, read by the
// plug-in's own scan core in-process (or, with --plugin, by the plug-in as
// the host loads it). Here: the choice of what to do; the trees of --root
// and each way of showing the reports have their own units.
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "LiveView.h"
#include "Messages.h"
#include "OneShot.h"
#include "Options.h"
#include "Plugin.h"
#include "Roots.h"
#include "Sampler.h"
#include "Scan.h"
#include "Text.h"
#include "internal/Layout.h"

namespace luntop {
using tarntools::Plugin;

namespace {

int Run(int argc, char** argv) {
    UseLocaleMarks();
    Options opt;
    std::string problem = ParseOptions(argc, argv, opt);
    if (!problem.empty()) return Usage(problem);
    if (opt.help) return std::cout << UsageText(), 0;
    if (opt.version) return std::cout << "luntop " LUNTOP_VERSION "\n", 0;
    std::vector<std::string> given = ExpandRoots(opt.roots);
    if (given.size() > 1 && (opt.capture || !SamplesFormat(opt.format)))
        return Usage(std::string("a replay of several trees goes with ") + kWithSamples);
    if (opt.loop && given.size() < 2) return Usage("--loop goes with a replay of several trees");
    Source source;
    source.deadline = std::chrono::milliseconds(static_cast<long>(opt.timeout * 1000));
    if (int rc = OpenRoots(opt, given, source.roots); rc != 0) return rc;
    Clock clock;
    if (opt.capture) return CaptureRun(opt, clock, LUNTOP_VERSION, source);

    Plugin plugin;
    if (!opt.plugin.empty()) {
        std::string err = plugin.Open(opt.plugin);
        if (!err.empty()) return Fail(err);
        // Each format needs only its own entry point.
        if (opt.format != Format::Records) {
            source.plugin = plugin.Json(err);
            if (source.plugin == nullptr) return Fail(err);
        }
    }
    if (source.roots.empty()) {
        // The Prometheus text still goes out, with its failed scrape, so
        // that a textfile collector publishes a dead target core too.
        if (!tarntools::TargetCorePresent() && opt.format != Format::Prometheus)
            return Fail(tarntools::kNoConfigTarget);
        source.roots.push_back({tarn::layout::kConfigDir, tarn::layout::kConfigDir});
    }
    if (!SamplesFormat(opt.format)) return OneReport(opt, plugin, source, !opt.plugin.empty());

    Sampler sampler(source, clock, opt.interval, opt.loop);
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
