// SPDX-License-Identifier: Apache-2.0
#include "Scrapes.h"

#include <algorithm>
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

namespace exporter {

std::string BuildExposition(const Json::Value& report, bool success, double seconds, uint64_t scans,
                            const std::string& version, uint64_t retries) {
    std::string out;
    tarntools::AppendLunFamilies(report, out);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.6f", seconds);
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

Scrapes::Scrapes(ReportFn report, std::string version, std::string config)
    : report_(report), version_(std::move(version)), config_(std::move(config)), thread_([this] { Loop(); }) {}

Scrapes::~Scrapes() {
    if (thread_.joinable()) {
        if (Stop(std::chrono::seconds(5))) {
            thread_.join();
        } else {
            thread_.detach();  // stuck in the plug-in; the process is about to end
        }
    }
}

Scrapes::Admit Scrapes::Enqueue(Waiter* waiter, unsigned limit, const std::function<void()>& whileQueued) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (draining_ || stopping_) return Admit::Stopping;
    if (limit != 0 && undelivered_ >= limit) return Admit::TooMany;
    ++inFlight_;
    ++undelivered_;
    whileQueued();
    waiting_.push_back(waiter);
    wake_.notify_one();
    return Admit::Queued;
}

void Scrapes::Delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (undelivered_ > 0) --undelivered_;
}

void Scrapes::Finished(bool delivered) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (inFlight_ > 0) --inFlight_;
    if (!delivered && undelivered_ > 0) --undelivered_;
    settled_.notify_all();
}

bool Scrapes::Drain(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    draining_ = true;
    return settled_.wait_for(lock, timeout, [this] { return inFlight_ == 0; });
}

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
        ++scans_;
        bool wantGzip = false;
        lock.unlock();
        // Scrapes that come while the report runs join this batch.
        Json::Value report;
        std::shared_ptr<Exposition> result = Scan(report);
        lock.lock();
        std::vector<Waiter*> batch;
        batch.swap(waiting_);
        lock.unlock();
        for (const Waiter* w : batch) wantGzip = wantGzip || w->gzip;
        if (wantGzip) result->gzip = Gzip(result->text);
        std::shared_ptr<const Exposition> shared = std::move(result);
        for (Waiter* w : batch) w->Ready(shared);
        // Released once the answers are on their way.
        report = Json::Value();
        lock.lock();
    }
    loopEnded_ = true;
    settled_.notify_all();
}

std::shared_ptr<Exposition> Scrapes::Scan(Json::Value& report) {
    auto result = std::make_shared<Exposition>();
    tarntools::ReportRun run;
    std::string why;
    auto start = std::chrono::steady_clock::now();
    try {
        run = tarntools::RunReport(report_);
        if (run.retried) ++retries_;
    } catch (const std::exception& e) {
        run.complete = false;
        why = std::string(": ") + e.what();
    }
    result->success = run.complete;
    report.swap(run.report);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t scans = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scans = scans_;
    }
    result->text = BuildExposition(report, result->success, seconds, scans, version_, retries_);
    AppendProcessFamilies(ReadProcessSample(), result->text);
    if (result->success) {
        std::string line = failures_.Succeeded();
        if (!line.empty()) Log(Level::Info, line);
    } else if (!run.targetCore) {
        std::string line =
            failures_.Failed(tarntools::NoTargetCore(config_) + "; serving tarniscsitop_scrape_success 0");
        if (!line.empty()) Log(Level::Error, line);
    } else {
        unsigned luns = report.isArray() ? report.size() : 0;
        std::string at = tarntools::FailedAt(run.log, config_);
        std::string line = failures_.Failed(
            "the plug-in's report failed" + why + (run.retried ? " twice" : "") + ", after " + std::to_string(luns) +
            (luns == 1 ? " LUN" : " LUNs") + (at.empty() ? "" : ", at " + at) +
            "; serving those with tarniscsitop_scrape_success 0; the plug-in's own lines are in the system log "
            "(journalctl -t tarniscsitop_exporter, or /var/log/syslog)");
        if (!line.empty()) Log(Level::Error, line);
    }
    return result;
}

}  // namespace exporter
