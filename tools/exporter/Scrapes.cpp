#include "Scrapes.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "BuildInfo.h"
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
        std::string line = failures_.Failed(tarntools::NoTargetCore(config_) + "; serving tarniscsitop_scrape_success 0");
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

namespace {

// Raw deflate of one piece; all but the last end on a byte boundary with an
// empty stored block (Z_SYNC_FLUSH), so that the pieces concatenate into
// one deflate stream.
bool DeflatePiece(const char* data, size_t size, bool last, std::string& out) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.assign(deflateBound(&zs, size) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0;
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return ok;
}

void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string Gzip(const std::string& data) {
    // Megabytes of text are compressed in pieces side by side, as one gzip
    // member: each piece loses only the matches into the one before it.
    constexpr size_t kPiece = size_t{128} << 10;
    size_t threads = std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
    size_t pieces = std::max<size_t>(1, std::min(threads, data.size() / kPiece));
    size_t step = data.size() / pieces;
    std::vector<std::string> out(pieces);
    std::vector<uint32_t> crcs(pieces);
    std::vector<char> ok(pieces, 0);
    auto work = [&](size_t i) {
        size_t begin = i * step, end = i + 1 == pieces ? data.size() : begin + step;
        ok[i] = DeflatePiece(data.data() + begin, end - begin, i + 1 == pieces, out[i]) ? 1 : 0;
        crcs[i] = static_cast<uint32_t>(
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data() + begin), static_cast<uInt>(end - begin)));
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < pieces; ++i) helpers.emplace_back(work, i);
    work(0);
    for (std::thread& h : helpers) h.join();
    // RFC 1952: magic, deflate, no flags, no time, no extra flags, Unix.
    std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    uLong crc = crcs[0];
    size_t total = 10 + 8;
    for (size_t i = 0; i < pieces; ++i) {
        if (!ok[i]) return "";
        total += out[i].size();
    }
    for (size_t i = 1; i < pieces; ++i) {
        size_t begin = i * step, end = i + 1 == pieces ? data.size() : begin + step;
        crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(end - begin));
    }
    gz.reserve(total);
    for (const std::string& piece : out) gz += piece;
    PutLe32(gz, static_cast<uint32_t>(crc));
    PutLe32(gz, static_cast<uint32_t>(data.size() & 0xFFFFFFFFu));
    return gz;
}

}  // namespace exporter
