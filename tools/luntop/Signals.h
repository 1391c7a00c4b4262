// SPDX-License-Identifier: Apache-2.0
// SIGINT, SIGTERM and SIGHUP have one owner in luntop. Outside the live
// view they end the process as they would by default, after the clean-up
// given to OnDeath; while the view runs they are only noted, so that it can
// put the terminal back and end itself.
#ifndef LUNTOP_SIGNALS_H
#define LUNTOP_SIGNALS_H

#include <signal.h>

namespace luntop {

// `cleanup` runs inside the handler: it must be async-signal-safe.
void OnDeath(void (*cleanup)());

// true: the signals are noted for Caught() instead of ending the process.
void CatchStops(bool catching);

// The last signal noted while catching; 0: none.
int Caught();

}  // namespace luntop

#endif
