// SPDX-License-Identifier: Apache-2.0
// The exporter's own process, as Prometheus client libraries expose it:
// process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds and
// process_start_time_seconds, read from /proc/self at each scrape.
#ifndef EXPORTER_PROCESSMETRICS_H
#define EXPORTER_PROCESSMETRICS_H

#include <cstdint>
#include <string>

namespace exporter {

// The fields of /proc/PID/stat that the families need, in the kernel's
// units (clock ticks, bytes, pages).
struct ProcStat {
    uint64_t utimeTicks = 0;
    uint64_t stimeTicks = 0;
    uint64_t startTicks = 0;  // after boot
    uint64_t vsizeBytes = 0;
    uint64_t rssPages = 0;
};

// Parses the text of /proc/PID/stat; "" or what is wrong with it.
[[nodiscard]] std::string ParseProcStat(const std::string& text, ProcStat& out);

// What one scrape shows; a family whose source could not be read is left
// out (its flag false) rather than shown as 0.
struct ProcessSample {
    bool haveStat = false;
    double cpuSeconds = 0;
    uint64_t residentBytes = 0;
    uint64_t virtualBytes = 0;
    double startTimeSeconds = 0;  // since the Unix epoch
    bool haveOpenFds = false;
    uint64_t openFds = 0;
    bool haveMaxFds = false;
    uint64_t maxFds = 0;
};

// Appends the families of `s` in the exposition format.
void AppendProcessFamilies(const ProcessSample& s, std::string& out);

// Reads /proc/self (and the descriptor limit) now; logs once, the first
// time a source cannot be read.
ProcessSample ReadProcessSample();

}  // namespace exporter

#endif
