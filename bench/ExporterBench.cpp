// SPDX-License-Identifier: Apache-2.0
// A scrape of the exporter against the JSON report alone, at 64, 512 and
// 4096 LUNs (binary reports, version 4). The exporter's own scrape path
// (Scrapes and Server, on a loopback socket) runs in this process with the
// plug-in linked in; a minimal HTTP client on one kept-alive connection
// asks for the telemetry path, with and without gzip, and reads the whole
// answer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <json/value.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BenchTree.h"
#include "Gzip.h"
#include "Scrapes.h"
#include "Server.h"
#include "tarniscsitop.h"

namespace {

std::unique_ptr<testbed::ConfigTree> gTree;
int gLuns = 0;

void UseTree(int luns) {
    if (gTree && gLuns == luns) return;
    gTree.reset();
    gLuns = luns;
    gTree = MakeBenchTree(4, luns);
}

int Report(Json::Value& luns) { return TARNiSCSITOP::GetTarniscsitopInfo(luns); }

// The exporter's scans as --plugin makes them: the library's report on the
// bench tree, which the test bed stands in for /config.
exporter::ScrapeSource PluginSource() {
    exporter::ScrapeSource source;
    source.plugin = Report;
    return source;
}

// The exporter on 127.0.0.1, for the whole run.
struct Exporter {
    Exporter() : scrapes(PluginSource(), "bench"), server(exporter::ServerConfig{"/metrics", 0, nullptr}, scrapes) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || !server.Start(fd, AF_INET).empty())
            std::abort();
        port = ntohs(a.sin_port);
    }
    exporter::Scrapes scrapes;
    exporter::Server server;
    unsigned port = 0;
};

// One kept-alive connection; Get() returns the body's size.
class Client {
public:
    explicit Client(unsigned port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    size_t Get(bool gzip) {
        std::string req = std::string("GET /metrics HTTP/1.1\r\nHost: bench\r\n") +
                          (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
        if (write(fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size())) std::abort();
        buf_.clear();
        size_t headerEnd = std::string::npos;
        while ((headerEnd = buf_.find("\r\n\r\n")) == std::string::npos) Fill();
        size_t at = buf_.find("Content-Length: ");
        if (at == std::string::npos || at > headerEnd || buf_.compare(9, 3, "200") != 0) std::abort();
        size_t body = std::strtoul(buf_.c_str() + at + 16, nullptr, 10);
        while (buf_.size() < headerEnd + 4 + body) Fill();
        return body;
    }

private:
    void Fill() {
        char chunk[1 << 16];
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) std::abort();
        buf_.append(chunk, static_cast<size_t>(n));
    }
    int fd_ = -1;
    std::string buf_;
};

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

Exporter* gExporter;

// The JSON report alone, its value released as the exporter releases it.
double TimedReport(benchmark::State& state) {
    state.PauseTiming();
    const Clock::time_point start = Clock::now();
    {
        Json::Value luns;
        if (Report(luns) != 1) std::abort();
        benchmark::DoNotOptimize(luns);
    }
    const double ns = NsSince(start);
    state.ResumeTiming();
    return ns;
}

// Each scrape is paired with a report alone, alternately before and after
// it, so that "vs_json" compares the two under the same machine load.
void Scrape(benchmark::State& state, int luns, bool gzip) {
    UseTree(luns);
    Client client(gExporter->port);
    size_t bytes = client.Get(gzip);
    double scrapeNs = 0, reportNs = 0;
    bool reportFirst = false;
    for (auto _ : state) {
        if (reportFirst) reportNs += TimedReport(state);
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(client.Get(gzip));
        scrapeNs += NsSince(start);
        if (!reportFirst) reportNs += TimedReport(state);
        reportFirst = !reportFirst;
    }
    state.counters["vs_json"] = scrapeNs / reportNs;
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

// The parts of a scrape on their own: the text of a report, and its gzip.
void Parts(benchmark::State& state, int luns, bool gzip) {
    UseTree(luns);
    Json::Value report;
    if (Report(report) != 1) std::abort();
    std::string text = exporter::BuildExposition(report, true, 0.1, 1, "bench");
    for (auto _ : state) {
        if (gzip)
            benchmark::DoNotOptimize(exporter::Gzip(text));
        else
            benchmark::DoNotOptimize(exporter::BuildExposition(report, true, 0.1, 1, "bench"));
    }
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

}  // namespace

int main(int argc, char** argv) {
    for (int luns : {64, 512, 4096}) {
        const std::string suffix = "/" + std::to_string(luns);
        benchmark::RegisterBenchmark(("Scrape/gzip" + suffix).c_str(), [luns](benchmark::State& s) {
            Scrape(s, luns, true);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Scrape/plain" + suffix).c_str(), [luns](benchmark::State& s) {
            Scrape(s, luns, false);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Exposition" + suffix).c_str(), [luns](benchmark::State& s) {
            Parts(s, luns, false);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Gzip" + suffix).c_str(), [luns](benchmark::State& s) {
            Parts(s, luns, true);
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    gExporter = new Exporter;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gExporter->server.Stop();
    delete gExporter;
    gTree.reset();
    return 0;
}
