// SPDX-License-Identifier: Apache-2.0
// luntop's messages on standard error. They carry paths, names and the
// plug-in's lines: bytes from the tree or the command line, escaped like
// the table's names.
#ifndef LUNTOP_MESSAGES_H
#define LUNTOP_MESSAGES_H

#include <string>

namespace luntop {

// A line that cannot be used: the reason, a hint to --help; returns 2.
[[nodiscard]] int Usage(const std::string& why);

// Returns 1 after saying why.
[[nodiscard]] int Fail(const std::string& why);

// One line to standard error, behind "luntop: ". A line feed in it (from a
// name in the tree, say) is escaped like any control character, so that
// no line is made up by the tree's bytes.
void Tell(const std::string& line);

}  // namespace luntop

#endif
