// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <json/reader.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Table.h"
#include "Text.h"

namespace luntop {
namespace {

// Checks the way from a report to the table on screen. LunsFromReport reads the counters,
// ComputeRows pairs two samples and divides the differences by the seconds between them, SortRows
// orders the rows and RenderTable lays them out for a width. Many tests start from the LUNs made
// here, which have no backstore or directory, so that their samples are paired by kind, device and
// UUID. Rows have to be computed before they are sorted or drawn, and a row without a usable
// earlier sample has hasRates false.
Lun MakeLun(const std::string& device, uint64_t rb, uint64_t wb, uint64_t rc, uint64_t wc) {
    Lun l;
    l.kind = "File LUN";
    l.device = device;
    // The UUID follows from the name, so two LUNs of one name share their identity until a test
    // changes the kind or the UUID.
    l.uuid = "u-" + device;
    l[counter::kReadBytes] = rb;
    l[counter::kWriteBytes] = wb;
    l[counter::kReadCmds] = rc;
    l[counter::kWriteCmds] = wc;
    return l;
}

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(TableTest, LunsTakeTheirFiguresFromTheReportsTextMembers) {
    Json::Value report;
    std::string errs;
    // The counters are text in the report. The first is the largest 64-bit value, which a reader
    // going through double would round. The second array entry is a bare string and must be passed
    // over.
    std::istringstream text(R"([{"type":"Block LUN","device":"d","uuid":"u","ReadBytes":"18446744073709551615",
        "WriteBytes":"12","ReadCmdCount":"-3","WriteCmdCount":"4x","ReadThroughput":"","TotalIOPS":"9",
        "QueueQUE":"7","QueueEXE":"2","QueueWBK":"1","ReadAvgLatency":"420","WriteAvgLatency":"610"},
        "not an entry"])");
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &report, &errs)) << errs;
    std::vector<Lun> luns = LunsFromReport(report);
    ASSERT_EQ(luns.size(), 1u);
    const Lun& l = luns[0];
    EXPECT_EQ(l.kind, "Block LUN");
    EXPECT_EQ(l.device, "d");
    EXPECT_EQ(l.uuid, "u");
    EXPECT_EQ(l[counter::kReadBytes], 18446744073709551615ull);
    EXPECT_EQ(l[counter::kWriteBytes], 12u);
    // The whole text has to be digits. A plain strtoull would turn "-3" into a huge wrapped number
    // and "4x" into 4.
    EXPECT_EQ(l[counter::kReadCmds], 0u) << "a sign is no counter";
    EXPECT_EQ(l[counter::kWriteCmds], 0u) << "a unit is no counter";
    EXPECT_EQ(l[counter::kCoreReadThroughput], 0u);
    EXPECT_EQ(l[counter::kCoreWriteThroughput], 0u) << "absent member";
    EXPECT_EQ(l[counter::kCoreIops], 9u);
    EXPECT_EQ(l[counter::kQueued], 7u);
    EXPECT_EQ(l[counter::kExecuting], 2u);
    EXPECT_EQ(l[counter::kWriteback], 1u);
    EXPECT_EQ(l[counter::kReadLatency], 420u);
    EXPECT_EQ(l[counter::kWriteLatency], 610u);
    EXPECT_TRUE(LunsFromReport(Json::Value()).empty()) << "a null report has no LUNs";
}

TEST(TableTest, RatesAreTheCounterChangesOverTheTimeBetweenSamples) {
    std::vector<Lun> before = {MakeLun("a", 1000, 5000, 10, 50), MakeLun("b", 0, 0, 0, 0),
                               MakeLun("reset", 9000, 9000, 90, 90)};
    // The later sample has another order and one more LUN, so pairing by position would give wrong
    // rates.
    std::vector<Lun> now = {MakeLun("new", 100, 100, 1, 1), MakeLun("reset", 10, 9999, 1, 99),
                            MakeLun("a", 5096, 5000, 30, 51), MakeLun("b", 0, 0, 0, 0)};
    std::vector<Row> rows = ComputeRows(before, now, 2.0);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].lun.device, "new") << "rows keep the order of the later sample";
    EXPECT_FALSE(rows[0].hasRates) << "no earlier sample of this LUN";
    // Read bytes went from 9000 to 10. The write figures rose, but one counter that fell is enough
    // to drop the row's rates.
    EXPECT_FALSE(rows[1].hasRates) << "a counter that went back gives no rate";
    ASSERT_TRUE(rows[2].hasRates);
    // Over 2 seconds: (5096 - 1000) / 2 = 2048 bytes and (30 - 10) / 2 = 10 commands read, and (51
    // - 50) / 2 = 0.5 commands written.
    EXPECT_DOUBLE_EQ(rows[2].readBytesPerSec, 2048);
    EXPECT_DOUBLE_EQ(rows[2].writeBytesPerSec, 0);
    EXPECT_DOUBLE_EQ(rows[2].readIops, 10);
    EXPECT_DOUBLE_EQ(rows[2].writeIops, 0.5);
    // An idle LUN has rates, and they are zero; that is not the same as having none.
    ASSERT_TRUE(rows[3].hasRates);
    EXPECT_DOUBLE_EQ(rows[3].readBytesPerSec, 0);

    // Zero seconds would divide by zero, so even the LUNs with a good earlier sample get no rates.
    for (const Row& r : ComputeRows(before, now, 0)) EXPECT_FALSE(r.hasRates) << "no time passed";
}

// A LUN recreated between two samples under its name and UUID: one counter
// starts again from a lower value while the others have passed theirs
// (writes fall in commands as the new LUN's written bytes already exceed
// the old one's). Its difference would wrap to a huge rate; the row shows
// none, exactly as a LUN seen for the first time.
TEST(TableTest, OneCounterThatWentBackTakesEveryRateAway) {
    const Lun before = MakeLun("l", 1000, 1000, 100, 100);
    // In each case exactly one counter lies below its earlier value, so leaving any of the four
    // out of the comparison fails one case.
    const std::pair<const char*, Lun> cases[] = {
        {"write commands", MakeLun("l", 2000, 5000, 200, 3)},
        {"write bytes", MakeLun("l", 2000, 10, 200, 300)},
        {"read commands", MakeLun("l", 2000, 5000, 3, 300)},
        {"read bytes", MakeLun("l", 10, 5000, 200, 300)},
    };
    for (const auto& [fell, now] : cases) {
        SCOPED_TRACE(fell);
        const std::vector<Row> rows = ComputeRows({before}, {now}, 1.0);
        ASSERT_EQ(rows.size(), 1u);
        // Unsigned, 3 - 100 is 18446744073709551519, and that would be shown as the commands per
        // second.
        EXPECT_FALSE(rows[0].hasRates);
        // The rendered lines are compared with those of a LUN that has no earlier sample, so no
        // cell may differ.
        EXPECT_EQ(RenderTable(rows, TableLayout()).lines,
                  RenderTable(ComputeRows({}, {now}, 1.0), TableLayout()).lines);
    }
}

TEST(TableTest, LunsAreMatchedByKindDeviceAndUuid) {
    Lun moved = MakeLun("a", 0, 0, 0, 0);
    moved.kind = "Block LUN";
    Lun renumbered = MakeLun("a", 0, 0, 0, 0);
    renumbered.uuid = "other";
    // Each earlier LUN differs from the later one in a single part, first the kind, then the UUID.
    // Either one taken as a match would give the row rates.
    std::vector<Row> rows = ComputeRows({moved, renumbered}, {MakeLun("a", 10, 10, 1, 1)}, 1.0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].hasRates);
}

// A File LUN in fileio_0 and one in multifile_0 may share name and UUID:
// each is matched with its own earlier sample, in report order.
TEST(TableTest, LunsThatShareTheirIdentityEachGetTheirOwnRates) {
    Lun other = MakeLun("a", 0, 0, 0, 0);
    other.kind = "Block LUN";
    // The n-th LUN of an identity is paired with the n-th earlier one of the same identity. The
    // Block LUN between them must not be counted along.
    std::vector<Lun> before = {MakeLun("a", 100, 0, 1, 0), other, MakeLun("a", 5000, 0, 50, 0)};
    std::vector<Lun> now = {MakeLun("a", 300, 0, 3, 0), other, MakeLun("a", 5800, 0, 58, 0), MakeLun("a", 0, 0, 0, 0)};
    std::vector<Row> rows = ComputeRows(before, now, 2.0);
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_TRUE(rows[0].hasRates);
    EXPECT_DOUBLE_EQ(rows[0].readBytesPerSec, 100);
    ASSERT_TRUE(rows[2].hasRates) << "the second LUN of the same identity";
    // (5800 - 5000) / 2 = 400. Paired with the first earlier "a" it would be (5800 - 100) / 2 =
    // 2850.
    EXPECT_DOUBLE_EQ(rows[2].readBytesPerSec, 400);
    EXPECT_DOUBLE_EQ(rows[2].readIops, 4);
    EXPECT_FALSE(rows[3].hasRates) << "a third one is new";
}

// The rows are taken by value: sorting the copy leaves the caller's rows in report order, which
// the next key starts from.
std::vector<std::string> Order(std::vector<Row> rows, SortKey key) {
    SortRows(rows, key);
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r.lun.device);
    return names;
}

TEST(TableTest, SortingPutsLargestFiguresFirstAndTextInOrder) {
    std::vector<Lun> before = {MakeLun("m", 0, 0, 0, 0), MakeLun("z", 0, 0, 0, 0), MakeLun("a", 0, 0, 0, 0)};
    // The figures give different orders for different keys: by bytes read it is m, a, z, and by
    // bytes written z, a, m. "fresh" has the highest byte counts but no earlier sample, so it has
    // to come last when sorted by a rate.
    std::vector<Lun> now = {MakeLun("m", 300, 10, 1, 9), MakeLun("z", 100, 30, 3, 1), MakeLun("a", 200, 20, 2, 5),
                            MakeLun("fresh", 999, 999, 9, 9)};
    // Queue and latency are read from the later sample alone. Queued is 2 for m, 5 for z and 0 for
    // both a and fresh, so the last two are a tie.
    now[0][counter::kQueued] = 2;
    now[1][counter::kQueued] = 5;
    now[2][counter::kReadLatency] = 7;
    std::vector<Row> rows = ComputeRows(before, now, 1.0);
    using V = std::vector<std::string>;
    EXPECT_EQ(Order(rows, SortKey::Report), (V{"m", "z", "a", "fresh"}));
    EXPECT_EQ(Order(rows, SortKey::Device), (V{"a", "fresh", "m", "z"}));
    EXPECT_EQ(Order(rows, SortKey::Read), (V{"m", "a", "z", "fresh"})) << "rows without rates go last";
    EXPECT_EQ(Order(rows, SortKey::Write), (V{"z", "a", "m", "fresh"}));
    EXPECT_EQ(Order(rows, SortKey::ReadIops), (V{"z", "a", "m", "fresh"}));
    EXPECT_EQ(Order(rows, SortKey::WriteIops), (V{"m", "a", "z", "fresh"}));
    EXPECT_EQ(Order(rows, SortKey::Queue), (V{"z", "m", "a", "fresh"})) << "ties keep the report's order";
    // Only a has a read latency; m, z and fresh tie at zero and stay in report order.
    EXPECT_EQ(Order(rows, SortKey::ReadLat), (V{"a", "m", "z", "fresh"}));
}

TEST(TableTest, BytesAreShownInRoundedBinaryMultiples) {
    // One decimal is shown below 10 and none from there on, and the unit is settled after
    // rounding. 1023.6 rounds to 1024 and becomes 1.0K; 10188 / 1024 = 9.949 stays 9.9K, while
    // 10239 / 1024 = 9.999 becomes 10K. 1048575 would round to 1024K and so moves on to 1.0M. E is
    // the largest unit, so for 1e30 the number itself grows.
    const std::pair<double, const char*> cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1023.6, "1.0K"},
        {1024, "1.0K"},
        {1536, "1.5K"},
        {10188, "9.9K"},
        {10239, "10K"},
        {16766976, "16M"},
        {1048575, "1.0M"},
        {1047552, "1023K"},
        {8388608, "8.0M"},
        {1099511627776.0, "1.0T"},
        {1.5 * 1125899906842624.0 * 1024, "1.5E"},
        {1e30, "867361737988E"},
    };
    for (const auto& c : cases) EXPECT_EQ(HumanBytes(c.first), c.second) << c.first;
}

TEST(TableTest, CountsAreShownInRoundedDecimalMultiples) {
    // The same rounding with steps of 1000: 9.96 becomes 10 without a decimal, and 999.6 becomes
    // 1.0K. 0.25 lies exactly between two decimals and goes to the even one, 0.2.
    const std::pair<double, const char*> cases[] = {
        {0, "0.0"},      {0.25, "0.2"},  {9.94, "9.9"},    {9.96, "10"},    {999.4, "999"},
        {999.6, "1.0K"}, {7680, "7.7K"}, {123456, "123K"}, {2.5e9, "2.5G"},
    };
    for (const auto& c : cases) EXPECT_EQ(HumanCount(c.first), c.second) << c.first;
    // A large figure does not widen its column beyond the header.
    Lun busy = MakeLun("d", 0, 0, 0, 0);
    busy[counter::kCoreIops] = 987654321;
    Lun later = busy;
    // 50,000,000,000 commands in one second make 50G. The core's own figure, 987,654,321, rounds
    // to 988M.
    later[counter::kReadCmds] = 50000000000ull;
    std::vector<std::string> lines = RenderTable(ComputeRows({busy}, {later}, 1.0), TableLayout()).lines;
    EXPECT_EQ(SafeWidth(lines[0]), SafeWidth(lines[1])) << lines[1];
    EXPECT_NE(lines[1].find(" 50G "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" 988M "), std::string::npos) << lines[1];
}

TEST(TableTest, TheFilterFindsNameOrUuidInAnyCase) {
    // The name ends in an escape byte, which the table shows as the four characters \x1B. The
    // filter looks at that shown form, so a user can type what is on the screen, in either case.
    Lun l = MakeLun("DB-Primary\x1b", 0, 0, 0, 0);
    l.uuid = "6A3F-beef";
    Row r;
    r.lun = l;
    const std::pair<const char*, bool> cases[] = {
        {"db-prim", true}, {"PRIMARY", true},   {"6a3f", true},
        {"BEEF", true},    {"\\x1B", true},  // as the table shows the byte
        {"\\x1b", true},   {"primary-", false}, {"cafe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RowMatches(r, c.first), c.second) << c.first;
}

TEST(TableTest, ColumnsArePaddedToTheWidestCellInDisplayCells) {
    // The second list marks the columns aligned to the right. The name column is 9 cells wide for
    // "long-name" and the number column 3 for "100", with two spaces between them: NAME is
    // followed by 5 + 2 + 2 = 9 spaces.
    std::vector<std::string> lines = RenderColumns({{"NAME", "N"}, {"a", "100"}, {"long-name", "7"}}, {false, true});
    EXPECT_EQ(lines, (std::vector<std::string>{"NAME         N", "a          100", "long-name    7"}));
    // Two wide characters, a combining accent, an escaped byte.
    lines = RenderColumns({{"NAME", "N"}, {"\xe6\xbc\xa2\xe5\xad\x97", "1"}, {"cafe\xcc\x81", "2"}, {"\x1b", "3"}},
                          {false, true});
    // All four texts take 4 cells: two characters of double width, four letters with an accent of
    // no width, and the escape written out as \x1B. Padding by bytes would put the numbers out of
    // line.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"NAME  N", "\xe6\xbc\xa2\xe5\xad\x97  1", "cafe\xcc\x81  2", "\\x1B  3"}));
}

TEST(TableTest, RowsWithoutRatesShowADashAndLatenciesAreMilliseconds) {
    Lun l = MakeLun("d", 0, 0, 0, 0);
    l[counter::kQueued] = 7;
    l[counter::kExecuting] = 2;
    l[counter::kWriteback] = 1;
    l[counter::kReadLatency] = 420;  // microseconds
    l[counter::kCoreReadThroughput] = 52428800;
    // Without an earlier sample the rates are dashes, while latency, queue and core throughput
    // come from this one sample and are still shown.
    std::vector<std::string> lines = RenderTable(ComputeRows({}, {l}, 1.0), TableLayout()).lines;
    ASSERT_EQ(lines.size(), 2u);
    for (const char* unit : {"READ B/s", "RD IO/s", "CORE-RD B/s", "RD-LAT ms", "Q/E/W cmds"})
        EXPECT_NE(lines[0].find(unit), std::string::npos) << unit << " in " << lines[0];
    EXPECT_NE(lines[1].find("  \u2013  "), std::string::npos) << lines[1];
    // 420 microseconds are 0.42 ms; below, 52428800 is 50 times 1,048,576 and shows as 50M.
    EXPECT_NE(lines[1].find(" 0.42 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" 50M "), std::string::npos) << "the core's throughput is human-readable too";
    EXPECT_NE(lines[1].find("7/2/1"), std::string::npos) << lines[1];
    TableLayout raw;
    raw.rawBytes = true;
    // With rawBytes the same throughput appears as its plain number of bytes.
    EXPECT_NE(RenderTable(ComputeRows({}, {l}, 1.0), raw).lines[1].find(" 52428800 "), std::string::npos);
}

TEST(TableTest, SortMarkAndReverseOrder) {
    std::vector<Row> rows = ComputeRows({}, {MakeLun("b", 0, 0, 0, 0), MakeLun("a", 0, 0, 0, 0)}, 0);
    // Device order is a, b, and the last argument turns it round. The zero seconds above do no
    // harm, as neither sort here needs rates.
    SortRows(rows, SortKey::Device, true);
    EXPECT_EQ(rows[0].lun.device, "b");
    SortRows(rows, SortKey::Report, true);
    EXPECT_EQ(rows[0].lun.device, "a") << "report order, reversed";
    TableLayout layout;
    // The mark follows layout.sort alone: the rows were last sorted in report order, yet the write
    // column carries it.
    layout.sort = SortKey::Write;
    EXPECT_NE(RenderTable(rows, layout).lines[0].find("WRITE B/s\u25bc"), std::string::npos);
}

// Display cells of a rendered line (its text is already safe).
size_t Cells(const std::string& line) { return SafeWidth(line); }

TEST(TableTest, NarrowWidthsDropTheUuidThenShortenTheNameAndKeepNumbersWhole) {
    // The name takes 22 cells: two characters of double width and 18 plain ones. Its 1,048,576
    // bytes read in one second are the "1.0M" that has to survive the narrow widths below.
    Lun wide = MakeLun("\xe6\xbc\xa2\xe5\xad\x97-name-that-is-long", 1 << 20, 0, 0, 0);
    wide.uuid = "6a3f2c1e-8b7d-4e59-a1c0-3d2e9f8b7a61";
    wide.backstore = "fileio_12";
    wide.lunDir = "LUN_3";
    // Copied only after the backstore and directory are set; otherwise the two samples would not
    // have the same place and might not be paired.
    Lun earlier = wide;
    earlier[counter::kReadBytes] = 0;
    Lun x = MakeLun("x", 0, 0, 0, 0);
    x.backstore = "iblock_0";
    x.lunDir = "LUN_0";
    Lun later = x;
    later[counter::kReadBytes] = 5;
    std::vector<Row> rows = ComputeRows({earlier, x}, {wide, later}, 1.0);
    TableLayout layout;
    RenderedTable full = RenderTable(rows, layout);
    // The last column is text, unpadded: the widest line is the row's width.
    size_t natural = 0;
    // The widest line over header and rows is taken, because one line alone may end short of it.
    for (const std::string& line : full.lines) natural = std::max(natural, Cells(line));
    struct Case {
        size_t width;
        bool uuid, kind, wholeName;
        size_t hiddenRight;  // the columns that went are scrolled to
    };
    // The widths go down step by step. One cell too few already moves a column out of view;
    // further down the name loses its end while KIND is still there, and at 120 cells KIND is gone
    // too.
    const Case cases[] = {
        {natural, true, true, true, 0},
        {natural - 1, true, true, true, 1},  // the UUID comes back, scrolled to
        {natural - 60, false, true, false, 2},
        {120, false, false, false, 3},
    };
    for (const Case& c : cases) {
        layout.width = c.width;
        RenderedTable t = RenderTable(rows, layout);
        for (const std::string& line : t.lines) EXPECT_LE(Cells(line), c.width) << line;
        EXPECT_EQ(t.lines[0].find("UUID") != std::string::npos, c.uuid) << c.width;
        EXPECT_EQ(t.lines[0].find("KIND") != std::string::npos, c.kind) << c.width;
        EXPECT_EQ(t.lines[1].find("long") != std::string::npos, c.wholeName) << t.lines[1];
        // A name that was cut has to show it with an ellipsis.
        if (!c.wholeName) {
            EXPECT_NE(t.lines[1].find("\u2026"), std::string::npos) << t.lines[1];
        }
        EXPECT_NE(t.lines[1].find("1.0M"), std::string::npos) << "numbers stay: " << t.lines[1];
        EXPECT_EQ(t.hiddenRight, c.hiddenRight) << c.width;
        // A row that fits exactly is the table as it would be unbounded.
        if (c.width == natural) {
            EXPECT_EQ(t.lines, full.lines);
        }
    }
    // Narrower still: the numbers that do not fit are scrolled to, whole.
    layout.width = 60;
    RenderedTable t = RenderTable(rows, layout);
    EXPECT_GT(t.hiddenRight, 0u);
    EXPECT_EQ(t.hiddenLeft, 0u);
    for (const std::string& line : t.lines) EXPECT_LE(Cells(line), 60u) << line;
    // A scroll position far past the end is no error; the table stops at its last column.
    layout.firstNumber = 100;
    t = RenderTable(rows, layout);
    EXPECT_EQ(t.hiddenRight, 0u) << "scrolled to the last column";
    EXPECT_NE(t.lines[0].find("BACKSTORE/LUN"), std::string::npos) << "scrolled to the end: " << t.lines[0];
    EXPECT_EQ(t.lines[0].find("READ B/s"), std::string::npos);
    // Step by step, every column comes into view.
    std::string seen;
    // The headers of all steps are gathered in one text, so that a column which no scroll position
    // shows is found by the check below.
    for (layout.firstNumber = 0; layout.firstNumber < 16; ++layout.firstNumber)
        seen += RenderTable(rows, layout).lines[0] + "\n";
    for (const ColumnInfo& c : Columns()) EXPECT_NE(seen.find(c.header), std::string::npos) << c.header;
}

// At any width the row is full before the name is cut, and whatever is not
// shown can be scrolled to.
TEST(TableTest, NamesAreCutOnlyWhenTheRowIsFull) {
    Lun l = MakeLun("a-name-of-twenty-six-cells", 0, 0, 0, 0);
    l.uuid = "6a3f2c1e-8b7d-4e59-a1c0-3d2e9f8b7a61";
    // An escape byte, a byte that is not valid UTF-8 and a zero-width space: their width has to be
    // that of the escapes shown for them, not of the raw bytes.
    Lun hostile = MakeLun("x\x1b\xff-\xe2\x80\x8b", 0, 0, 0, 0);
    std::vector<Row> rows = ComputeRows({}, {l, hostile}, 0);
    TableLayout layout;
    size_t natural = Cells(RenderTable(rows, layout).lines[0]);
    // Escapes are as wide as they are shown: the columns line up.
    for (const std::string& line : RenderTable(rows, layout).lines) EXPECT_EQ(Cells(line), natural) << line;
    // Each width is tried, since an error in sharing out the cells may show at one width only.
    for (size_t w = 40; w <= natural; ++w) {
        layout.width = w;
        // The end of the loop body scrolls to 100, so each width has to start from the left again.
        layout.firstNumber = 0;
        RenderedTable t = RenderTable(rows, layout);
        size_t widest = 0;
        for (const std::string& line : t.lines) widest = std::max(widest, Cells(line));
        EXPECT_LE(widest, w);
        // A cut name is allowed only where the widest line uses all w cells; one cell to spare
        // should have gone to the name.
        if (t.lines[1].find("twenty-six-cells") == std::string::npos) {
            EXPECT_EQ(widest, w) << "the name is cut in a row with room: " << t.lines[1];
        }
        bool uuidShown = t.lines[0].find("UUID") != std::string::npos;
        // The UUID must be in view either at the start or after scrolling to the end; a width
        // where it is in neither would lose it altogether.
        layout.firstNumber = 100;
        RenderedTable end = RenderTable(rows, layout);
        EXPECT_TRUE(uuidShown || end.lines[0].find("UUID") != std::string::npos) << "UUID out of reach at " << w;
    }
    // Beyond 32 cells a name is cut in plain output, but not in a window
    // with the room for it.
    std::string forty(40, 'n');
    Lun named = MakeLun(forty, 0, 0, 0, 0);
    named.uuid = "u";
    rows = ComputeRows({}, {named}, 0);
    // The loop above left a width and a scroll position behind; plain output needs the default
    // layout again.
    layout = TableLayout();
    RenderedTable plain = RenderTable(rows, layout);
    EXPECT_EQ(plain.lines[1].find(forty), std::string::npos) << plain.lines[1];
    // The plain table shows 32 of the name's 40 cells, so 8 more are just enough for the whole
    // name.
    layout.width = Cells(plain.lines[0]) + 8;
    EXPECT_NE(RenderTable(rows, layout).lines[1].find(forty), std::string::npos) << "cut in a row with room";
}

}  // namespace
}  // namespace luntop
