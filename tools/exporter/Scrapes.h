// SPDX-License-Identifier: Apache-2.0
// Scrapes and the scans that answer them. Each scan runs the plug-in's JSON
// report afresh; scrapes that arrive while one runs wait for it and share
// its result, so that many scrapers at once cost one scan.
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

#include "FailureLog.h"

namespace exporter {

// One scan's answer, shared by every scrape that waited for it.
struct Exposition {
    std::string text;
    std::string gzip;  // filled when one of the waiting scrapes accepts gzip
    bool success = false;
};

// The exposition of one report: the LUN families, then the exporter's own.
std::string BuildExposition(const Json::Value& report, bool success, double seconds, uint64_t scans,
                            const std::string& version, uint64_t retries = 0);

class Scrapes {
public:
    using ReportFn = int (*)(Json::Value&);

    struct Waiter {
        virtual ~Waiter() = default;
        // Called from the scan thread, outside every lock.
        virtual void Ready(std::shared_ptr<const Exposition> result) = 0;
        bool gzip = false;
    };

    enum class Admit { Queued, TooMany, Stopping };

    // `config` is /config as the operator sees it, for the log lines: the
    // --root directory as given, or "/config".
    Scrapes(ReportFn report, std::string version, std::string config = "/config");
    ~Scrapes();
    Scrapes(const Scrapes&) = delete;
    Scrapes& operator=(const Scrapes&) = delete;

    // Counts the request in flight and queues it for the running scan, or
    // starts one. `whileQueued` runs under the lock that the scan thread
    // takes before answering, so the waiter can get ready (suspend its
    // connection) before its answer can come. `limit` bounds the scrapes
    // not yet handed their answer (the scans and the memory they build);
    // 0: no limit.
    Admit Enqueue(Waiter* waiter, unsigned limit, const std::function<void()>& whileQueued);
    // The request's answer is handed to its connection: it no longer counts
    // against the limit, though Drain still waits for it to go out.
    void Delivered();
    // A request counted by Enqueue is done (its response went out, or its
    // connection closed); `delivered`: Delivered was called for it.
    void Finished(bool delivered);

    // Turns new scrapes away and waits until none is in flight; false if
    // some still are at the deadline.
    bool Drain(std::chrono::steady_clock::duration timeout);
    // Ends the scan thread; false if a scan is still running (the plug-in
    // does not return).
    bool Stop(std::chrono::steady_clock::duration timeout);

private:
    void Loop();
    std::shared_ptr<Exposition> Scan(Json::Value& report);

    ReportFn report_;
    std::string version_;
    std::string config_;
    FailureLog failures_;  // the scan thread's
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
