// SPDX-License-Identifier: Apache-2.0
// Samples that start every period, as an operator reads "-i 2": a scan's
// own time is inside the period, not added to it. A scan that takes longer
// lets the next one start at once and says so.
#ifndef LUNTOP_CADENCE_H
#define LUNTOP_CADENCE_H

namespace luntop {

class Cadence {
public:
    explicit Cadence(double period) : period_(period) {}

    // The period from the next sample on.
    void SetPeriod(double period) {
        period_ = period;
        if (started_) due_ = begun_ + period_;
    }
    double Period() const { return period_; }

    // A sample begins at `now`, on a monotonic clock.
    void Begin(double now) {
        // On time (or woken a little late): the beat stays where it was;
        // after a pause or a late scan it starts again from here.
        double off = now - due_;
        base_ = started_ && kept_ && off > -period_ && off < period_ ? due_ : now;
        begun_ = now;
        started_ = true;
    }
    // The sample ended at `now`.
    void End(double now) {
        due_ = base_ + period_;
        took_ = now - begun_;
        kept_ = now <= due_;
        if (!kept_) due_ = now;
    }
    // The next sample is due this soon from `now`; 0: at once.
    double Wait(double now) const { return started_ && due_ > now ? due_ - now : 0; }
    // Due at once or at `now + seconds`, whichever the caller needs (the
    // live view's first period, its resume after a pause).
    void DueIn(double now, double seconds) { due_ = now + seconds; }

    // Whether the last scan fitted its period, and how long it took.
    bool Kept() const { return kept_; }
    double Took() const { return took_; }

private:
    double period_;
    bool started_ = false;
    bool kept_ = true;
    double begun_ = 0, base_ = 0, due_ = 0, took_ = 0;
};

}  // namespace luntop

#endif
