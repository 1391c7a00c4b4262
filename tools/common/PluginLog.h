// SPDX-License-Identifier: Apache-2.0
// The plug-in's own reasons. It logs each failure with syslog and calls no
// openlog, so the host decides where its lines go: the tools define syslog
// themselves (exported from the executable, so the plug-in binds to it),
// keep each line for the operator and pass it on to the system log.
#ifndef TARNTOOLS_PLUGINLOG_H
#define TARNTOOLS_PLUGINLOG_H

#include <string>
#include <vector>

namespace tarntools {

// The lines logged since the last call, oldest first.
std::vector<std::string> TakePluginLog();

}  // namespace tarntools

#endif
