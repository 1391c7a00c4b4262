// Base for the file-level cases of the statistics sources: every log line
// must carry this module's "CommonFunction.cpp:<line> " prefix at LOG_ERR,
// and the cases compare what follows it.
#ifndef TARN_TESTS_STATS_STATSTEST_H
#define TARN_TESTS_STATS_STATSTEST_H

#include <regex>
#include <string>
#include <vector>

#include "TestbedTest.h"

namespace stats {

class StatsTest : public testbed::TestbedTest {
protected:
    // The messages logged since the last call, prefix checked and removed.
    std::vector<std::string> Messages() {
        static const std::regex prefix("^CommonFunction\\.cpp:[1-9][0-9]* ");
        std::vector<std::string> bodies;
        for (const std::string& text : LogTexts()) {
            std::smatch m;
            if (!std::regex_search(text, m, prefix)) {
                ADD_FAILURE() << "no source prefix: " << text;
                bodies.push_back(text);
            } else {
                bodies.push_back(m.suffix());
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
