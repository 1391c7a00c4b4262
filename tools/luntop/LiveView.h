// SPDX-License-Identifier: Apache-2.0
// luntop's refreshing view in a terminal: the table, the keys that steer
// it, and the help screen.
#ifndef LUNTOP_LIVEVIEW_H
#define LUNTOP_LIVEVIEW_H

#include <cstddef>
#include <string>
#include <vector>

#include "Options.h"
#include "Sampler.h"
#include "ViewState.h"

namespace luntop {

// Until q, Ctrl-C or a signal; returns the exit status.
int RunLiveView(const Options& given, Sampler& sampler, Clock& clock);

}  // namespace luntop

#endif
