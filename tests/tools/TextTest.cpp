#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Terminal.h"
#include "Text.h"

namespace luntop {
namespace {

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(TextTest, NothingUnsafeReachesTheTerminalRaw) {
    struct Case {
        std::string raw, shown;
        size_t width;
    };
    const Case cases[] = {
        {"disk-1", "disk-1", 6},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m", 18},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07", 16},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a", 19},
        {"del\x7f", "del\\x7f", 7},
        {"\xc2\x9b" "2J", "\\u009b2J", 8},                     // C1 control: CSI in one character
        {"bidi\xe2\x80\xae" "evil", "bidi\\u202eevil", 14},        // right-to-left override
        {"bad\xff\xc3(", "bad\\xff\\xc3(", 12},                // invalid UTF-8, byte by byte
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", 12},               // a surrogate is no character
        {"back\\slash", "back\\\\slash", 11},                  // so that \x1b above is unambiguous
        {"\xe6\xbc\xa2\xe5\xad\x97", "\xe6\xbc\xa2\xe5\xad\x97", 4},  // wide: two cells each
        {"cafe\xcc\x81", "cafe\xcc\x81", 4},                   // the accent combines
        {"\xcc\x81x", "\\u0301x", 7},                          // nothing to combine with
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalSafe(c.raw), c.shown) << c.raw;
        EXPECT_EQ(DisplayWidth(c.raw), c.width) << c.raw;
        EXPECT_EQ(SafeWidth(TerminalSafe(c.raw)), c.width) << c.raw;
    }
}

TEST(TextTest, LongTextIsCutBetweenCharactersWithAnEllipsis) {
    struct Case {
        std::string raw;
        size_t width;
        std::string fitted;
    };
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcde\u2026"},
        {"\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2", 5, "\xe6\xbc\xa2\xe5\xad\x97\u2026"},
        {"\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2", 4, "\xe6\xbc\xa2\u2026"},  // no half of a wide character
        {"cafe\xcc\x81s-long", 5, "cafe\xcc\x81\u2026"},                    // the accent stays with its e
        {"\x1b[31m", 3, "\u2026"},                                          // no half of an escape
        {"x\x1b[31m", 6, "x\\x1b\u2026"},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        std::string got = FitWidth(c.raw, c.width);
        EXPECT_EQ(got, c.fitted) << c.raw << " in " << c.width;
        EXPECT_LE(SafeWidth(got), c.width);
    }
    EXPECT_EQ(CutSafe("\xe6\xbc\xa2\xe5\xad\x97", 3), "\xe6\xbc\xa2");
}

TEST(TextTest, TerminalBytesBecomeKeys) {
    struct Case {
        std::string bytes;
        std::vector<Key::Name> keys;
        std::string rest;  // left for more bytes
    };
    const Case cases[] = {
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {Key::Up, Key::Down, Key::Right, Key::Left}, ""},
        {"\x1b[5~\x1b[6~\x1bOH\x1b[F", {Key::PageUp, Key::PageDown, Key::Home, Key::End}, ""},
        {"q\r\x7f", {Key::Char, Key::Enter, Key::Backspace}, ""},
        {"\x1b[1;5A", {Key::Up}, ""},         // with a modifier
        {"\x1b[99~x", {Key::Char}, ""},       // unknown sequence dropped whole
        {"a\x1b[", {Key::Char}, "\x1b["},     // the rest of a sequence may still come
        {"\x1b", {}, "\x1b"},
    };
    for (const Case& c : cases) {
        std::string pending = c.bytes;
        std::vector<Key> keys = ParseKeys(pending, false);
        std::vector<Key::Name> names;
        for (const Key& k : keys) names.push_back(k.name);
        EXPECT_EQ(names, c.keys) << c.bytes.substr(1);
        EXPECT_EQ(pending, c.rest);
    }
    std::string lone = "\x1b";
    std::vector<Key> keys = ParseKeys(lone, true);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].name, Key::Escape) << "nothing followed: the Escape key";
}

}  // namespace
}  // namespace luntop
