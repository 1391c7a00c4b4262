// SPDX-License-Identifier: Apache-2.0
// The trees luntop reads with --root in place of /config: a capture series
// as its captures, the checks that a tree is one, and the restart with the
// replay library that makes the plug-in read it.
#ifndef LUNTOP_ROOTS_H
#define LUNTOP_ROOTS_H

#include <string>
#include <vector>

#include "Options.h"

namespace luntop {

bool IsDir(const std::string& path);

// A capture series (DIR/0001, DIR/0002, ...) stands for its captures in turn.
std::vector<std::string> ExpandRoots(const std::vector<std::string>& roots);

// --root works through the replay library's redirection of "/config": the
// tool starts over with it preloaded, so that the plug-in, unchanged,
// reads the tree. Returns only on failure, with the exit status.
int Redirect(const Options& opt, const std::vector<std::string>& given, char** argv);

}  // namespace luntop

#endif
