// SPDX-License-Identifier: Apache-2.0
// What the view draws, built from rows directly: the title at any width,
// the totals, failed LUNs, the sorted column in view, the cadence, the
// keys of a typed line, colour.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "Cadence.h"
#include "Formats.h"
#include "History.h"
#include "Options.h"
#include "Table.h"
#include "Terminal.h"
#include "Text.h"
#include "Title.h"

namespace luntop {
namespace {

// The tests here build rows and titles in memory, hand them to the functions that draw, sort,
// scroll and export them, and compare the resulting text, so no real LUN is needed. Rows come from
// one helper that treats 4096 bytes as one operation and derives the uuid from the device name, so
// two rows of one device share an identity. Rows made without rates stand for LUNs whose rates are
// not known yet, which must stay distinct from rates of 0. The time zone is state of the whole
// process: two tests set it through TZ and both leave it at UTC.
Row MakeRow(const std::string& device, double read, double write, bool rates = true) {
    Row r;
    r.lun.kind = "File LUN";
    r.lun.device = device;
    r.lun.uuid = "u-" + device;
    r.hasRates = rates;
    r.readBytesPerSec = read;
    r.writeBytesPerSec = write;
    r.readIops = read / 4096;
    r.writeIops = write / 4096;
    return r;
}

// Most marks are set at once, so that a narrow window has to shorten or drop something. The stuck
// scan and the late scan are left out, and the title test adds them on a copy.
TitleInfo BusyTitle() {
    TitleInfo t;
    t.wall = 1798000000;  // 2026-12-23 04:26:40 UTC
    t.interval = 3.01927;
    t.luns = 300;
    t.unreadable = 1;
    t.sort = "report";
    t.reversed = true;
    t.filtered = true;
    t.filter = "db";
    t.shown = 100;
    t.paused = true;
    return t;
}

// cppcheck-suppress syntaxError
TEST(ViewTest, TheTitleKeepsItsMarksAtAnyWidth) {
    // The C library takes its zone from TZ, and tzset() makes it read the new value; the expected
    // 04:26:40Z depends on both.
    setenv("TZ", "UTC", 1);
    tzset();
    const TitleInfo t = BusyTitle();
    // Width 0 means no limit: the whole line is expected, with each mark in its long form.
    EXPECT_EQ(TitleLine(t, 0),
              "luntop  2026-12-23 04:26:40Z  every 3s  300 LUNs  1 unreadable  sort report reversed  "
              "filter \"db\": 100 of 300  PAUSED");
    struct Case {
        size_t width;
        std::vector<std::string> has;
    };
    // Each list names only what must survive at that width; a part not listed may be present or
    // gone. At 40 cells the filter is expected as /"db" 100/300 and the unreadable count as "1
    // unread.", shorter spellings rather than missing marks.
    const Case cases[] = {
        {120,
         {"luntop", "every 3s", "300 LUNs", "1 unreadable", "sort report reversed", "filter \"db\": 100 of 300",
          "PAUSED"}},
        {80, {"04:26:40Z", "300 LUNs", "1 unreadable", "filter \"db\": 100 of 300", "PAUSED"}},
        {40, {"/\"db\" 100/300", "PAUSED", "1 unread."}},
    };
    for (const Case& c : cases) {
        std::string line = TitleLine(t, c.width);
        EXPECT_LE(SafeWidth(line), c.width) << line;
        for (const std::string& part : c.has) EXPECT_NE(line.find(part), std::string::npos) << c.width << ": " << line;
    }
    // A stuck scan and an interval not kept are marks too.
    TitleInfo stuck = t;
    stuck.stuck = 12;
    stuck.stuckAt = "/config/target/core/fileio_0";
    // The scan's 3.4 s is longer than the title's interval of about 3.02 s, hence an interval not
    // kept.
    stuck.lateScan = 3.4;
    EXPECT_NE(TitleLine(stuck, 0).find("scan stuck for 12s at /config/target/core/fileio_0"), std::string::npos);
    EXPECT_NE(TitleLine(stuck, 0).find("interval not kept: the scan took 3.4s"), std::string::npos);
    // Below full width the same two marks are expected in short forms, STUCK 12s and LATE 3.4s,
    // without the path or the explanation.
    for (size_t width : {80u, 60u}) {
        std::string line = TitleLine(stuck, width);
        EXPECT_LE(SafeWidth(line), width);
        for (const char* mark : {"STUCK 12s", "LATE 3.4s", "PAUSED"})
            EXPECT_NE(line.find(mark), std::string::npos) << width << ": " << line;
    }
    // Even narrower: cut at a word, never mid-mark without the ellipsis.
    std::string tiny = TitleLine(stuck, 20);
    EXPECT_LE(SafeWidth(tiny), 20u);
    EXPECT_NE(tiny.find("\u2026"), std::string::npos) << tiny;
}

TEST(ViewTest, IntervalsAreRoundedAndTimesCarryTheirZone) {
    // 1.25 has an exact binary form, so it is a true tie between 1.2 and 1.3, and the even digit
    // is expected. 3.01927 loses its fraction altogether, while 0.25 keeps both digits.
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {{3.01927, "3s"}, {2, "2s"},     {0.3, "0.3s"}, {0.25, "0.25s"},
                 {1.25, "1.2s"},  {12.4, "12s"}, {9.6, "10s"}};
    for (const auto& c : cases) EXPECT_EQ(RoundedSeconds(c.seconds), c.shown) << c.seconds;
    setenv("TZ", "UTC", 1);
    tzset();
    // The fraction of a second is dropped, not rounded: 0.7 past :40 still shows :40.
    EXPECT_EQ(TimeWithZone(1798000000.7), "2026-12-23 04:26:40Z");
    // In a POSIX TZ string the number is what is added to local time to get UTC, so CET-1 is one
    // hour ahead of UTC and 04:26 becomes 05:26.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(TimeWithZone(1798000000), "2026-12-23 05:26:40 CET");
    // With the second argument true the date is left out.
    EXPECT_EQ(TimeWithZone(1798000000, true), "05:26:40 CET");
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(ViewTest, MessagesAreCutAtAWordWithAnEllipsis) {
    // The ellipsis takes one cell of the width. "incomplete sample: the report" is 29 cells, so it
    // fits in 30 with its ellipsis, but at 29 the cut falls back to "the", 22 + 1 = 23 cells. A
    // first word that is too long is cut inside, 9 cells + 1. The last case counts cells, not
    // bytes: its first word takes 4, and the second would need 13 in all.
    const struct {
        std::string text;
        size_t width;
        std::string shown;
    } cases[] = {
        {"incomplete sample: the report failed", 80, "incomplete sample: the report failed"},
        {"incomplete sample: the report failed", 30, "incomplete sample: the report\u2026"},
        {"incomplete sample: the report failed", 29, "incomplete sample: the\u2026"},
        {"incomplete sample: the report failed", 23, "incomplete sample: the\u2026"},
        {"incomplete sample: the report failed", 22, "incomplete sample:\u2026"},
        {"unbreakable-word-of-thirty-cells", 10, "unbreakab\u2026"},
        {"\u6f22\u5b57 \u6f22\u5b57\u6f22\u5b57", 8, "\u6f22\u5b57\u2026"},
    };
    for (const auto& c : cases) {
        std::string cut = CutAtWord(c.text, c.width);
        EXPECT_EQ(cut, c.shown) << c.text << " in " << c.width;
        EXPECT_LE(SafeWidth(cut), c.width);
    }
}

TEST(ViewTest, TheTotalsLineSumsRatesAndQueuesAndTakesTheWorstLatency) {
    std::vector<Row> rows = {MakeRow("a", 1024 * 1024, 0), MakeRow("b", 2 * 1024 * 1024, 3 * 1024 * 1024),
                             MakeRow("fresh", 0, 0, false)};
    // Latencies are held in microseconds and shown in milliseconds: 1250 appears as 1.25.
    rows[0].lun[counter::kReadLatency] = 420;
    rows[1].lun[counter::kReadLatency] = 1250;
    rows[0].lun[counter::kQueued] = 7;
    rows[1].lun[counter::kQueued] = 5;
    rows[2].lun.failed = true;  // counts nothing
    // Were the failed row counted, the queue total would be 112 instead of 7 + 5 = 12.
    rows[2].lun[counter::kQueued] = 100;
    TableLayout layout;
    layout.totals = true;
    RenderedTable t = RenderTable(rows, layout);
    ASSERT_EQ(t.headerLines, 2u);
    const std::string& total = t.lines[1];
    EXPECT_NE(total.find("TOTAL"), std::string::npos);
    EXPECT_NE(total.find(" 3.0M "), std::string::npos) << "read: 1M + 2M: " << total;
    // find gives the first match and rfind the last, so they differ only if 3.0M stands in the
    // line twice, once for reads and once for writes.
    EXPECT_NE(total.find(" 3.0M "), total.rfind(" 3.0M ")) << "write 3M too: " << total;
    EXPECT_NE(total.find(" 1.25 "), std::string::npos) << "the worst read latency: " << total;
    EXPECT_NE(total.find("12/0/0"), std::string::npos) << total;
    // Without rates anywhere, the totals have none either.
    RenderedTable none = RenderTable({MakeRow("x", 0, 0, false)}, layout);
    EXPECT_NE(none.lines[1].find("\u2013"), std::string::npos) << none.lines[1];
}

TEST(ViewTest, ALunThatCannotBeReadShowsItsPlaceAndCauseInPlaceOfNumbers) {
    std::vector<Row> rows = {MakeRow("good", 1024, 0), MakeRow("", 0, 0, false)};
    rows[0].lun.backstore = "fileio_0";
    rows[0].lun.lunDir = "LUN_0";
    rows[1].lun.backstore = "fileio_0";
    rows[1].lun.lunDir = "LUN_2";
    rows[1].lun.failed = true;
    rows[1].lun.cause = "attrib/uuid: Permission denied";
    // The default layout has no totals line, so the rows start at lines[1] and the failed one is
    // lines[2].
    RenderedTable t = RenderTable(rows, TableLayout());
    EXPECT_NE(t.lines[0].find("BACKSTORE/LUN"), std::string::npos);
    EXPECT_NE(t.lines[2].find("fileio_0/LUN_2"), std::string::npos) << t.lines[2];
    EXPECT_NE(t.lines[2].find("unreadable: attrib/uuid: Permission denied"), std::string::npos) << t.lines[2];
    EXPECT_EQ(t.lines[2].find("0/0/0"), std::string::npos) << "no numbers: " << t.lines[2];
    // A single span is expected for the failed row; the size is asserted first, since indexing an
    // empty list would be undefined.
    ASSERT_EQ(t.spans[2].size(), 1u);
    EXPECT_EQ(t.spans[2][0].style, Style::Failed);
    // In a narrow window the cause is cut to the room the numbers had.
    TableLayout narrow;
    narrow.width = 50;
    for (const std::string& line : RenderTable(rows, narrow).lines) EXPECT_LE(SafeWidth(line), 50u) << line;
    // Without places in the report there is no such column.
    EXPECT_EQ(RenderTable({MakeRow("x", 0, 0)}, TableLayout()).lines[0].find("BACKSTORE"), std::string::npos);
}

TEST(ViewTest, TheSortedColumnIsScrolledIntoView) {
    std::vector<Row> rows = {MakeRow("a-long-name", 1024, 2048)};
    // A uuid of 36 characters makes the row wide: at 40 cells there is little room beside it, so
    // the columns have to scroll.
    rows[0].lun.uuid = "6a3f2c1e-8b7d-4e59-a1c0-3d2e9f8b7a61";
    for (SortKey key : {SortKey::CoreIops, SortKey::Queue, SortKey::Uuid, SortKey::Kind, SortKey::Read}) {
        for (size_t width : {80u, 40u}) {
            TableLayout layout;
            layout.width = width;
            layout.sort = key;
            // With revealSort set, RenderTable picks the scroll position itself and returns it in
            // firstNumber. The caller must put that back into the layout to keep the view where it
            // is.
            layout.revealSort = true;
            RenderedTable t = RenderTable(rows, layout);
            std::string header = t.lines[0];
            EXPECT_TRUE(header.find("\u25bc") != std::string::npos || header.find("\u25b2") != std::string::npos)
                << SortKeyName(key) << " at " << width << ": " << header;
            // The scroll it chose holds on the next draw without the ask.
            layout.firstNumber = t.firstNumber;
            layout.revealSort = false;
            EXPECT_EQ(RenderTable(rows, layout).lines[0], header);
        }
    }
    // Scrolled away by hand, it stays away until asked again.
    TableLayout layout;
    layout.width = 40;
    layout.sort = SortKey::Read;
    layout.firstNumber = 5;
    EXPECT_EQ(RenderTable(rows, layout).lines[0].find("\u25bc"), std::string::npos);
}

TEST(ViewTest, BusiestFirstAndTiesKeepTheirOrder) {
    std::vector<Row> rows = {MakeRow("idle-1", 0, 0), MakeRow("fresh", 0, 0, false), MakeRow("mid", 100, 100),
                             MakeRow("idle-2", 0, 0), MakeRow("top", 0, 1000),       MakeRow("mid-2", 200, 0)};
    // By read plus write the rows are top 1000, mid 200, mid-2 200, then the two idle ones at 0.
    // Equal rows keep their earlier order, so the table does not flicker between draws, and the
    // row without rates goes last although it stood second.
    SortRows(rows, SortKey::Total);
    std::vector<std::string> order;
    for (const Row& r : rows) order.push_back(r.lun.device);
    EXPECT_EQ(order, (std::vector<std::string>{"top", "mid", "mid-2", "idle-1", "idle-2", "fresh"}));
    // Idle: rates known and all 0; a row without rates is not idle.
    std::vector<bool> idle;
    for (const Row& r : rows) idle.push_back(RowIdle(r));
    EXPECT_EQ(idle, (std::vector<bool>{false, false, false, true, true, false}));
}

TEST(ViewTest, SortKeysStepRoundBothWays) {
    EXPECT_EQ(StepSort(SortKey::Report, -1), SortKey::Queue) << "< from the first key wraps";
    EXPECT_EQ(StepSort(SortKey::Queue, 1), SortKey::Report);
    EXPECT_EQ(StepSort(SortKey::Total, 1), SortKey::Kind);
    // Steps may be larger than one: two back from Kind passes Total and lands on Report, the first
    // key.
    EXPECT_EQ(StepSort(SortKey::Kind, -2), SortKey::Report);
}

TEST(ViewTest, ATypedLineTakesWholeCharacters) {
    // The bytes are parsed from a copy, so a case's own text stays intact for the failure
    // messages.
    auto keys = [](const std::string& bytes) {
        std::string pending = bytes;
        return ParseKeys(pending, true);
    };
    struct Case {
        std::string typed;  // the bytes the terminal sends
        std::string line;
        Edited last;
    };
    // A Backspace that took one byte would leave half a character in the line. In the last case
    // the control byte \x01 adds nothing, so Backspace removes the "a" and only "b" remains. That
    // literal is joined from two parts because a hex escape runs on over hex digits, and \x7fb
    // would be read as one number.
    const Case cases[] = {
        {"ab\x7f", "a", Edited::Typing},
        {"caf\xc3\xa9\x7f", "caf", Edited::Typing},  // Backspace takes all of é
        {"\xe6\xbc\xa2x\b\b", "", Edited::Typing},   // Ctrl-H is Backspace
        {"abc\x15z", "z", Edited::Typing},           // Ctrl-U clears
        {"ab\r", "ab", Edited::Applied},
        {"ab\x1b", "ab", Edited::Cancelled},  // a lone Esc, once nothing follows
        {std::string("a\x01\x7f") + "b", "b", Edited::Typing},
    };
    for (const Case& c : cases) {
        std::string line;
        Edited e = Edited::Typing;
        // The line builds up over all keys, but e is overwritten each time, so the case's last
        // result is that of its final key.
        for (const Key& k : keys(c.typed)) e = EditLine(line, k);
        EXPECT_EQ(line, c.line) << c.typed;
        EXPECT_EQ(e, c.last) << c.typed;
    }
    // At 200 characters a further key is ignored, and the line stays open for typing.
    std::string full(200, 'x');
    EXPECT_EQ(EditLine(full, keys("y")[0]), Edited::Typing);
    EXPECT_EQ(full.size(), 200u) << "the line has a limit";
}

TEST(ViewTest, SamplesStartEveryPeriodAndALateScanIsFollowedAtOnce) {
    // Each row: the scan's length; the sample starts when the last wait is over.
    struct Step {
        double scan;
        double start;  // when it starts
        bool kept;
    };
    // The scan begun at 2 ends at 3.5, past the start due at 3, so the next begins at once. The
    // one after is due at 4.5, a period after that actual start: lost time is not caught up by
    // samples closer together.
    const Step steps[] = {
        {0.3, 0, true}, {0.3, 1, true}, {1.5, 2, false}, {0.2, 3.5, true}, {0.9, 4.5, true}, {0.1, 5.5, true},
    };
    Cadence c(1.0);
    double now = 0;
    for (const Step& s : steps) {
        // At this point now is the end of the previous scan, so Wait must give only what is left
        // of the period: after the first scan, 1 - 0.3 = 0.7.
        now += c.Wait(now);
        EXPECT_NEAR(now, s.start, 1e-9);
        c.Begin(now);
        now += s.scan;
        c.End(now);
        EXPECT_EQ(c.Kept(), s.kept) << s.start;
        EXPECT_NEAR(c.Took(), s.scan, 1e-9);
    }
    // A new period counts from the last start; a pause starts again.
    c.SetPeriod(2);
    // The last scan started at 5.5 and ended at 5.6, so with a period of 2 the wait left is 1.9.
    EXPECT_NEAR(c.Wait(now), 5.5 + 2 - now, 1e-9);
    c.DueIn(100, 0);
    EXPECT_DOUBLE_EQ(c.Wait(100), 0);
}

TEST(ViewTest, ColourMarksSpansAndNeverCarriesAMarkAlone) {
    std::vector<Row> rows = {MakeRow("slow", 0, 0)};
    rows[0].lun[counter::kReadLatency] = 57000;  // 57 ms
    rows[0].lun[counter::kQueued] = 40;
    TableLayout layout;
    layout.sort = SortKey::Read;
    RenderedTable t = RenderTable(rows, layout);
    // The exclamation mark is part of the text itself, so the warning also shows where colour is
    // off.
    EXPECT_NE(t.lines[1].find("57.00!"), std::string::npos) << "readable without colour: " << t.lines[1];
    EXPECT_NE(t.lines[1].find("40/0/0!"), std::string::npos) << t.lines[1];
    std::string coloured = StyledLine(t.lines[1], t.spans[1], true);
    EXPECT_NE(coloured.find("\x1b[1;33m"), std::string::npos);
    EXPECT_EQ(StyledLine(t.lines[1], t.spans[1], false), t.lines[1]);
    std::string header = StyledLine(t.lines[0], t.spans[0], true);
    EXPECT_NE(header.find("\x1b[1;36mREAD B/s\u25bc"), std::string::npos) << header;
    // Cut shorter than a span: the colour ends with the text.
    std::string cut = StyledLine(CutSafe(t.lines[0], 3), t.spans[0], true);
    EXPECT_EQ(cut.find("\x1b["), std::string::npos) << cut;

    // Always wins over everything, even NO_COLOR, a dumb terminal and output that is no terminal.
    // Auto needs a terminal that is not dumb and a NO_COLOR that is unset or empty.
    const struct {
        Colour asked;
        bool terminal;
        const char* noColor;
        const char* term;
        bool colour;
    } cases[] = {
        {Colour::Auto, true, nullptr, "xterm", true},   {Colour::Auto, true, "1", "xterm", false},
        {Colour::Auto, true, "", "xterm", true},        {Colour::Auto, false, nullptr, "xterm", false},
        {Colour::Auto, true, nullptr, "dumb", false},   {Colour::Always, false, "1", "dumb", true},
        {Colour::Never, true, nullptr, "xterm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UseColour(c.asked, c.terminal, c.noColor, c.term), c.colour)
            << static_cast<int>(c.asked) << c.terminal << (c.noColor ? c.noColor : "-") << c.term;
}

TEST(ViewTest, CsvHasTheTablesRatesOneLinePerLun) {
    std::vector<Row> rows = {MakeRow("a,b", 2048, 0), MakeRow("fresh", 0, 0, false)};
    rows[0].lun.backstore = "fileio_0";
    rows[0].lun.lunDir = "LUN_1";
    rows[0].lun[counter::kReadLatency] = 420;
    std::string head = CsvHeader();
    EXPECT_EQ(head.substr(0, 24), "time,seconds,backstore,l");
    EXPECT_EQ(head.substr(head.size() - 2), "\r\n");
    // 2048 bytes a second give 2048 / 4096 = 0.5 operations, and 420 microseconds are written as
    // 0.420. Values with a comma are quoted. The row without rates leaves its four rate fields
    // empty instead of writing 0, and the commas stay so that the columns line up.
    std::string out = CsvRows(1798000000, 2, rows);
    EXPECT_EQ(
        out,
        "2026-12-23T04:26:40Z,2.000,fileio_0,LUN_1,File LUN,\"a,b\",\"u-a,b\",,2048.0,0.0,0.5,0.0,0,0,0,0.420,0.000,"
        "0,0,0\r\n"
        "2026-12-23T04:26:40Z,2.000,,,File LUN,fresh,u-fresh,,,,,,0,0,0,0.000,0.000,0,0,0\r\n");
}

TEST(ViewTest, ALoopThatStartsOverKeepsEachLunsRates) {
    std::vector<Row> before = {MakeRow("a", 10, 20), MakeRow("b", 30, 40), MakeRow("a", 50, 60)};
    std::vector<Row> now = {MakeRow("b", 0, 0, false), MakeRow("a", 0, 0, false), MakeRow("a", 0, 0, false),
                            MakeRow("new", 0, 0, false)};
    // Rows are matched by identity, not by position, and each old row is used once: the two "a"
    // rows pair up in order, 10 and then 50. A LUN with no earlier row stays without rates.
    CarryRates(before, now);
    EXPECT_DOUBLE_EQ(now[0].readBytesPerSec, 30);
    EXPECT_DOUBLE_EQ(now[1].readBytesPerSec, 10) << "the first of two of one identity";
    EXPECT_DOUBLE_EQ(now[2].readBytesPerSec, 50);
    EXPECT_FALSE(now[3].hasRates);
}

}  // namespace
}  // namespace luntop
