// SPDX-License-Identifier: Apache-2.0
#include "Messages.h"

#include <iostream>

#include "Text.h"

namespace luntop {

int Usage(const std::string& why) {
    std::cerr << "luntop: " << TerminalSafe(why) << " (try 'luntop --help')\n";
    return 2;
}

int Fail(const std::string& why) {
    std::cerr << "luntop: " << TerminalSafe(why) << "\n";
    return 1;
}

void Tell(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::cerr << "luntop: " << TerminalSafe(text.substr(start, nl - start)) << "\n";
        start = nl + 1;
    }
}

}  // namespace luntop
