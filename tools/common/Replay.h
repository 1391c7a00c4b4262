// SPDX-License-Identifier: Apache-2.0
// --root for the tools: the program starts over with the replay library
// preloaded, so that the plug-in, unchanged, reads the given tree in place
// of "/config"; and the stage through which luntop shows several trees in
// turn.
#ifndef TARNTOOLS_REPLAY_H
#define TARNTOOLS_REPLAY_H

#include <string>
#include <vector>

namespace tarntools {

// `dir` as an absolute path without links, or "" when it does not resolve:
// the form the replay library compares with.
std::string Absolute(const std::string& dir);

// Execs the running program again (under its own name, so that pgrep and
// top see it as before) with `library` first in LD_PRELOAD, `root` in
// replay::kRootEnv and `markerEnv` set to "1". Returns only on failure, with
// the reason.
std::string RestartWithReplay(const std::string& library, const std::string& root, const char* markerEnv, char** argv);

// Whether "/config" now is the directory in replay::kRootEnv. Had the
// library not loaded, the plug-in would read the machine's own tree and
// pass it off as the one asked for.
bool ReplayInEffect();

// The trees of a replay. With several, "/config" maps to a stage directory
// whose "target" link is moved to the next tree before each sample.
class ReplayStage {
public:
    // A new, empty stage directory under $TMPDIR, made before the restart;
    // "" with the reason in `why` when it cannot be made.
    static std::string Make(std::string& why);
    // Removes what Make made and Select linked; safe in a signal handler.
    static void Remove();

    // `stage`: the directory Make gave before the restart, or nullptr for
    // one tree read in place. The stage is removed with this object.
    ReplayStage(const char* stage, const std::vector<std::string>& roots);
    ~ReplayStage();
    ReplayStage(const ReplayStage&) = delete;
    ReplayStage& operator=(const ReplayStage&) = delete;

    bool Staged() const { return !stage_.empty(); }
    size_t Trees() const { return roots_.size(); }
    const std::string& Tree(size_t sample) const { return roots_[sample % roots_.size()]; }
    // What stands for /config in messages: the tree as the operator named it.
    std::string Shown(size_t sample) const { return given_.empty() ? "/config" : given_[sample % given_.size()]; }
    // False when the link cannot be moved: the sample would read the wrong tree.
    bool Select(size_t sample);

private:
    std::string stage_;
    std::vector<std::string> roots_;
    std::vector<std::string> given_;
};

}  // namespace tarntools

#endif
