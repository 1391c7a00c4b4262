// SPDX-License-Identifier: Apache-2.0
#include "Signals.h"

namespace luntop {
namespace {

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t gCaught = 0;
volatile sig_atomic_t gCatching = 0;
void (*gCleanup)() = nullptr;
bool gInstalled = false;
struct sigaction gOriginal[3]{};

extern "C" void OnStop(int sig) {
    if (gCatching != 0) {
        gCaught = sig;
        return;
    }
    if (gCleanup != nullptr) gCleanup();
    signal(sig, SIG_DFL);
    raise(sig);
}

void Install() {
    if (gInstalled) return;
    for (size_t i = 0; i < sizeof kStops / sizeof kStops[0]; ++i) {
        struct sigaction sa {};
        sa.sa_handler = OnStop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the view's poll() must wake up
        sigaction(kStops[i], &sa, &gOriginal[i]);
    }
    gInstalled = true;
}

// With nothing to clean up, the signals are as they were before luntop
// took them (an ignored SIGINT stays ignored).
void Uninstall() {
    if (!gInstalled) return;
    for (size_t i = 0; i < sizeof kStops / sizeof kStops[0]; ++i) sigaction(kStops[i], &gOriginal[i], nullptr);
    gInstalled = false;
}

}  // namespace

void OnDeath(void (*cleanup)()) {
    gCleanup = cleanup;
    Install();
}

void CatchStops(bool catching) {
    gCatching = catching ? 1 : 0;
    if (catching)
        Install();
    else if (gCleanup == nullptr)
        Uninstall();
}

int Caught() { return gCaught; }

}  // namespace luntop
