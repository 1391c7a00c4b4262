// SPDX-License-Identifier: Apache-2.0
#include "ProcessMetrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "Log.h"
#include "Prometheus.h"
#include "WholeFile.h"
#include "internal/Owned.h"

namespace exporter {
namespace {

// Shortest text that reads back as the same double.
std::string Number(double v) {
    char text[64];
    auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// A stat line is a few hundred bytes.
constexpr size_t kMaxStatLine = size_t{64} << 10;

// Descriptors open now, the one that reads the directory not counted.
[[nodiscard]] bool CountOpenFds(uint64_t& out, std::string& err) {
    tarn::OwnedDir dir(opendir("/proc/self/fd"));
    if (!dir.valid()) {
        err = std::string("cannot open /proc/self/fd: ") + strerror(errno);
        return false;
    }
    uint64_t n = 0;
    int own = dirfd(dir.get());
    while (const dirent* e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        if (std::to_string(own) == e->d_name) continue;
        ++n;
    }
    out = n;
    return true;
}

// The kernel counts a process's start in clock ticks of the boot-time
// clock; /proc/stat's btime would give the epoch of boot, but the unit's
// ProcSubset=pid hides that file, so the offset of the two clocks is used,
// taken once so that the value does not wobble from scrape to scrape.
double StartTimeSeconds(uint64_t startTicks, long ticksPerSecond) {
    static const double bootEpoch = [] {
        timespec real{}, boot{};
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_BOOTTIME, &boot);
        return static_cast<double>(real.tv_sec - boot.tv_sec) + static_cast<double>(real.tv_nsec - boot.tv_nsec) / 1e9;
    }();
    return bootEpoch + static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond);
}

std::atomic<bool> gComplained{false};

void ComplainOnce(const std::string& why) {
    if (!gComplained.exchange(true))
        Log(Level::Warn, "process metrics: " + why + "; the families it gives are left out");
}

}  // namespace

std::string ParseProcStat(const std::string& text, ProcStat& out) {
    // The command name (field 2) is in parentheses and may hold spaces and
    // parentheses itself: the fields start after the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size() || text[close + 1] != ' ')
        return "no ')' after the command name";
    std::vector<std::string> fields;  // fields[0] is field 3, the state
    size_t at = close + 2;
    while (at < text.size() && fields.size() < 22) {
        size_t sp = text.find_first_of(" \n", at);
        if (sp == std::string::npos) sp = text.size();
        fields.push_back(text.substr(at, sp - at));
        at = sp + 1;
    }
    if (fields.size() < 22) return "fewer than 24 fields";
    struct {
        size_t field;
        uint64_t ProcStat::*into;
    } const wanted[] = {{14, &ProcStat::utimeTicks},
                        {15, &ProcStat::stimeTicks},
                        {22, &ProcStat::startTicks},
                        {23, &ProcStat::vsizeBytes},
                        {24, &ProcStat::rssPages}};
    ProcStat parsed;  // `out` stays as it was on failure
    for (const auto& w : wanted) {
        const std::string& f = fields[w.field - 3];
        auto r = std::from_chars(f.data(), f.data() + f.size(), parsed.*w.into);
        if (f.empty() || r.ec != std::errc() || r.ptr != f.data() + f.size())
            return "field " + std::to_string(w.field) + " is not a count: \"" + f + "\"";
    }
    out = parsed;
    return "";
}

void AppendProcessFamilies(const ProcessSample& s, std::string& out) {
    if (s.haveStat)
        tarntools::AppendSample(out, "process_cpu_seconds_total", "counter",
                                "Total user and system CPU time spent in seconds.", Number(s.cpuSeconds));
    if (s.haveOpenFds)
        tarntools::AppendSample(out, "process_open_fds", "gauge", "Number of open file descriptors.",
                                std::to_string(s.openFds));
    if (s.haveMaxFds)
        tarntools::AppendSample(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
                                std::to_string(s.maxFds));
    if (s.haveStat) {
        tarntools::AppendSample(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
                                std::to_string(s.virtualBytes));
        tarntools::AppendSample(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
                                std::to_string(s.residentBytes));
        tarntools::AppendSample(out, "process_start_time_seconds", "gauge",
                                "Start time of the process since unix epoch in seconds.", Number(s.startTimeSeconds));
    }
}

ProcessSample ReadProcessSample() {
    ProcessSample s;
    std::string text, err;
    ProcStat st;
    long tick = sysconf(_SC_CLK_TCK), page = sysconf(_SC_PAGESIZE);
    if (const auto failed = tarntools::ReadRegularFile("/proc/self/stat", kMaxStatLine, text)) {
        err = std::string(failed->step == tarntools::FileReadError::Step::Open ? "cannot open " : "cannot read ") +
              "/proc/self/stat: " + failed->Reason();
    } else {
        err = ParseProcStat(text, st);
        if (!err.empty()) err = "/proc/self/stat: " + err;
    }
    if (err.empty() && tick > 0 && page > 0) {
        s.haveStat = true;
        s.cpuSeconds = static_cast<double>(st.utimeTicks + st.stimeTicks) / static_cast<double>(tick);
        s.residentBytes = st.rssPages * static_cast<uint64_t>(page);
        s.virtualBytes = st.vsizeBytes;
        s.startTimeSeconds = StartTimeSeconds(st.startTicks, tick);
    } else {
        ComplainOnce(err.empty() ? "no clock tick or page size" : err);
    }
    err.clear();
    s.haveOpenFds = CountOpenFds(s.openFds, err);
    if (!s.haveOpenFds) ComplainOnce(err);
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        s.haveMaxFds = true;
        s.maxFds = lim.rlim_cur;
    }
    return s;
}

}  // namespace exporter
