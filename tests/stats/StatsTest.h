// SPDX-License-Identifier: Apache-2.0
// Base for the file-level cases of the statistics sources: every log line
// must carry this module's "CommonFunction.cpp:<line> " prefix at LOG_ERR,
// and the cases compare what follows it.
#ifndef TARN_TESTS_STATS_STATSTEST_H
#define TARN_TESTS_STATS_STATSTEST_H

#include <cctype>
#include <string>
#include <vector>

#include "TestbedTest.h"

namespace stats {

class StatsTest : public testbed::TestbedTest {
protected:
    // The messages logged since the last call, prefix checked and removed.
    std::vector<std::string> Messages() {
        static const std::string file = "CommonFunction.cpp:";
        std::vector<std::string> bodies;
        for (const std::string& text : LogTexts()) {
            std::size_t digits = 0;
            if (text.compare(0, file.size(), file) == 0) {
                while (std::isdigit(static_cast<unsigned char>(text[file.size() + digits]))) ++digits;
            }
            const std::size_t space = file.size() + digits;
            if (digits == 0 || text[file.size()] == '0' || text[space] != ' ') {
                ADD_FAILURE() << "no source prefix: " << text;
                bodies.push_back(text);
            } else {
                bodies.push_back(text.substr(space + 1));
            }
        }
        EXPECT_TRUE(AllLogsAtErr());
        return bodies;
    }

    // A LUN directory as the report builders form it.
    testbed::LunDir Lun(const std::string& entry = "LUN_0") { return tree.Lun("fileio_0", entry); }
};

}  // namespace stats

#endif
