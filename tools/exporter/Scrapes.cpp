#include "Scrapes.h"

#include <zlib.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "Prometheus.h"

namespace exporter {

std::string BuildExposition(const Json::Value& report, bool success, double seconds, uint64_t scans,
                            const std::string& version) {
    std::string out;
    tarntools::AppendLunFamilies(report, out);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.6f", seconds);
    tarntools::AppendSample(out, "tarniscsitop_scrape_success", "gauge",
                            "1 if the plug-in's report of this scrape succeeded, 0 if it failed.",
                            success ? "1" : "0");
    tarntools::AppendSample(out, "tarniscsitop_scrape_duration_seconds", "gauge",
                            "Time the plug-in's report of this scrape took.", duration);
    tarntools::AppendSample(out, "tarniscsitop_exporter_build_info", "gauge",
                            "The exporter's version, as a label; always 1.", "1",
                            "{version=\"" + tarntools::EscapeLabel(version) + "\"}");
    tarntools::AppendSample(out, "tarniscsitop_exporter_scans_total", "counter",
                            "Reports run; scrapes that arrive during one share it.", std::to_string(scans));
    return out;
}

Scrapes::Scrapes(ReportFn report, std::string version)
    : report_(report), version_(std::move(version)), thread_([this] { Loop(); }) {}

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
    if (limit != 0 && inFlight_ >= limit) return Admit::TooMany;
    ++inFlight_;
    whileQueued();
    waiting_.push_back(waiter);
    wake_.notify_one();
    return Admit::Queued;
}

void Scrapes::Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (inFlight_ > 0) --inFlight_;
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
        std::shared_ptr<Exposition> result = Scan();
        lock.lock();
        std::vector<Waiter*> batch;
        batch.swap(waiting_);
        lock.unlock();
        for (const Waiter* w : batch) wantGzip = wantGzip || w->gzip;
        if (wantGzip) result->gzip = Gzip(result->text);
        std::shared_ptr<const Exposition> shared = std::move(result);
        for (Waiter* w : batch) w->Ready(shared);
        lock.lock();
    }
    loopEnded_ = true;
    settled_.notify_all();
}

std::shared_ptr<Exposition> Scrapes::Scan() {
    auto result = std::make_shared<Exposition>();
    Json::Value report;
    std::string why;
    auto start = std::chrono::steady_clock::now();
    try {
        result->success = report_(report) != 0;
        if (!result->success) why = "the plug-in's report failed";
    } catch (const std::exception& e) {
        result->success = false;
        why = std::string("the plug-in's report failed: ") + e.what();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t scans = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scans = scans_;
    }
    result->text = BuildExposition(report, result->success, seconds, scans, version_);
    if (!result->success) {
        unsigned luns = report.isArray() ? report.size() : 0;
        std::fprintf(stderr,
                     "tarniscsitop_exporter: %s after %u LUNs; serving those with tarniscsitop_scrape_success 0; "
                     "the plug-in logged the details to the system log (journalctl -t tarniscsitop_exporter, "
                     "or /var/log/syslog)\n",
                     why.c_str(), luns);
    }
    return result;
}

bool AcceptsGzip(const char* header) {
    if (header == nullptr) return false;
    std::string value(header);
    bool star = false;
    size_t at = 0;
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        std::string item = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? value.size() + 1 : comma + 1;
        size_t semi = item.find(';');
        std::string coding = item.substr(0, semi);
        std::string params = semi == std::string::npos ? "" : item.substr(semi + 1);
        auto trim = [](std::string& s) {
            size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
            s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
        };
        trim(coding);
        trim(params);
        for (char& c : coding) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (coding != "gzip" && coding != "*") continue;
        // q=0 (0.0, 0.000) refuses it.
        bool refused = false;
        if ((params.rfind("q=", 0) == 0 || params.rfind("Q=", 0) == 0)) {
            std::string q = params.substr(2);
            trim(q);
            refused = !q.empty() && q.find_first_not_of("0.") == std::string::npos;
        }
        if (coding == "gzip") return !refused;
        star = !refused;
    }
    return star;
}

std::string Gzip(const std::string& data) {
    z_stream zs{};
    // 15 window bits, +16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    size_t produced = out.size() - zs.avail_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return "";
    out.resize(produced);
    return out;
}

}  // namespace exporter
