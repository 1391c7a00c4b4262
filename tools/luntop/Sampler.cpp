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
#include "Title.h"

namespace luntop {

Clock::Clock() {
    const char* fake = getenv("LUNTOP_FAKE_CLOCK");
    if (fake != nullptr && *fake != '\0') {
        fake_ = true;
        fakeEpoch_ = std::strtod(fake, nullptr);
    }
}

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
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Sampler::Sampler(tarntools::Plugin::JsonFn fn, tarntools::ReplayStage& replay, Clock& clock, double interval, bool loop)
    : fn_(fn), replay_(replay), clock_(clock), interval_(interval), loop_(loop) {
    // Successive captures are as far apart as their own times say.
    if (replay_.Trees() < 2) return;
    for (size_t i = 0; i < replay_.Trees(); ++i) {
        double t = 0;
        if (!CaptureTime(replay_.Tree(i), t)) {
            times_.clear();
            char buf[64];
            std::snprintf(buf, sizeof buf, "%gs", interval);
            note_ = "the capture in " + replay_.Tree(i) + " has no time; rates assume --interval (" + buf + ")";
            return;
        }
        times_.push_back(t);
    }
    // A clock set back between two captures: no rate for the later one,
    // and a word why, not dashes alone.
    for (size_t i = 1; i < times_.size() && note_.empty(); ++i)
        if (times_[i] <= times_[i - 1])
            note_ =
                "the capture in " + replay_.Tree(i) + " was taken no later than the one before it; it shows no rates";
}

void Sampler::Take(Sample& s) {
    size_t index = taken_++;
    s = Sample();
    if (!times_.empty()) {
        // Rates between captures use their times; from the last capture
        // back to the first, time runs backwards and no rate is shown.
        size_t at = index % times_.size();
        s.at = times_[at];
        s.wall = times_[at];
        s.captured = at > 0 ? times_[at] - times_[at - 1] : times_[1] - times_[0];
    } else if (replay_.Trees() > 1) {
        s.at = static_cast<double>(index) * interval_;
        s.wall = clock_.Wall();
    } else {
        s.at = clock_.Now();
        s.wall = clock_.Wall();
    }
    if (!replay_.Select(index)) {
        s.complete = false;
        s.reason = "cannot switch the replay to the next tree: " + std::string(strerror(errno));
        return;
    }
    tarntools::ReportRun run = tarntools::RunReport(fn_);
    s.report.swap(run.report);
    s.complete = run.complete;
    s.log = std::move(run.log);
    s.luns = LunsFromReport(s.report);
    if (!run.targetCore) {
        s.reason = tarntools::NoTargetCore(replay_.Shown(index));
    } else if (!s.complete) {
        s.reason = "the report failed after " + std::to_string(s.luns.size()) + " LUN" +
                   (s.luns.size() == 1 ? "" : "s") + ": ";
        std::string at = tarntools::FailedAt(s.log, replay_.Shown(index));
        if (!at.empty())
            s.reason += at;
        else if (s.log.empty())
            s.reason += "the plug-in logged no reason here (see the system log)";
        for (size_t i = 0; at.empty() && i < s.log.size(); ++i) s.reason += (i > 0 ? "; " : "") + s.log[i];
    }
}

std::string Sampler::EndNote() const {
    return "the replay ends at its last capture (" + std::to_string(replay_.Trees()) +
           " of them); --loop starts it over";
}

std::vector<Row> RowsBetween(const Sample* before, const Sample& now) {
    if (before == nullptr) return ComputeRows({}, now.luns, 0);
    return ComputeRows(before->luns, now.luns, now.at - before->at);
}

std::string Title(const Sample& s, double interval, size_t luns, const std::string& extra) {
    TitleInfo t;
    t.wall = s.wall;
    t.interval = s.captured > 0 ? s.captured : interval;
    t.luns = luns;
    return TitleLine(t, 0) + extra;
}

}  // namespace luntop
