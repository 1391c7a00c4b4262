// SPDX-License-Identifier: Apache-2.0
// The trees luntop reads with --root in place of /config: a capture series
// as its captures, and the checks that a tree is one.
#ifndef LUNTOP_ROOTS_H
#define LUNTOP_ROOTS_H

#include <string>
#include <vector>

#include "Options.h"
#include "Scan.h"

namespace luntop {

bool IsDir(const std::string& path);

// A capture series (DIR/0001, DIR/0002, ...) stands for its captures in turn.
std::vector<std::string> ExpandRoots(const std::vector<std::string>& roots);

// The trees of --root (a series already expanded), checked to be trees that
// stand for /config, into `out`; 0, or the exit status with the reason told.
[[nodiscard]] int OpenRoots(const Options& opt, const std::vector<std::string>& given,
                            std::vector<tarntools::ScanRoot>& out);

}  // namespace luntop

#endif
