// SPDX-License-Identifier: Apache-2.0
// Parse throughput of the info_log grammar: a realistic log, and single
// lines of many passed-over pairs, whose cost per byte must not grow with
// the line. The sscanf reading runs beside it on shorter lines: it measures
// the rest of the line on every pair.
#include <benchmark/benchmark.h>

#include <string>

#include "ScanReference.h"
#include "stats/InfoLogGrammar.h"
#include "stats/IostatFields.h"

namespace {

const std::string& RealisticLog() {
    static const std::string log =
        "LUN: 0  Status: ACTIVATED  Max Queue Depth: 128  SectorSize: 512  HwMaxSectors: 16384\n"
        "TCM EPIO File: /dev/vg0/lv_lun0  Size: 107374182400  Mode: O_DSYNC\n"
        "UDEV PATH: /dev/disk/by-id/dm-uuid-LVM-lun0\n"
        "Queued/Executing/Writeback: 7/2/1 cmds  Aborted: 0 cmds\n"
        "ReadCmdCount: 1843921\n"
        "ReadBytes: 96012345344\n"
        "ReadThroughput: 104857600\n"
        "ReadAvgCmdSize: 52068\n"
        "ReadAvgLatency: 412\n"
        "WriteCmdCount: 923114\n"
        "WriteBytes: 41234567168\n"
        "WriteThroughput: 52428800\n"
        "WriteAvgCmdSize: 44669\n"
        "WriteAvgLatency: 877\n"
        "TotalCmdCount: 2790411\n"
        "TotalIOLatency: 559\n"
        "TotalThroughput: 157286400\n"
        "TotalIOPS: 3012\n"
        "RxAvgLatency: 35\n"
        "TxAvgLatency: 41\n"
        "Last Reset: 2026-12-01 03:14:15\n"
        "Errors: 0 cmds  Timeouts: 0 cmds  Resets: 0\n"
        "\n";
    return log;
}

// One line of n pairs that are all passed over, with a unit word after each
// value as the target core writes them.
std::string PassedOverLine(int n) {
    std::string line;
    for (int i = 0; i < n; ++i) line += "Counter" + std::to_string(i) + ": " + std::to_string(i * 37) + " cmds ";
    return line + "\n";
}

void Run(benchmark::State& state, const std::string& log) {
    for (auto _ : state) {
        tarn::IostatFieldSink sink;
        std::string_view failed;
        bool ok = tarn::infolog::ScanLog(log.data(), log.size(), sink, &failed);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.size()));
}

void BM_RealisticLog(benchmark::State& state) { Run(state, RealisticLog()); }
BENCHMARK(BM_RealisticLog);

void BM_PassedOverPairs(benchmark::State& state) {
    const std::string line = PassedOverLine(static_cast<int>(state.range(0)));
    Run(state, line);
}
BENCHMARK(BM_PassedOverPairs)->Arg(10000)->Arg(100000);

void BM_SscanfReference(benchmark::State& state) {
    const std::string line = PassedOverLine(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(scanref::ParseWithSscanf(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_SscanfReference)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
