// --root for the tools: the program starts over with the replay library
// preloaded, so that the plug-in, unchanged, reads the given tree in place
// of "/config".
#ifndef TARNTOOLS_REPLAY_H
#define TARNTOOLS_REPLAY_H

#include <string>

namespace tarntools {

// The variable the replay library takes its root from.
constexpr char kReplayRootEnv[] = "TARNISCSITOP_REPLAY_ROOT";

// Execs the running program again (under its own name, so that pgrep and
// top see it as before) with `library` first in LD_PRELOAD, `root` in
// kReplayRootEnv and `markerEnv` set to "1". Returns only on failure, with
// the reason.
std::string RestartWithReplay(const std::string& library, const std::string& root, const char* markerEnv,
                              char** argv);

// Whether "/config" now is the directory in kReplayRootEnv. Had the library
// not loaded, the plug-in would read the machine's own tree and pass it off
// as the one asked for.
bool ReplayInEffect();

}  // namespace tarntools

#endif
