// SPDX-License-Identifier: Apache-2.0
#include "Sampler.h"

#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Capture.h"
#include "Report.h"
#include "internal/Layout.h"
#include "Title.h"

namespace luntop {

// Turns scanned trees or a plug-in's report into timed samples, and two samples into rows with
// rates. The Sampler's constructor settles the time scale once: the captures' own times, multiples
// of the interval, or the clock. Take stamps a sample on that scale and fills it, and RowsBetween
// divides the counters' growth by the difference of two stamps. The count of samples taken picks
// the tree as well as its time, so a scan that has not ended leaves the count where it is.
Clock::Clock() {
    const char* fake = getenv("LUNTOP_FAKE_CLOCK");
    if (fake != nullptr && *fake != '\0') {
        fake_ = true;
        fakeEpoch_ = std::strtod(fake, nullptr);
    }
}

// Seconds from an arbitrary start, so only the difference of two values means something. The
// monotonic clock keeps rates right when the system's date is set.
double Clock::Now() const {
    if (fake_) return fakeElapsed_;
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Clock::Wall() const {
    if (fake_) return fakeEpoch_ + fakeElapsed_;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Clock::Sleep(double seconds) {
    if (fake_) {
        fakeElapsed_ += seconds;
        return;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    // nanosleep writes the time left back into ts, so after a signal the rest of the wait follows,
    // not the whole of it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Sampler::Sampler(Source source, Clock& clock, double interval, bool loop)
    : source_(std::move(source)), clock_(clock), interval_(interval), loop_(loop) {
    // Successive captures are as far apart as their own times say.
    if (Trees() < 2) return;
    for (size_t i = 0; i < Trees(); ++i) {
        double t = 0;
        if (!CaptureTime(source_.roots[i].dir, t)) {
            // One capture without a time drops the times of all: real and assumed times on one
            // scale would give meaningless rates.
            times_.clear();
            char buf[64];
            std::snprintf(buf, sizeof buf, "%gs", interval);
            note_ = "the capture in " + source_.roots[i].shown + " has no time; rates assume --interval (" + buf + ")";
            return;
        }
        times_.push_back(t);
    }
    // A clock set back between two captures: no rate for the later one,
    // and a word why, not dashes alone.
    for (size_t i = 1; i < times_.size() && note_.empty(); ++i)
        if (times_[i] <= times_[i - 1])
            note_ = "the capture in " + source_.roots[i].shown +
                    " was taken no later than the one before it; it shows no rates";
}

void Sampler::Take(Sample& s) { Take(s, source_.deadline); }

void Sampler::Take(Sample& s, std::chrono::milliseconds wait) {
    size_t index = taken_;
    s = Sample();
    if (!times_.empty()) {
        // Rates between captures use their times; from the last capture
        // back to the first, time runs backwards and no rate is shown.
        size_t at = index % times_.size();
        s.at = times_[at];
        s.wall = times_[at];
        // The first capture has none before it and borrows the gap to the second: times 100, 110
        // and 130 give 10, 10 and 20.
        s.captured = at > 0 ? times_[at] - times_[at - 1] : times_[1] - times_[0];
    } else if (Trees() > 1) {
        // The index is not wrapped here, so time still moves forward when a loop comes back to the
        // first tree.
        s.at = static_cast<double>(index) * interval_;
        s.wall = clock_.Wall();
    } else {
        s.at = clock_.Now();
        s.wall = clock_.Wall();
    }
    if (source_.plugin != nullptr) {
        ++taken_;
        tarntools::ReportRun run = tarntools::RunReport(source_.plugin);
        s.report.swap(run.report);
        s.complete = run.complete;
        s.luns = LunsFromReport(s.report);
        if (!run.targetCore)
            s.reason = tarntools::NoTargetCore(tarn::layout::kConfigDir);
        else if (!s.complete)
            s.reason = "the plug-in's report failed after " + std::to_string(s.luns.size()) + " LUN" +
                       (s.luns.size() == 1 ? "" : "s") + " (its reasons are in the system log)";
        return;
    }
    tarntools::ScanResult scan = scanner_.Scan(source_.roots[index % Trees()], wait);
    if (scan.stuck) {
        // The same tree again next time: its scan is still running.
        s.complete = false;
        s.pending = true;
        s.stuckSeconds = scan.stuckSeconds;
        s.stuckAt = scan.stuckAt;
        // The deadline decides, not `wait`: with a deadline of 10 s and a wait of 0.1 s, a scan 3
        // s old is pending but not stuck.
        s.stuck = std::chrono::duration<double>(scan.stuckSeconds) >= source_.deadline;
        s.reason = "the scan is stuck for " + std::to_string(static_cast<long>(scan.stuckSeconds)) + " s at \"" +
                   scan.stuckAt + "\"";
        return;
    }
    ++taken_;
    s.report.swap(scan.report);
    s.complete = scan.Complete();
    s.reason = scan.problem;
    s.failedLuns = scan.failedLuns;
    s.luns = LunsFromReport(s.report);
}

std::string Sampler::EndNote() const {
    return "the replay ends at its last capture (" + std::to_string(Trees()) + " of them); --loop starts it over";
}

std::vector<Row> RowsBetween(const Sample* before, const Sample& now) {
    // An interval of 0 makes ComputeRows leave out the rates.
    if (before == nullptr) return ComputeRows({}, now.luns, 0);
    return ComputeRows(before->luns, now.luns, now.at - before->at);
}

std::string Title(const Sample& s, double interval, size_t luns, const std::string& extra) {
    TitleInfo t;
    t.wall = s.wall;
    // Without a positive gap between captures (no times, or a clock set back) the title falls back
    // to the interval asked for.
    t.interval = s.captured > 0 ? s.captured : interval;
    t.luns = luns;
    t.unreadable = s.failedLuns;
    return TitleLine(t, 0) + extra;
}

}  // namespace luntop
