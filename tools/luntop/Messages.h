// SPDX-License-Identifier: Apache-2.0
// luntop's messages on standard error. They carry paths, names and the
// plug-in's lines: bytes from the tree or the command line, escaped like
// the table's names.
#ifndef LUNTOP_MESSAGES_H
#define LUNTOP_MESSAGES_H

#include <string>

namespace luntop {

// A line that cannot be used: the reason, a hint to --help; returns 2.
int Usage(const std::string& why);

// Returns 1 after saying why.
int Fail(const std::string& why);

// Each line of `text` to standard error, behind "luntop: ".
void Tell(const std::string& text);

}  // namespace luntop

#endif
