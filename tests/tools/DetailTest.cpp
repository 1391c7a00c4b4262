// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Detail.h"
#include "History.h"
#include "Table.h"
#include "Text.h"
#include "internal/Layout.h"

namespace luntop {
namespace {

Row Busy(const std::string& device, double read) {
    Row r;
    r.lun.kind = "File LUN";
    r.lun.device = device;
    r.lun.uuid = "u-" + device;
    r.hasRates = true;
    r.readBytesPerSec = read;
    return r;
}

// cppcheck-suppress syntaxError
TEST(DetailTest, AStepInThroughputShowsAsAStep) {
    // Eight samples of nothing, then eight at full: four cells each.
    std::vector<double> step(8, 0.0);
    step.insert(step.end(), 8, 100.0);
    std::vector<std::string> braille = Graph(step, 8, 2, 0, true);
    ASSERT_EQ(braille.size(), 2u);
    for (const std::string& row : braille) {
        // U+2800 is the empty cell, U+28FF the full one: three bytes each.
        EXPECT_EQ(row.substr(0, 12), "\u2800\u2800\u2800\u2800") << row;
        EXPECT_EQ(row.substr(12), "\u28ff\u28ff\u28ff\u28ff") << row;
    }
    EXPECT_EQ(Graph(step, 16, 2, 0, false), (std::vector<std::string>{"        ########", "........########"}));
    // Half the peak fills the lower half; fewer samples than cells sit right.
    EXPECT_EQ(Graph({50, 100}, 4, 2, 0, false), (std::vector<std::string>{"   #", "..##"}));
    // Any I/O at all shows, however small beside the peak.
    EXPECT_EQ(Graph({1, 1000}, 2, 2, 0, false)[1], "##");
    EXPECT_EQ(Sparkline({0, 1, 4, 8}, 5, true), "  \u2581\u2584\u2588");
    EXPECT_EQ(Sparkline({0, 1, 4, 8}, 5, false), "  .=#");
}

TEST(DetailTest, HistoryFollowsEachLunWhateverTheOrderOfItsRows) {
    History h;
    for (int i = 0; i < 700; ++i) {
        std::vector<Row> rows = {Busy("a", i), Busy("b", 1000 + i)};
        if (i % 2 == 1) std::swap(rows[0], rows[1]);  // the report's order changed
        if (i == 5) rows.pop_back();                  // one LUN missing once
        h.Add(rows);
    }
    std::vector<std::string> keys = LunKeys({Busy("a", 0), Busy("b", 0)});
    const auto& a = h.Of(keys[0]);
    ASSERT_EQ(a.size(), History::kKept) << "at least the last 300 samples, and no more than it keeps";
    EXPECT_DOUBLE_EQ(a.back().readBytes, 699);
    EXPECT_DOUBLE_EQ(a.front().readBytes, 100);
    const auto& b = h.Of(keys[1]);
    EXPECT_DOUBLE_EQ(b.back().readBytes, 1699);
    // A LUN that comes later starts with unknown points.
    h.Add({Busy("a", 1), Busy("late", 5)});
    const auto& late = h.Of(LunKeys({Busy("late", 0)})[0]);
    ASSERT_EQ(late.size(), History::kKept);
    EXPECT_FALSE(late.front().known);
    EXPECT_TRUE(late.back().known);
    EXPECT_TRUE(h.Of("nobody").empty());
}

TEST(DetailTest, TheDetailViewShowsWhoTheLunIsAndEveryCounterWithItsRate) {
    DetailInput in;
    in.row = Busy("db-\x1b[31m", 2048);
    in.row.lun.backstore = "fileio_0";
    in.row.lun.lunDir = "LUN_2";
    in.row.lun[counter::kReadBytes] = 10240;
    in.row.lun[counter::kReadLatency] = 1500;
    Lun before = in.row.lun;
    before[counter::kReadBytes] = 2048;
    in.before = &before;
    in.seconds = 2;
    for (int i = 0; i < 10; ++i) in.history.push_back(Point{i < 5 ? 0.0 : 4096.0, 0, 0, 0, 0, 0, true});
    in.width = 80;
    std::vector<std::string> lines = DetailLines(in);
    std::string all;
    for (const std::string& l : lines) {
        EXPECT_LE(SafeWidth(l), 80u) << l;
        all += l + "\n";
    }
    for (const char* part : {"LUN fileio_0/LUN_2", "name   db-\\x1B[31m", "UUID   u-db-", "kind   File LUN",
                             "read B/s: now 4.0K/s, peak 4.0K/s over 10 samples", "write B/s", "IO/s", "latency"})
        EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
    for (const auto& c : tarn::layout::kCounters)
        EXPECT_NE(all.find("  " + std::string(c.member) + " "), std::string::npos) << c.member;
    // ReadBytes went from 2048 to 10240 in 2 s; a gauge has no rate.
    size_t rb = all.find("  ReadBytes ");
    EXPECT_NE(all.substr(rb, all.find('\n', rb) - rb).find("4.0K"), std::string::npos) << all.substr(rb, 60);
    size_t lat = all.find("  ReadAvgLatency ");
    std::string latLine = all.substr(lat, all.find('\n', lat) - lat);
    EXPECT_NE(latLine.find("1.50ms"), std::string::npos) << latLine;
    EXPECT_NE(latLine.find("(gauge)"), std::string::npos) << latLine;
    // A LUN that could not be read says why.
    in.row.lun.failed = true;
    in.row.lun.cause = "attrib/uuid: Permission denied";
    lines = DetailLines(in);
    EXPECT_EQ(lines[4], "  unreadable: attrib/uuid: Permission denied");
}

}  // namespace
}  // namespace luntop
