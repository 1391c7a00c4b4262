// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "Text.h"
#include "Utf8.h"

namespace luntop {
namespace {

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(TextTest, NothingUnsafeReachesTheTerminalRaw) {
    struct Case {
        std::string raw, shown;
        size_t width;
        bool asMachineFormats;  // spelled as the JSON and the exposition spell it
    };
    const Case cases[] = {
        {"disk-1", "disk-1", 6, true},
        {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m", 18, true},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07", 16, true},
        {"tab\there\r\n", "tab\\x09here\\x0D\\x0A", 19, false},  // a line feed too: one line
        {"del\x7f", "del\\x7F", 7, true},
        {"\xc2\x9b"
         "2J",
         "\\xC2\\x9B2J", 10, false},  // C1 control: CSI in one character
        {"bidi\xe2\x80\xae"
         "evil",
         "bidi\\xE2\\x80\\xAEevil", 20, false},  // right-to-left override
        {"zero\xe2\x80\x8bwidth", "zero\\xE2\\x80\\x8Bwidth", 21, false},
        {"ltr\xe2\x80\x8emark", "ltr\\xE2\\x80\\x8Emark", 19, false},  // U+200E
        {"rtl\xe2\x80\x8fmark", "rtl\\xE2\\x80\\x8Fmark", 19, false},  // U+200F
        {"bad\xff\xc3(", "bad\\xFF\\xC3(", 12, true},                  // invalid UTF-8, byte by byte
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", 12, true},                 // a surrogate is no character
        {"back\\slash", "back\\slash", 10, true},
        {"a\\xff", "a\\x5Cxff", 8, true},                                   // so that \xFF above is unambiguous
        {"\xe6\xbc\xa2\xe5\xad\x97", "\xe6\xbc\xa2\xe5\xad\x97", 4, true},  // wide: two cells each
        {"cafe\xcc\x81", "cafe\xcc\x81", 4, true},                          // the accent combines
        {"\xcc\x81x", "\\xCC\\x81x", 9, false},                             // nothing to combine with
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalSafe(c.raw), c.shown) << c.raw;
        EXPECT_EQ(DisplayWidth(c.raw), c.width) << c.raw;
        EXPECT_EQ(SafeWidth(TerminalSafe(c.raw)), c.width) << c.raw;
        if (c.asMachineFormats) {
            EXPECT_EQ(TerminalSafe(c.raw), tarntools::PrintableUtf8(c.raw)) << c.raw;
        }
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
        {"x\x1b[31m", 6, "x\\x1B\u2026"},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        std::string got = FitWidth(c.raw, c.width);
        EXPECT_EQ(got, c.fitted) << c.raw << " in " << c.width;
        EXPECT_LE(SafeWidth(got), c.width);
    }
    EXPECT_EQ(CutSafe("\xe6\xbc\xa2\xe5\xad\x97", 3), "\xe6\xbc\xa2");
}

// Where the locale is not UTF-8 the marks are ASCII of the same width.
TEST(TextTest, PlainLocalesGetAsciiMarks) {
    UseUtf8Marks(false);
    EXPECT_EQ(FitWidth("abcdefg", 6), "abcde~");
    EXPECT_STREQ(MarkText(Mark::NoRate), "-");
    EXPECT_STREQ(MarkText(Mark::SortDown), "v");
    UseUtf8Marks(true);
    EXPECT_EQ(FitWidth("abcdefg", 6), "abcde\u2026");
    for (const char* lang : {"C", "POSIX", "en_US.ISO-8859-1"}) {
        setenv("LC_ALL", lang, 1);
        UseLocaleMarks();
        EXPECT_STREQ(MarkText(Mark::Ellipsis), "~") << lang;
    }
    for (const char* lang : {"C.UTF-8", "xx_NOT_INSTALLED.utf8"}) {
        setenv("LC_ALL", lang, 1);
        UseLocaleMarks();
        EXPECT_STREQ(MarkText(Mark::Ellipsis), "\u2026") << lang;
    }
    unsetenv("LC_ALL");
    UseUtf8Marks(true);
}

}  // namespace
}  // namespace luntop
