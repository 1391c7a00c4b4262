// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LiveView.h"
#include "Terminal.h"
#include "ViewState.h"

namespace luntop {
namespace {

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(KeysTest, TerminalBytesBecomeKeys) {
    // One read from the terminal: the bytes that came, the names of the keys they make, and what
    // must stay in the buffer. Only the names are compared, not the character that a Char key
    // carries.
    struct Case {
        std::string bytes;
        std::vector<Key::Name> keys;
        std::string rest;  // left for more bytes
    };
    // The rows cover both spellings of cursor keys (ESC [ and ESC O), sequences with parameters,
    // and sequences cut short. An unknown but complete sequence yields no key, and its bytes must
    // not turn up as typed characters: only the x after it does.
    const Case cases[] = {
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {Key::Up, Key::Down, Key::Right, Key::Left}, ""},
        {"\x1b[5~\x1b[6~\x1bOH\x1b[F", {Key::PageUp, Key::PageDown, Key::Home, Key::End}, ""},
        {"q\r\x7f", {Key::Char, Key::Enter, Key::Backspace}, ""},
        {"\x1b[1;5A", {Key::Up}, ""},      // with a modifier
        {"\x1b[99~x", {Key::Char}, ""},    // unknown sequence dropped whole
        {"a\x1b[", {Key::Char}, "\x1b["},  // the rest of a sequence may still come
        {"\x1b", {}, "\x1b"},
    };
    for (const Case& c : cases) {
        // ParseKeys takes the bytes it has used out of its argument, so it gets a copy, and what
        // is left in the copy is compared with rest.
        std::string pending = c.bytes;
        // With false, an unfinished sequence at the end stays pending, as a read may end in the
        // middle of a key.
        std::vector<Key> keys = ParseKeys(pending, false);
        std::vector<Key::Name> names;
        for (const Key& k : keys) names.push_back(k.name);
        // The trace leaves off the first byte, which in most rows is an ESC that the terminal
        // showing the failure would act on. It needs every row to have at least one byte.
        EXPECT_EQ(names, c.keys) << c.bytes.substr(1);
        EXPECT_EQ(pending, c.rest);
    }
    // The same single byte as in the last row, now with true: no more bytes are awaited, so it is
    // a key of its own and not the start of a sequence.
    std::string lone = "\x1b";
    std::vector<Key> keys = ParseKeys(lone, true);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].name, Key::Escape) << "nothing followed: the Escape key";
}

TEST(KeysTest, TheHintLineTakesWholeHintsTheMostNeededFirst) {
    // A hint is added with two spaces before it, and only when it fits whole. The first is 7 wide
    // and the first two are 16 (7 + 2 + 7), so 15 still shows one. All eight need 79: at 78 the
    // last is dropped whole, and at 80 one place is left over.
    const struct {
        size_t width;
        const char* hint;
    } cases[] = {
        {6, ""},
        {7, "q: quit"},
        {15, "q: quit"},
        {16, "q: quit  ?: help"},
        {78, "q: quit  ?: help  < >: sort  r: reverse  /: filter  d: delay  p: pause"},
        {80, "q: quit  ?: help  < >: sort  r: reverse  /: filter  d: delay  p: pause  z: idle"},
    };
    for (const auto& c : cases) EXPECT_EQ(HintLine(c.width), c.hint) << c.width;
}

// Keys as the terminal gives them: a character, or a named key.
Key C(char c) { return Key{Key::Char, c}; }
// A named key carries no character, so its second field is 0.
Key N(Key::Name name) { return Key{name, 0}; }
// A terminal sends Ctrl with a letter as the low five bits of that letter: U is 0x55, which leaves
// 0x15.
const Key kCtrlU = C('\x15');

// What the view's state is after each row's keys, from a view of five
// rows, three a page, the second one selected.
struct KeyCase {
    // Names the row in the trace of a failure.
    const char* what;
    // Runs after the common start state is set, so it can override any part of it. Being a plain
    // function pointer, it takes only lambdas that capture nothing; check has the same limit.
    void (*setup)(ViewState& v);  // or nullptr
    std::vector<Key> keys;
    // Only the action of the last key is compared; those of the keys before it are dropped.
    Action last;  // what the last key asks of the view
    void (*check)(const ViewState& v);
};

// Runs each row on a ViewState of its own, so no row depends on the ones before it. The order is
// the common start state, the row's setup, its keys one by one through ApplyKey, then the last
// action and the row's check. Fields not set here keep the defaults of ViewState, and several
// checks rely on that, such as the delay of 2.0 seconds.
void RunKeyCases(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ViewState v;
        // The numbers are chosen so that a page is shorter than the list: from row 1 a page down
        // reaches row 4, the last, and from row 4 a page up comes back to row 1.
        v.shownRows = 5;
        v.pageRows = 3;
        v.selected = 1;
        v.selectedKey = "lun-b";
        v.layout.sort = SortKey::Total;
        if (c.setup != nullptr) c.setup(v);
        Action last = Action::None;
        for (const Key& k : c.keys) last = ApplyKey(v, k);
        // Compared as int so that a failure prints readable numbers.
        EXPECT_EQ(static_cast<int>(last), static_cast<int>(c.last));
        c.check(v);
    }
}

// The keys < and > step through the sort keys as a ring, with Report first, Total next and Queue
// last. Place is a stop on the way only while v.places is set; otherwise the step goes on to the
// key beyond it, in both directions. The neighbours are asked of StepSort rather than named, so a
// new column beside them needs no change here. The last row presses r three times, which leaves
// the order reversed.
TEST(KeysTest, SortKeysWalkTheColumnsAndSkipThePlaceWhereTheReportHasNone) {
    RunKeyCases({
        {"> from total",
         nullptr,
         {C('>')},
         Action::None,
         [](const ViewState& v) {
             EXPECT_EQ(v.layout.sort, StepSort(SortKey::Total, 1));
             // Changing the sort also asks for its column to be brought into view, as it may be
             // scrolled away.
             EXPECT_TRUE(v.layout.revealSort);
         }},
        {"< from total",
         nullptr,
         {C('<')},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.layout.sort, SortKey::Report); }},
        {"< from the first goes round to the last",
         [](ViewState& v) { v.layout.sort = SortKey::Report; },
         {C('<')},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.layout.sort, SortKey::Queue); }},
        {"> onto the place without places",
         [](ViewState& v) { v.layout.sort = StepSort(SortKey::Place, -1); },
         {C('>')},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.layout.sort, StepSort(SortKey::Place, 1)); }},
        {"< onto the place without places",
         [](ViewState& v) { v.layout.sort = StepSort(SortKey::Place, 1); },
         {C('<')},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.layout.sort, StepSort(SortKey::Place, -1)); }},
        {"> onto the place with places",
         [](ViewState& v) {
             // The same start and key as the row for > without places; only this flag differs, and
             // the step now stops on Place itself.
             v.places = true;
             v.layout.sort = StepSort(SortKey::Place, -1);
         },
         {C('>')},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.layout.sort, SortKey::Place); }},
        {"r twice",
         nullptr,
         {C('r'), C('r'), C('r')},
         Action::None,
         [](const ViewState& v) { EXPECT_TRUE(v.layout.reverse); }},
    });
}

// While v.input is Filter, characters go to v.buffer and v.filter stays as it was; Enter makes the
// buffer the filter and closes the line. So Esc has two meanings: on an open line it drops only
// the typing, and with no line open it drops the filter itself. In the Backspace row the bytes
// 0xC3 0xA9 are one UTF-8 character, and one key must remove both, or half a character would stay
// in the filter.
TEST(KeysTest, TheFilterLineIsTypedEditedAppliedOrCancelled) {
    RunKeyCases({
        {"typed and applied",
         [](ViewState& v) { v.top = 7; },
         {C('/'), C('d'), C('b'), N(Key::Enter)},
         Action::None,
         [](const ViewState& v) {
             EXPECT_EQ(v.filter, "db");
             EXPECT_EQ(v.input, ViewState::Input::None);
             // The old first row, 7, may lie beyond the end of the shorter filtered list.
             EXPECT_EQ(v.top, 0u) << "the filtered rows are shown from the first";
         }},
        {"keys of the view are text while typing",
         nullptr,
         {C('/'), C('q'), C('<'), C('?')},
         Action::None,
         [](const ViewState& v) {
             // The line is still open here, so the text is in the buffer and none of the three
             // keys has quit, sorted or opened the help.
             EXPECT_EQ(v.buffer, "q<?");
             EXPECT_EQ(v.input, ViewState::Input::Filter);
             EXPECT_FALSE(v.help);
             EXPECT_EQ(v.layout.sort, SortKey::Total);
         }},
        {"Backspace takes a whole character",
         nullptr,
         {C('/'), C('a'), C('\xc3'), C('\xa9'), N(Key::Backspace), N(Key::Enter)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.filter, "a"); }},
        {"Ctrl-U clears the line",
         [](ViewState& v) { v.filter = "old"; },
         {C('/'), C('x'), C('y'), kCtrlU, C('z'), N(Key::Enter)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.filter, "z"); }},
        {"Esc keeps the filter there was",
         [](ViewState& v) { v.filter = "old"; },
         {C('/'), C('n'), C('e'), C('w'), N(Key::Escape)},
         Action::None,
         [](const ViewState& v) {
             // The typed text went only to the buffer, so there is nothing to undo.
             EXPECT_EQ(v.filter, "old");
             EXPECT_EQ(v.input, ViewState::Input::None);
         }},
        {"an empty line shows all",
         [](ViewState& v) { v.filter = "old"; },
         {C('/'), N(Key::Enter)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.filter, ""); }},
        {"Esc outside the line drops the filter",
         [](ViewState& v) { v.filter = "old"; },
         {N(Key::Escape)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.filter, ""); }},
    });
}

// The delay and column lines are checked on Enter as a whole: a line that cannot be used leaves
// the old value in place and puts the reason in v.message. Only an accepted delay returns
// NewDelay. An empty line differs between the two: it is refused as a delay, but as a column list
// it means all columns.
TEST(KeysTest, TheDelayAndColumnLinesApplyOnlyWhatTheyCanUse) {
    RunKeyCases({
        {"a new delay",
         nullptr,
         {C('d'), C('0'), C('.'), C('5'), N(Key::Enter)},
         Action::NewDelay,
         [](const ViewState& v) {
             EXPECT_DOUBLE_EQ(v.interval, 0.5);
             EXPECT_EQ(v.message, "");
         }},
        {"a delay below a tenth",
         nullptr,
         {C('d'), C('0'), C('.'), C('0'), C('5'), N(Key::Enter)},
         Action::None,
         [](const ViewState& v) {
             // 0.05 is under the limit of 0.1, so the default of 2.0 stays.
             EXPECT_DOUBLE_EQ(v.interval, 2.0);
             EXPECT_EQ(v.message, "the delay wants seconds from 0.1 to 86400");
         }},
        {"a delay that is no number",
         nullptr,
         {C('d'), C('2'), C('s'), N(Key::Enter)},
         Action::None,
         [](const ViewState& v) { EXPECT_DOUBLE_EQ(v.interval, 2.0); }},
        {"an empty delay",
         nullptr,
         {C('d'), N(Key::Enter)},
         Action::None,
         [](const ViewState& v) { EXPECT_NE(v.message, ""); }},
        {"the delay line starts empty",
         [](ViewState& v) { v.buffer = "left over"; },
         {C('d')},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.buffer, ""); }},
        {"the column line starts with the columns shown",
         [](ViewState& v) {
             // The column line opens with these names already in it, joined by commas, ready to be
             // edited. That is why the rows below that set columns first press Ctrl-U before
             // typing a new list.
             v.layout.columns = {SortKey::Device, SortKey::Read};
         },
         {C('o')},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.buffer, "device,read"); }},
        {"columns chosen",
         nullptr,
         {C('o'), C('k'), C('i'), C('n'), C('d'), C(','), C('q'), C('u'), C('e'), C('u'), C('e'), N(Key::Enter)},
         Action::None,
         [](const ViewState& v) {
             // No Ctrl-U is needed in this row: no columns are chosen at the start, so the line
             // opens empty. The columns keep the order in which they were typed.
             EXPECT_EQ(v.layout.columns, (std::vector<SortKey>{SortKey::Kind, SortKey::Queue}));
             EXPECT_TRUE(v.layout.revealSort);
         }},
        {"an unknown column keeps those there were",
         [](ViewState& v) { v.layout.columns = {SortKey::Read}; },
         {C('o'), kCtrlU, C('x'), N(Key::Enter)},
         Action::None,
         [](const ViewState& v) {
             // One bad name refuses the whole line, and the list is not emptied, which would have
             // shown all columns.
             EXPECT_EQ(v.layout.columns, std::vector<SortKey>{SortKey::Read});
             EXPECT_EQ(v.message, "unknown column x; the names are those of --sort (? lists them)");
         }},
        {"an empty column line shows all",
         [](ViewState& v) { v.layout.columns = {SortKey::Read}; },
         {C('o'), kCtrlU, N(Key::Enter)},
         Action::None,
         [](const ViewState& v) { EXPECT_TRUE(v.layout.columns.empty()); }},
    });
}

// Moves stop at the ends and do not go round: with five rows the selection stays within 0 to 4, so
// nine Downs end at 4. With no rows it stays at 0, where the last row, counted as rows minus one,
// would lie below zero. The column scroll has the same lower end: two steps right and three left
// give 0.
TEST(KeysTest, TheSelectionStaysAmongTheRowsShown) {
    RunKeyCases({
        {"Down past the last", nullptr, std::vector<Key>(9, N(Key::Down)), Action::None,
         [](const ViewState& v) {
             EXPECT_EQ(v.selected, 4u);
             EXPECT_FALSE(v.follow) << "a key moved it: it no longer follows its LUN";
         }},
        {"Up past the first",
         nullptr,
         {N(Key::Up), N(Key::Up)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.selected, 0u); }},
        {"PgDn by a page",
         nullptr,
         {N(Key::PageDown)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.selected, 4u); }},
        {"PgUp by a page",
         [](ViewState& v) { v.selected = 4; },
         {N(Key::PageUp)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.selected, 1u); }},
        {"End", nullptr, {N(Key::End)}, Action::None, [](const ViewState& v) { EXPECT_EQ(v.selected, 4u); }},
        {"Home",
         nullptr,
         {N(Key::End), N(Key::Home)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.selected, 0u); }},
        {"End of no rows",
         [](ViewState& v) { v.shownRows = 0; },
         {N(Key::End), N(Key::Down)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.selected, 0u); }},
        {"columns scroll, not left of the first",
         nullptr,
         {N(Key::Right), N(Key::Right), N(Key::Left), N(Key::Left), N(Key::Left)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.layout.firstNumber, 0u); }},
        {"columns scroll right",
         nullptr,
         {N(Key::Right), N(Key::Right)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.layout.firstNumber, 2u); }},
    });
}

// While the detail view is open the movement keys belong to it: Up, Down and the page keys change
// v.detailTop, and the selection and column scroll behind it must not move. Character keys keep
// their usual meaning, so r still reverses the order and q still quits.
TEST(KeysTest, TheDetailViewOpensOnTheSelectedLunAndScrollsUntilItCloses) {
    RunKeyCases({
        {"Enter opens it",
         [](ViewState& v) { v.detailTop = 9; },
         {N(Key::Enter)},
         Action::None,
         [](const ViewState& v) {
             EXPECT_TRUE(v.detail);
             // The view remembers the LUN by its key, not by its row number, which may stand for
             // another LUN after the next sort.
             EXPECT_EQ(v.detailKey, "lun-b");
             EXPECT_EQ(v.detailTop, 0u);
         }},
        {"not without a selected LUN",
         [](ViewState& v) { v.selectedKey.clear(); },
         {N(Key::Enter)},
         Action::None,
         [](const ViewState& v) { EXPECT_FALSE(v.detail); }},
        {"the arrows scroll it, not the selection",
         nullptr,
         {N(Key::Enter), N(Key::Down), N(Key::PageDown), N(Key::Up)},
         Action::None,
         [](const ViewState& v) {
             // One down, a page of three down and one up: 0 + 1 + 3 - 1 = 3.
             EXPECT_EQ(v.detailTop, 3u);
             EXPECT_EQ(v.selected, 1u);
         }},
        {"not above its top",
         nullptr,
         {N(Key::Enter), N(Key::Down), N(Key::PageUp), N(Key::Up)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.detailTop, 0u); }},
        {"Home and End do nothing there",
         nullptr,
         {N(Key::Enter), N(Key::End), N(Key::Right)},
         Action::None,
         [](const ViewState& v) {
             // End and Right would move the selection to 4 and the columns to 1 in the list.
             EXPECT_TRUE(v.detail);
             EXPECT_EQ(v.selected, 1u);
             EXPECT_EQ(v.layout.firstNumber, 0u);
         }},
        {"character keys still act",
         nullptr,
         {N(Key::Enter), C('r')},
         Action::None,
         [](const ViewState& v) {
             EXPECT_TRUE(v.detail);
             EXPECT_TRUE(v.layout.reverse);
         }},
        {"q quits from it", nullptr, {N(Key::Enter), C('q')}, Action::Quit, [](const ViewState&) {}},
    });
    // Four keys lead back. Enter opens and closes, and Left and Escape, which scroll the columns
    // and drop the filter in the list, here only close the view.
    for (Key::Name back : {Key::Escape, Key::Enter, Key::Left, Key::Backspace}) {
        ViewState v;
        // A selected key is all that Enter needs; no rows are set.
        v.selectedKey = "lun-a";
        ApplyKey(v, N(Key::Enter));
        // Had the view not opened, the keys below would act on the list, and finding it closed
        // would prove nothing.
        ASSERT_TRUE(v.detail);
        EXPECT_EQ(ApplyKey(v, N(back)), Action::None);
        EXPECT_FALSE(v.detail) << back;
        EXPECT_EQ(v.filter, "") << back;
    }
}

// The help comes before everything else: while it is open the movement keys scroll it, and another
// key closes it and is used up by that. So q returns None instead of Quit, and r leaves the order
// alone. Both ? and h open it.
TEST(KeysTest, TheHelpScrollsAndAnyOtherKeyClosesIt) {
    RunKeyCases({
        {"? opens it", nullptr, {C('?')}, Action::None, [](const ViewState& v) { EXPECT_TRUE(v.help); }},
        {"it scrolls",
         nullptr,
         {C('h'), N(Key::Down), N(Key::PageDown), N(Key::Up)},
         Action::None,
         [](const ViewState& v) {
             EXPECT_TRUE(v.help);
             // Counted as in the detail view: 1 + 3 - 1, with the page of three rows.
             EXPECT_EQ(v.helpTop, 3u);
         }},
        {"not above its top",
         nullptr,
         {C('h'), N(Key::Up)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.helpTop, 0u); }},
        {"PgUp to its top",
         nullptr,
         {C('h'), N(Key::Down), N(Key::Down), N(Key::PageUp)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.helpTop, 0u); }},
        {"q closes it and does not quit",
         nullptr,
         {C('?'), C('q')},
         Action::None,
         [](const ViewState& v) { EXPECT_FALSE(v.help); }},
        {"a key that closes it does nothing else",
         nullptr,
         {C('?'), C('r'), N(Key::End)},
         Action::None,
         [](const ViewState& v) {
             EXPECT_FALSE(v.help);
             EXPECT_FALSE(v.layout.reverse);
             // The first key after ? only closed the help; End, the second, moves the selection to
             // the last of five rows.
             EXPECT_EQ(v.selected, 4u) << "the key after it acts";
         }},
    });
}

// Each toggle is pressed once and then twice, to show that it also goes back. Pausing needs
// nothing from the caller, but resuming returns Resume so that the caller can go on at once. A
// message lasts until the next key, whichever that is.
TEST(KeysTest, TogglesQuitPauseAndUnknownKeys) {
    RunKeyCases({
        {"q", nullptr, {C('q')}, Action::Quit, [](const ViewState&) {}},
        {"Q", nullptr, {C('Q')}, Action::Quit, [](const ViewState&) {}},
        {"p pauses", nullptr, {C('p')}, Action::None, [](const ViewState& v) { EXPECT_TRUE(v.paused); }},
        {"p again resumes at once",
         nullptr,
         {C('p'), C('p')},
         Action::Resume,
         [](const ViewState& v) { EXPECT_FALSE(v.paused); }},
        {"z b g",
         nullptr,
         {C('z'), C('b'), C('g')},
         Action::None,
         [](const ViewState& v) {
             EXPECT_TRUE(v.hideIdle);
             EXPECT_TRUE(v.layout.rawBytes);
             EXPECT_TRUE(v.sparks);
         }},
        {"z b g twice",
         nullptr,
         {C('z'), C('b'), C('g'), C('z'), C('b'), C('g')},
         Action::None,
         [](const ViewState& v) {
             EXPECT_FALSE(v.hideIdle);
             EXPECT_FALSE(v.layout.rawBytes);
             EXPECT_FALSE(v.sparks);
         }},
        {"an unknown key says so",
         nullptr,
         {C('x')},
         Action::None,
         [](const ViewState& v) {
             // Only an unknown character gets this message; a named key without a use in the list,
             // such as Backspace, leaves it empty.
             EXPECT_EQ(v.message, "unknown key; ? shows the keys");
             EXPECT_TRUE(v.keyed);
         }},
        {"the next key clears the message",
         [](ViewState& v) { v.message = "settings: bad line"; },
         {C('r')},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.message, ""); }},
        {"an unknown named key is quiet",
         nullptr,
         {N(Key::Backspace)},
         Action::None,
         [](const ViewState& v) { EXPECT_EQ(v.message, ""); }},
    });
}

}  // namespace
}  // namespace luntop
