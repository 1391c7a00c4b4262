// SPDX-License-Identifier: Apache-2.0
#include "Scrapes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "BuildInfo.h"
#include "Gzip.h"
#include "Log.h"
#include "ProcessMetrics.h"
#include "Prometheus.h"
#include "Report.h"
#include "internal/Layout.h"

namespace exporter {
namespace {

// A scraper's timeout less this is what its scan may take; never less than
// the shortest deadline.
constexpr double kAnswerMargin = 0.5;
constexpr std::chrono::milliseconds kShortestDeadline{100};

}  // namespace

// A header counts only if the whole of it is a number: "10" gives 10, while "10s" leaves text
// after the number and gives 0, as do "abc", "-1", "inf" and a value out of double's range.
// Callers read 0 as "not said".
double ScrapeTimeout(const char* header) {
    if (header == nullptr || *header == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    double seconds = std::strtod(header, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds <= 0) return 0;
    // The cap of one day keeps the later conversion to a whole number of milliseconds within range
    // of a long.
    return std::min(seconds, 86400.0);
}

std::string BuildExposition(const Json::Value& report, bool success, double seconds, uint64_t scans,
                            const std::string& version, uint64_t retries, unsigned omitted) {
    std::string out;
    tarntools::AppendLunFamilies(report, out, omitted);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.6f", seconds);
    // Written for failed reports too, so a scrape gets a well-formed exposition whose success
    // sample tells the failure.
    tarntools::AppendScrapeSuccess(out, success);
    tarntools::AppendSample(out, "tarniscsitop_scrape_duration_seconds", "gauge",
                            "Time the plug-in's report of this scrape took.", duration);
    tarntools::AppendSample(out, "tarniscsitop_exporter_build_info", "gauge",
                            "The exporter's version, source revision and compiler, as labels; always 1.", "1",
                            "{version=\"" + tarntools::EscapeLabel(version) + "\",revision=\"" +
                                tarntools::EscapeLabel(BuildRevision()) + "\",compiler=\"" +
                                tarntools::EscapeLabel(BuildCompiler()) + "\"}");
    tarntools::AppendSample(out, "tarniscsitop_exporter_scans_total", "counter",
                            "Reports run; scrapes that arrive during one share it.", std::to_string(scans));
    tarntools::AppendSample(out, "tarniscsitop_exporter_report_retries_total", "counter",
                            "Reports that failed and were run once more at once.", std::to_string(retries));
    return out;
}

// The thread starts in the initializer list and uses the other members at once; this holds because
// thread_ is declared last in the class, after all that Loop touches. Keep it last.
Scrapes::Scrapes(ScrapeSource source, std::string version)
    : source_(std::move(source)), version_(std::move(version)), thread_([this] { Loop(); }) {}

Scrapes::~Scrapes() {
    if (thread_.joinable()) {
        if (Stop(std::chrono::seconds(5))) {
            thread_.join();
        } else {
            thread_.detach();  // stuck in the plug-in; the process is about to end
        }
    }
}

// The waiter is not owned and must live until its Ready is called. On TooMany or Stopping nothing
// was counted and `whileQueued` did not run, so the caller answers by itself and must not call
// Finished. `whileQueued` must not call back into this class: the mutex is held and not recursive.
Scrapes::Admit Scrapes::Enqueue(Waiter* waiter, unsigned limit, const std::function<void()>& whileQueued) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (draining_ || stopping_) return Admit::Stopping;
    // With a limit of 2 and two scrapes waiting, a third is refused; once one of them is Delivered
    // the third would get in, though inFlight_ is still 2.
    if (limit != 0 && undelivered_ >= limit) return Admit::TooMany;
    ++inFlight_;
    ++undelivered_;
    whileQueued();
    waiting_.push_back(waiter);
    wake_.notify_one();
    return Admit::Queued;
}

// No notification here: Drain looks at inFlight_, which this leaves as it is.
void Scrapes::Delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (undelivered_ > 0) --undelivered_;
}

void Scrapes::Finished(bool delivered) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (inFlight_ > 0) --inFlight_;
    // A request that ended before its answer was handed over still holds its place under the
    // limit; Delivered has already given back the others'.
    if (!delivered && undelivered_ > 0) --undelivered_;
    settled_.notify_all();
}

bool Scrapes::Drain(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Stays set, so Enqueue refuses from here on; scrapes already queued are still scanned for and
    // answered.
    draining_ = true;
    return settled_.wait_for(lock, timeout, [this] { return inFlight_ == 0; });
}

// Scrapes still queued get their answer first, since Loop ends only once waiting_ is empty; the
// timeout has to cover that scan too.
bool Scrapes::Stop(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
    return settled_.wait_for(lock, timeout, [this] { return loopEnded_; });
}

void Scrapes::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) break;  // stopping, nobody waits
        // Counted before the scan, so the exposition includes its own: the first one shows 1.
        ++scans_;
        bool wantGzip = false;
        // The shortest deadline of the scrapes that wait, less the time for
        // the answer to reach them.
        std::chrono::milliseconds deadline = source_.timeout;
        for (const Waiter* w : waiting_) {
            if (w->timeoutSeconds <= 0) continue;
            // A scraper's 10 s gives 9500 ms; 0.55 s would give 50 ms and is raised to 100. A
            // scrape that joins after this loop does not shorten the deadline of the running scan.
            auto theirs = std::chrono::milliseconds(static_cast<long>((w->timeoutSeconds - kAnswerMargin) * 1000));
            deadline = std::min(deadline, std::max(theirs, kShortestDeadline));
        }
        lock.unlock();
        // Scrapes that come while the report runs join this batch.
        Json::Value report;
        std::shared_ptr<Exposition> result = Scan(report, deadline);
        lock.lock();
        std::vector<Waiter*> batch;
        // Taken only now, so that it includes the scrapes that came during the scan; one that
        // comes after the swap waits for the next.
        batch.swap(waiting_);
        lock.unlock();
        for (const Waiter* w : batch) wantGzip = wantGzip || w->gzip;
        // Compressed once for the whole batch, and only when its members are final, as a late one
        // may be the first to accept gzip.
        if (wantGzip) result->gzip = Gzip(result->text);
        std::shared_ptr<const Exposition> shared = std::move(result);
        // A waiter must not be touched after its Ready: its request may be completed and deleted
        // on another thread at once.
        for (Waiter* w : batch) w->Ready(shared);
        // Released once the answers are on their way.
        report = Json::Value();
        lock.lock();
    }
    // Set under the lock, which is released only when the function returns, so Stop cannot miss it
    // between its check and its wait.
    loopEnded_ = true;
    settled_.notify_all();
}

// Runs on the scan thread without mutex_, so requests can be queued meanwhile. The report goes out
// through the parameter to let Loop free it after the answers are sent.
std::shared_ptr<Exposition> Scrapes::Scan(Json::Value& report, std::chrono::milliseconds deadline) {
    auto result = std::make_shared<Exposition>();
    auto start = std::chrono::steady_clock::now();
    std::string problem;
    tarntools::ScanResult scan;
    if (source_.plugin != nullptr) {
        tarntools::ReportRun run;
        try {
            // The plug-in gets no deadline: its report takes as long as it takes. If it throws,
            // `run` was never assigned and a retry is not counted.
            run = tarntools::RunReport(source_.plugin);
            if (run.retried) ++retries_;
        } catch (const std::exception& e) {
            run.complete = false;
            problem = std::string("the plug-in's report failed: ") + e.what();
        }
        report.swap(run.report);
        result->success = run.complete;
        if (!run.targetCore) {
            problem = tarntools::NoTargetCore(tarn::layout::kConfigDir);
        } else if (!run.complete && problem.empty()) {
            // Tells how far the report got, for example "failed twice, after 1 LUN"; a report that
            // is not an array counts as 0.
            unsigned luns = report.isArray() ? report.size() : 0;
            problem = "the plug-in's report failed" + std::string(run.retried ? " twice" : "") + ", after " +
                      std::to_string(luns) + (luns == 1 ? " LUN" : " LUNs") +
                      "; the plug-in's own lines are in the system log";
        }
    } else {
        scan = scanner_.Scan(source_.root, deadline);
        report.swap(scan.report);
        result->success = scan.Complete();
        problem = scan.problem;
    }
    // Taken before the text is built, so the duration covers reading the report, not rendering or
    // compressing it.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t scans = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scans = scans_;
    }
    result->text =
        BuildExposition(report, result->success, seconds, scans, version_, retries_, source_.omittedFamilies);
    // Appended whatever the outcome, so the process families are there on a failed scan as well.
    AppendProcessFamilies(ReadProcessSample(), result->text);
    if (result->success) {
        std::string line = failures_.Succeeded();
        if (!line.empty()) Log(Level::Info, line);
    } else {
        std::string line = failures_.Failed(problem + "; serving tarniscsitop_scrape_success 0");
        if (!line.empty()) Log(Level::Error, line);
    }
    LogLuns(scan);
    return result;
}

void Scrapes::LogLuns(const tarntools::ScanResult& scan) {
    // Points into scan.faults, so it is good for this call only. Of several faults of one LUN the
    // first is kept; faults without a LUN are left out.
    std::map<std::pair<std::string, std::string>, const tarntools::LunFault*> now;
    for (const tarntools::LunFault& f : scan.faults)
        if (!f.lun.empty()) now.emplace(std::make_pair(f.backstore, f.lun), &f);
    // A stuck scan says nothing of the LUNs: their runs go on.
    if (scan.stuck) return;
    // If A and B failed before and B and C fail now, A is told as recovered and forgotten here, B
    // keeps its FailureLog, and C gets a new one below.
    for (auto it = lunFailures_.begin(); it != lunFailures_.end();) {
        if (now.count(it->first) != 0) {
            ++it;
            continue;
        }
        std::string line = it->second.Succeeded();
        if (!line.empty()) Log(Level::Info, line, {{"backstore", it->first.first}, {"lun", it->first.second}});
        // Erased only after its line is logged, which uses the key; a later failure of this LUN
        // starts afresh.
        it = lunFailures_.erase(it);
    }
    for (const auto& [key, fault] : now) {
        std::string line =
            lunFailures_[key].Failed("a LUN cannot be read; serving tarniscsitop_lun_read_success 0 for it");
        if (line.empty()) continue;
        Log(Level::Error, line,
            {{"backstore", fault->backstore},
             {"lun", fault->lun},
             {"name", fault->name},
             {"path", fault->path},
             {"cause", fault->cause}});
    }
}

}  // namespace exporter
