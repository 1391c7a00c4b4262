// SPDX-License-Identifier: Apache-2.0
// luntop's samples: the clock rates are computed with, one report of the
// plug-in as a sample, and the sampler that walks a replay's trees.
#ifndef LUNTOP_SAMPLER_H
#define LUNTOP_SAMPLER_H

#include <json/value.h>

#include <string>
#include <vector>

#include <chrono>
#include <memory>

#include "Plugin.h"
#include "Scan.h"
#include "Table.h"

namespace luntop {

// Real time, or with LUNTOP_FAKE_CLOCK=<epoch seconds> a clock that starts
// there and moves only by the intervals slept, so that rates and headers
// come out the same on every run.
class Clock {
public:
    Clock();
    double Now() const;
    double Wall() const;
    void Sleep(double seconds);
    // The terminal view waits for keys itself; its clock just follows.
    void Passed(double seconds) {
        if (fake_) fakeElapsed_ += seconds;
    }

private:
    bool fake_ = false;
    double fakeEpoch_ = 0;
    double fakeElapsed_ = 0;
};

struct Sample {
    Json::Value report;
    std::vector<Lun> luns;
    bool complete = true;
    std::string reason;     // why not complete: raw bytes, escaped where shown
    size_t failedLuns = 0;  // LUNs of `luns` that could not be read
    // The scan has not ended yet (pending) or not within the deadline
    // (stuck); the sample holds no LUNs then.
    bool pending = false;
    bool stuck = false;
    std::string stuckAt;  // the path the scan is reading
    double stuckSeconds = 0;
    double at = 0;        // on the clock that rates are computed with
    double wall = 0;      // epoch seconds the sample stands for
    double captured = 0;  // seconds between the captures replayed; 0: none known
};

// Where the samples come from: the trees, scanned in-process in turn, or
// a plug-in's report on the live /config.
struct Source {
    std::vector<tarntools::ScanRoot> roots;
    tarntools::Plugin::JsonFn plugin = nullptr;
    std::chrono::milliseconds deadline = tarntools::kDefaultScanDeadline;
};

class Sampler {
public:
    Sampler(Source source, Clock& clock, double interval, bool loop);

    // A scan that has not ended within `wait` (the deadline, when not
    // given) leaves the sample pending, and stuck past the deadline; the
    // next Take then gets its result once it is in.
    void Take(Sample& s);
    void Take(Sample& s, std::chrono::milliseconds wait);
    std::chrono::milliseconds Deadline() const { return source_.deadline; }

    // "" or why rates assume --interval rather than the captures' times.
    const std::string& Note() const { return note_; }
    size_t Trees() const { return source_.roots.size(); }
    // A replay has shown its last capture and does not start over.
    bool Ended() const { return Trees() > 1 && !loop_ && taken_ >= Trees(); }
    std::string EndNote() const;

private:
    Source source_;
    tarntools::Scanner scanner_;
    Clock& clock_;
    double interval_;
    bool loop_;
    size_t taken_ = 0;
    std::vector<double> times_;
    std::string note_;
};

// The rows of `now`, with rates since `before` (nullptr: the first sample).
std::vector<Row> RowsBetween(const Sample* before, const Sample& now);

// The title line of a sample: its time, the interval and the LUNs, then
// `extra`. A replay's captures are as far apart as they were taken,
// whatever --interval says.
std::string Title(const Sample& s, double interval, size_t luns, const std::string& extra);

}  // namespace luntop

#endif
