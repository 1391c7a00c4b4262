// SPDX-License-Identifier: Apache-2.0
// Both entry points over trees of 64, 512 and 4096 LUNs, from binary reports
// (version 4) and from text logs (version 3), beside the floor of Floor.c: a
// plain C reader that lists the same directories and opens, reads and closes
// the same files, the per-LUN version file included, and builds nothing.
#include <benchmark/benchmark.h>
#include <json/value.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BenchTree.h"
#include "Floor.h"
#include "tarniscsitop.h"

namespace {

// One tree at a time: the benchmarks of one shape run back to back.
struct Shape {
    int version;
    int luns;
    bool operator==(const Shape& o) const { return version == o.version && luns == o.luns; }
};
std::unique_ptr<testbed::ConfigTree> gTree;
Shape gShape{0, 0};

void UseTree(Shape shape) {
    if (gTree && gShape == shape) return;
    gTree.reset();
    gShape = shape;
    gTree = MakeBenchTree(shape.version, shape.luns);
}

std::size_t JsonReport(Json::Value& result) {
    if (TARNiSCSITOP::GetTarniscsitopInfo(result) != 1) std::abort();
    return result.size();
}

std::size_t RecordArray(Json::Value&) {
    int count = 0;
    _tag_LunIostatInfo* block = GetTarniscsitopInfoStructs(&count);
    if (count < 0) std::abort();
    std::free(block);
    return static_cast<std::size_t>(count);
}

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// One floor pass outside the benchmark's own timing.
double TimedFloor(benchmark::State& state, int version) {
    state.PauseTiming();
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(TarnFloorScan(version));
    const double ns = NsSince(start);
    state.ResumeTiming();
    return ns;
}

// `paired`: a floor pass beside every call, alternately before and after
// it, so that "vs_floor" compares the two under the same machine load.
template <class Scan>
void Run(benchmark::State& state, Shape shape, Scan scan, bool paired) {
    UseTree(shape);
    // Heap in use around a call after a first one: a call leaves nothing
    // behind (the first may fill malloc's per-thread cache).
    {
        Json::Value first;
        if (scan(first) != static_cast<std::size_t>(shape.luns)) state.SkipWithError("wrong number of LUNs");
    }
    const std::size_t heapBefore = mallinfo2().uordblks;
    {
        Json::Value second;
        scan(second);
    }
    const double heapLeft = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);

    double scanNs = 0, floorNs = 0;
    bool floorFirst = false;
    for (auto _ : state) {
        if (paired && floorFirst) floorNs += TimedFloor(state, shape.version);
        Json::Value result;
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(scan(result));
        scanNs += NsSince(start);
        // Releasing the value is the host's work, not the call's.
        state.PauseTiming();
        result = Json::Value();
        state.ResumeTiming();
        if (paired && !floorFirst) floorNs += TimedFloor(state, shape.version);
        floorFirst = !floorFirst;
    }
    state.counters["heap_left"] = heapLeft;
    if (paired && floorNs > 0) state.counters["vs_floor"] = scanNs / floorNs;
    state.counters["per_lun"] = benchmark::Counter(
        static_cast<double>(shape.luns), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// `bench_scan --scans=<floor|records|json>,<version>,<luns>,<n>` builds the
// tree and runs the scan n times outside the benchmark harness, for
// counting its system calls (bench/count-syscalls.sh).
int ScansOnly(const char* arg) {
    char kind[16] = {};
    int version = 0, luns = 0, n = 0;
    if (std::sscanf(arg, "%15[a-z],%d,%d,%d", kind, &version, &luns, &n) != 4) {
        std::fprintf(stderr, "--scans=<floor|records|json>,<version>,<luns>,<n>\n");
        return 2;
    }
    UseTree(Shape{version, luns});
    const std::string k = kind;
    for (int i = 0; i < n; ++i) {
        Json::Value result;
        const std::size_t got = k == "floor"     ? TarnFloorScan(version)
                                : k == "records" ? RecordArray(result)
                                                 : JsonReport(result);
        if (got != static_cast<std::size_t>(luns)) return 1;
    }
    gTree.reset();
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], "--scans=", 8) == 0) return ScansOnly(argv[1] + 8);
    for (int version : {4, 3}) {
        for (int luns : {64, 512, 4096}) {
            const Shape shape{version, luns};
            const std::string suffix = "/v" + std::to_string(version) + "/" + std::to_string(luns);
            benchmark::RegisterBenchmark(("Floor" + suffix).c_str(), [shape](benchmark::State& s) {
                Run(
                    s, shape, [&](Json::Value&) { return TarnFloorScan(shape.version); }, false);
            });
            benchmark::RegisterBenchmark(("Records" + suffix).c_str(),
                                         [shape](benchmark::State& s) { Run(s, shape, RecordArray, true); });
            benchmark::RegisterBenchmark(("Json" + suffix).c_str(),
                                         [shape](benchmark::State& s) { Run(s, shape, JsonReport, true); });
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gTree.reset();
    return 0;
}
