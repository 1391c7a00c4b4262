// SPDX-License-Identifier: Apache-2.0
#include "Messages.h"

#include <iostream>

#include "Text.h"

namespace luntop {

// Each message passes through TerminalSafe on its way to standard error, while the prefix, the
// hint and the closing line feed are added outside it unescaped.
int Usage(const std::string& why) {
    std::cerr << "luntop: " << TerminalSafe(why) << " (try 'luntop --help')\n";
    return 2;
}

int Fail(const std::string& why) {
    std::cerr << "luntop: " << TerminalSafe(why) << "\n";
    return 1;
}

void Tell(const std::string& line) { std::cerr << "luntop: " << TerminalSafe(line) << "\n"; }

}  // namespace luntop
