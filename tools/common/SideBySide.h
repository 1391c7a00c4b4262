// SPDX-License-Identifier: Apache-2.0
// Work of one scrape or one output split over a few threads: the one place
// that starts them.
#ifndef TARNTOOLS_SIDEBYSIDE_H
#define TARNTOOLS_SIDEBYSIDE_H

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace tarntools {

// The most threads one piece of work gets: a few, and never more than the
// machine has, so that concurrent scrapes do not multiply past the cores.
inline size_t SideBySideThreads() { return std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency())); }

// Runs work(t, workers) for t in 0..workers-1, on `workers` threads, this
// one included; returns when all are done.
template <class Work>
void SideBySide(size_t workers, const Work& work) {
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < workers; ++t) helpers.emplace_back(work, t, workers);
    work(0, workers);
    for (std::thread& h : helpers) h.join();
}

}  // namespace tarntools

#endif
