// The plug-in's own reasons. It logs each failure with syslog and calls no
// openlog, so the host decides where its lines go: luntop defines syslog
// itself (exported from the executable, so the plug-in binds to it), keeps
// each line for the operator and passes it on to the system log.
#ifndef LUNTOP_PLUGINLOG_H
#define LUNTOP_PLUGINLOG_H

#include <string>
#include <vector>

namespace luntop {

// The lines logged since the last call, oldest first.
std::vector<std::string> TakePluginLog();

}  // namespace luntop

#endif
