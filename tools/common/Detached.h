// SPDX-License-Identifier: Apache-2.0
// A detached worker thread that takes no signal: the tools' signals (the
// terminal's resize and stop, SIGTERM, SIGHUP) must reach the thread that
// waits for them, never a worker busy in a read.
#ifndef TARNTOOLS_DETACHED_H
#define TARNTOOLS_DETACHED_H

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace tarntools {

template <class Work>
void StartDetached(Work&& work) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    // The new thread inherits the mask; the caller gets its own back.
    std::thread(std::forward<Work>(work)).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace tarntools

#endif
