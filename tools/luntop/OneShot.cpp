// SPDX-License-Identifier: Apache-2.0
#include "OneShot.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cadence.h"
#include "Capture.h"
#include "Formats.h"
#include "History.h"
#include "Messages.h"
#include "Prometheus.h"
#include "Report.h"
#include "Scan.h"
#include "Settings.h"
#include "Table.h"
#include "Terminal.h"
#include "Text.h"
#include "Title.h"
#include "internal/Layout.h"
#include "internal/Owned.h"

namespace luntop {
using tarntools::Plugin;
using tarntools::PrometheusText;

namespace {

// One sample of the table, as the view shows it less the keys.
void PrintTable(const Options& opt, const Sample& now, double seconds, const Cadence& cadence, bool after,
                std::vector<Row>& rows, bool colour) {
    size_t idle = 0;
    if (opt.hideIdle) {
        size_t all = rows.size();
        rows.erase(std::remove_if(rows.begin(), rows.end(), RowIdle), rows.end());
        idle = all - rows.size();
    }
    SortRows(rows, opt.sort, opt.reverse);
    if (after) std::cout << "\n";
    TitleInfo t;
    t.wall = now.wall;
    t.interval = now.captured > 0 ? now.captured : seconds > 0 ? seconds : opt.interval;
    if (!(t.interval > 0)) t.interval = opt.interval;
    t.luns = rows.size() + idle;
    t.hiddenIdle = idle;
    for (const Row& r : rows) t.unreadable += r.lun.failed ? 1 : 0;
    t.sort = SortKeyName(opt.sort);
    t.reversed = opt.reverse;
    if (!cadence.Kept()) t.lateScan = cadence.Took();
    std::cout << TitleLine(t, 0) << "\n";
    if (!now.complete) std::cout << "incomplete sample: " << TerminalSafe(now.reason) << "\n";
    TableLayout layout;
    layout.sort = opt.sort;
    layout.reverse = opt.reverse;
    layout.columns = opt.columns;
    layout.rawBytes = opt.rawBytes;
    layout.totals = true;
    RenderedTable table = RenderTable(rows, layout);
    for (size_t l = 0; l < table.lines.size(); ++l)
        std::cout << StyledLine(table.lines[l], table.spans[l], colour) << "\n";
}

}  // namespace

int PlainSamples(const Options& given, Sampler& sampler, Clock& clock) {
    Options opt = given;
    if (opt.format == Format::Table && !opt.noConfig) {
        std::vector<std::string> problems;
        LoadSettings(SettingsPath(getenv("XDG_CONFIG_HOME"), getenv("HOME")), opt, problems);
        for (const std::string& p : problems) Tell(p);
    }
    long count = opt.count > 0 ? opt.count : static_cast<long>(std::max<size_t>(1, sampler.Trees()));
    if (!sampler.Note().empty() && opt.format == Format::Table) Tell("note: " + sampler.Note());
    Sample before, now;
    bool failed = false;
    // Like iostat with an interval: --interval without --count streams;
    // without either, one sample (a series: each of its trees once).
    bool forever = (opt.intervalGiven || opt.loop) && opt.count == 0 && (sampler.Trees() < 2 || opt.loop);
    // As top -b: the first report off a terminal has rates, measured over
    // a first interval, unless the samples are a replay's captures.
    bool early = opt.format != Format::Jsonl && sampler.Trees() < 2;
    Cadence cadence(opt.interval);
    std::vector<Row> lastRows;
    // As ls and grep: colour off a terminal only when asked for.
    const bool colour = opt.format == Format::Table &&
                        UseColour(opt.colour, isatty(STDOUT_FILENO) != 0, getenv("NO_COLOR"), getenv("TERM"));
    if (early) {
        cadence.Begin(clock.Now());
        sampler.Take(before);
        cadence.End(clock.Now());
        cadence.DueIn(clock.Now(), opt.intervalGiven ? opt.interval : kFirstInterval);
    }
    if (opt.format == Format::Csv) std::cout << CsvHeader();
    for (long i = 0; forever || i < count; ++i) {
        if (sampler.Ended()) {
            Tell(sampler.EndNote());
            break;
        }
        bool hasBefore = i > 0 || early;
        if (hasBefore) {
            double wait = cadence.Wait(clock.Now());
            if (wait > 0) clock.Sleep(wait);
        }
        cadence.Begin(clock.Now());
        sampler.Take(now);
        cadence.End(clock.Now());
        std::vector<Row> rows = RowsBetween(hasBefore ? &before : nullptr, now);
        // A replay that starts over keeps the rates it had.
        // (jsonl and csv are data: a rate there is of its own interval only.)
        if (opt.format == Format::Table && opt.loop && sampler.Trees() > 1 && i > 0 &&
            static_cast<size_t>(i) % sampler.Trees() == 0)
            CarryRates(lastRows, rows);
        lastRows = rows;
        if (!now.complete) {
            failed = true;
            Tell("incomplete sample: " + now.reason);
        }
        for (const Lun& l : now.luns) {
            if (!l.failed) continue;
            failed = true;
            Tell("unreadable: " + l.cause);
        }
        if (!cadence.Kept())
            Tell("the sample took " + RoundedSeconds(cadence.Took()) + ", more than the interval of " +
                 RoundedSeconds(opt.interval) + "; the next starts at once");
        switch (opt.format) {
            case Format::Jsonl: {
                JsonlSample js;
                js.epoch = now.wall;
                js.seconds = i > 0 ? now.at - before.at : 0;
                js.complete = now.complete;
                js.reason = now.reason;
                js.report = &now.report;
                std::cout << JsonlLine(js, rows);
                break;
            }
            case Format::Csv:
                std::cout << CsvRows(now.wall, hasBefore ? now.at - before.at : 0, rows);
                break;
            case Format::Table:
                PrintTable(opt, now, hasBefore ? now.at - before.at : 0, cadence, i > 0, rows, colour);
                break;
            case Format::Json:
            case Format::Records:
            case Format::Prometheus:
                throw std::logic_error("one report is not a sample");
        }
        std::cout.flush();
        std::swap(before, now);
    }
    return failed ? 1 : 0;
}

namespace {

// Why a record report fails though every LUN could be read: a name or UUID
// too long for its field.
void ExplainRecords(const Json::Value& report) {
    for (const Lun& l : LunsFromReport(report)) {
        // FitWidth escapes already: straight to standard error.
        if (l.device.size() + 1 > sizeof(_tag_LunIostatInfo::LunName))
            std::cerr << "luntop: the name of LUN " << FitWidth(l.device, 40) << " is " << l.device.size()
                      << " bytes: the record entry point refuses names of 256 bytes or more (its LunName field); "
                         "--format json shows it\n";
        if (l.uuid.size() + 1 > sizeof(_tag_LunIostatInfo::Uuid))
            std::cerr << "luntop: the UUID of LUN " << FitWidth(l.device, 40) << " is " << l.uuid.size()
                      << " bytes: the record entry point refuses UUIDs of 42 bytes or more (its Uuid field)\n";
    }
}

// The record entry point's block, which its caller frees.
using RecordBlock = tarn::Owned<tarn::FreedBy<_tag_LunIostatInfo*, ::free>>;

int PrintRecords(const Options& opt, const RecordBlock& block, int count) {
    std::cout << (opt.csv ? RecordsCsv(block.get(), count) : RecordsTable(block.get(), count, opt.rawBytes));
    return 0;
}

// Each LUN that could not be read, and why the scan as a whole failed.
bool TellFailures(const tarntools::ScanResult& scan) {
    for (const tarntools::LunFault& f : scan.faults)
        if (!f.lun.empty()) Tell("unreadable: " + f.Text());
    if (!scan.Complete()) Tell(scan.problem);
    return scan.Complete() && scan.failedLuns == 0;
}

}  // namespace

namespace {

// The report's text in a one-report format other than records, whose
// writer takes the record entry point's block instead.
std::string ReportText(Format format, const Json::Value& report, bool complete) {
    switch (format) {
        case Format::Json:
            return JsonText(report);
        case Format::Prometheus: {
            // It says whether the report is whole, as the exporter's does.
            std::string text = PrometheusText(report);
            tarntools::AppendScrapeSuccess(text, complete);
            return text;
        }
        case Format::Records:
        case Format::Table:
        case Format::Jsonl:
        case Format::Csv:
            break;
    }
    throw std::logic_error("no report text in this format");
}

// As the host sees it, on the live /config.
int PluginReport(const Options& opt, Plugin& plugin, const Source& source) {
    if (opt.format == Format::Records) {
        std::string err;
        Plugin::StructsFn fn = plugin.Structs(err);
        if (fn == nullptr) return Fail(err);
        int count = -1;
        const RecordBlock block(fn(&count));
        if (block.get() == nullptr || count < 0)
            return Fail("the record report failed; the plug-in's reasons are in the system log");
        return PrintRecords(opt, block, count);
    }
    tarntools::ReportRun run = tarntools::RunReport(source.plugin);
    std::cout << ReportText(opt.format, run.report, run.complete) << std::flush;
    if (run.complete) return 0;
    if (!run.targetCore) return Fail(tarntools::NoTargetCore(tarn::layout::kConfigDir));
    return Fail("incomplete report: the plug-in's report failed after " +
                std::to_string(LunsFromReport(run.report).size()) + " LUNs; its reasons are in the system log");
}

}  // namespace

int OneReport(const Options& opt, Plugin& plugin, const Source& source, bool viaPlugin) {
    if (viaPlugin) return PluginReport(opt, plugin, source);
    const tarntools::ScanRoot& root = source.roots.front();
    tarntools::Scanner scanner;
    tarntools::ScanResult scan = scanner.Scan(root, source.deadline);
    if (opt.format == Format::Records) {
        // The record entry point ends at the first LUN that fails: only a
        // tree read whole gives records.
        if (!TellFailures(scan)) return Fail("the record report would fail, and gives no records");
        int count = -1;
        const RecordBlock block(tarntools::TreeRecords(root, &count));
        if (block.get() == nullptr || count < 0) {
            ExplainRecords(scan.report);
            return Fail("the record report failed, and gives no records");
        }
        return PrintRecords(opt, block, count);
    }
    // What the scan read is printed even when it is incomplete.
    std::cout << ReportText(opt.format, scan.report, scan.Complete()) << std::flush;
    return TellFailures(scan) ? 0 : 1;
}

int CaptureRun(const Options& opt, Clock& clock, const char* version, const Source& source) {
    const tarntools::ScanRoot root = source.roots.empty()
                                         ? tarntools::ScanRoot{tarn::layout::kConfigDir, tarn::layout::kConfigDir}
                                         : source.roots[0];
    const double deadline = std::chrono::duration<double>(source.deadline).count();
    if (opt.count == 0) {
        std::string out;
        std::vector<std::string> err;
        int rc = Capture(root, deadline, opt.captureDir, clock.Wall(), version, out, err);
        for (const std::string& line : err) Tell(line);
        std::cout << out;
        return rc;
    }
    std::string problem = PrepareDest(opt.captureDir);
    if (!problem.empty()) return Fail(problem);
    // Captures start every --interval; one that takes longer is followed
    // at once, and says so.
    Cadence cadence(opt.interval);
    for (long i = 1; i <= opt.count; ++i) {
        if (i > 1) {
            if (!cadence.Kept())
                Tell("capture " + std::to_string(i - 1) + " took " + RoundedSeconds(cadence.Took()) +
                     ", more than --interval; the next starts at once");
            double wait = cadence.Wait(clock.Now());
            if (wait > 0) clock.Sleep(wait);
        }
        cadence.Begin(clock.Now());
        char name[24];
        std::snprintf(name, sizeof name, "/%04ld", i);
        std::string out;
        std::vector<std::string> err;
        int rc = Capture(root, deadline, opt.captureDir + name, clock.Wall(), version, out, err);
        cadence.End(clock.Now());
        for (const std::string& line : err) Tell(line);
        std::cout << out << std::flush;
        if (rc != 0) {
            if (i == 1) rmdir(opt.captureDir.c_str());
            return rc;
        }
    }
    return 0;
}

}  // namespace luntop
