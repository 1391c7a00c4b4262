// SPDX-License-Identifier: Apache-2.0
// `luntop capture DIR`: a copy of what the plug-in reads from /config, to
// be replayed elsewhere with --root.
#ifndef LUNTOP_CAPTURE_H
#define LUNTOP_CAPTURE_H

#include <string>
#include <vector>

#include "Scan.h"

namespace luntop {

// Beside the copied tree: "time <epoch seconds>" and "version <luntop's>",
// one a line, so that a replay knows how far apart successive captures are.
constexpr const char kCaptureInfo[] = "luntop-capture";

// Copies the tree of `root` into `dir`, which must be new or empty, and
// writes the capture's time (`now`, epoch seconds) and `version`. Returns
// the exit status; `out` gets the summary, `err` every file passed over and
// why. A copy that has not ended after `deadline` seconds is given up: a
// read of the tree that does not return cannot hold the capture.
[[nodiscard]] int Capture(const tarntools::ScanRoot& root, double deadline, const std::string& dir, double now,
                          const std::string& version, std::string& out, std::vector<std::string>& err);

// "" when `dir` is usable for a capture: missing (then made) or empty.
[[nodiscard]] std::string PrepareDest(const std::string& dir);

// The time written into the capture in `root`; false when there is none.
[[nodiscard]] bool CaptureTime(const std::string& root, double& when);

}  // namespace luntop

#endif
