// SPDX-License-Identifier: Apache-2.0
// Scrapes and the scans that answer them. Each scan reads the tree afresh
// (the scan core in-process, or a plug-in's JSON report); scrapes that
// arrive while one runs wait for it and share its result, so that many
// scrapers at once cost one scan, and a scan that does not end within the
// scrapes' deadline is answered as failed.
#ifndef EXPORTER_SCRAPES_H
#define EXPORTER_SCRAPES_H

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <map>
#include <utility>

#include "FailureLog.h"
#include "Scan.h"

namespace exporter {

// One scan's answer, shared by every scrape that waited for it.
struct Exposition {
    std::string text;
    std::string gzip;  // filled when one of the waiting scrapes accepts gzip
    bool success = false;
};

// The exposition of one report: the LUN families (less the groups in
// `omitted`, tarntools::kThroughputFamilies and the like), then the
// exporter's own.
std::string BuildExposition(const Json::Value& report, bool success, double seconds, uint64_t scans,
                            const std::string& version, uint64_t retries = 0, unsigned omitted = 0);

// The seconds of Prometheus's X-Prometheus-Scrape-Timeout-Seconds header;
// 0 when there is none or it is not a positive number.
double ScrapeTimeout(const char* header);

// What the scans read: the tree in-process, or a plug-in's report.
struct ScrapeSource {
    tarntools::ScanRoot root{"/config", "/config"};
    int (*plugin)(Json::Value&) = nullptr;  // set: the plug-in's report instead (--plugin)
    // A scan gets this long, or less when a scrape says its own timeout
    // is shorter (less a margin for the answer to arrive).
    std::chrono::milliseconds timeout = tarntools::kDefaultScanDeadline;
    unsigned omittedFamilies = 0;  // groups of LUN families left out (--no-collector.NAME)
};

class Scrapes {
public:
    using ReportFn = int (*)(Json::Value&);

    struct Waiter {
        virtual ~Waiter() = default;
        // Called from the scan thread, outside every lock.
        virtual void Ready(std::shared_ptr<const Exposition> result) = 0;
        bool gzip = false;
        double timeoutSeconds = 0;  // the scraper's own (X-Prometheus-Scrape-Timeout-Seconds); 0: not said
    };

    enum class Admit { Queued, TooMany, Stopping };

    Scrapes(ScrapeSource source, std::string version);
    ~Scrapes();
    Scrapes(const Scrapes&) = delete;
    Scrapes& operator=(const Scrapes&) = delete;

    // Counts the request in flight and queues it for the running scan, or
    // starts one. `whileQueued` runs under the lock that the scan thread
    // takes before answering, so the waiter can get ready (suspend its
    // connection) before its answer can come. `limit` bounds the scrapes
    // not yet handed their answer (the scans and the memory they build);
    // 0: no limit.
    [[nodiscard]] Admit Enqueue(Waiter* waiter, unsigned limit, const std::function<void()>& whileQueued);
    // The request's answer is handed to its connection: it no longer counts
    // against the limit, though Drain still waits for it to go out.
    void Delivered();
    // A request counted by Enqueue is done (its response went out, or its
    // connection closed); `delivered`: Delivered was called for it.
    void Finished(bool delivered);

    // Turns new scrapes away and waits until none is in flight; false if
    // some still are at the deadline.
    [[nodiscard]] bool Drain(std::chrono::steady_clock::duration timeout);
    // Ends the scan thread; false if a scan is still running (the plug-in
    // does not return).
    [[nodiscard]] bool Stop(std::chrono::steady_clock::duration timeout);

private:
    void Loop();
    std::shared_ptr<Exposition> Scan(Json::Value& report, std::chrono::milliseconds deadline);
    void LogLuns(const tarntools::ScanResult& scan);

    ScrapeSource source_;
    std::string version_;
    tarntools::Scanner scanner_;
    FailureLog failures_;  // the scan thread's
    // Each LUN that could not be read, by backstore and directory: its
    // failures are told as a scan's are, LUN by LUN.
    std::map<std::pair<std::string, std::string>, FailureLog> lunFailures_;
    std::mutex mutex_;
    std::condition_variable wake_;     // scan thread: waiters or stop
    std::condition_variable settled_;  // Drain and Stop: in flight changed, loop ended
    std::vector<Waiter*> waiting_;
    unsigned inFlight_ = 0;
    unsigned undelivered_ = 0;  // of inFlight_, those not yet Delivered
    uint64_t scans_ = 0;
    uint64_t retries_ = 0;  // the scan thread's
    bool draining_ = false;
    bool stopping_ = false;
    bool loopEnded_ = false;
    std::thread thread_;
};

}  // namespace exporter

#endif
