// SPDX-License-Identifier: Apache-2.0
// A detached worker thread that takes no signal: the tools' signals (the
// terminal's resize and stop, SIGTERM, SIGHUP) must reach the thread that
// waits for them, never a worker busy in a read.
#ifndef TARNTOOLS_DETACHED_H
#define TARNTOOLS_DETACHED_H

#include <pthread.h>
#include <signal.h>

#include <type_traits>
#include <utility>

namespace tarntools {

namespace detail {

template <class Work>
void* RunDetached(void* arg) {
    Work* work = static_cast<Work*>(arg);
    (*work)();
    delete work;
    return nullptr;
}

}  // namespace detail

// False when no thread can be started (no memory, no descriptor left):
// the caller then does the work itself. pthread_create, not std::thread,
// whose state object the sanitizers cannot check once descriptors run out.
template <class Work>
[[nodiscard]] bool StartDetached(const Work& work) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    // The new thread inherits the mask; the caller gets its own back.
    auto* copy = new Work(work);
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, detail::RunDetached<Work>, copy) == 0;
    if (started)
        pthread_detach(thread);
    else
        delete copy;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

}  // namespace tarntools

#endif
