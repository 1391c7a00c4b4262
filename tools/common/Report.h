// One run of the plug-in's JSON report as the tools take it: what the
// report alone cannot tell (the target core is not there at all) counts as
// a failure too.
#ifndef TARNTOOLS_REPORT_H
#define TARNTOOLS_REPORT_H

#include <string>

namespace tarntools {

// Whether /config/target (the replayed tree's under --root) is a
// directory. Without it each backstore directory is missing, which the
// plug-in takes for a target core without LUNs, and reports success.
bool TargetCorePresent();

// What is missing, for a log line: `config` is /config as the operator
// sees it (the --root directory as given, or "/config").
std::string NoTargetCore(const std::string& config);

}  // namespace tarntools

#endif
