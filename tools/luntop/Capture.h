// `luntop capture DIR`: a copy of what the plug-in reads from /config, to
// be replayed elsewhere with --root.
#ifndef LUNTOP_CAPTURE_H
#define LUNTOP_CAPTURE_H

#include <string>

namespace luntop {

// Copies into `dir`, which must be new or empty. Returns the exit status;
// `out` gets the summary, `err` every file passed over and why.
int Capture(const std::string& dir, std::string& out, std::string& err);

}  // namespace luntop

#endif
