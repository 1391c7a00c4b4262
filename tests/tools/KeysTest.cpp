// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LiveView.h"
#include "Terminal.h"

namespace luntop {
namespace {

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(KeysTest, TerminalBytesBecomeKeys) {
    struct Case {
        std::string bytes;
        std::vector<Key::Name> keys;
        std::string rest;  // left for more bytes
    };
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

TEST(KeysTest, TheHintLineTakesWholeHintsTheMostNeededFirst) {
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

}  // namespace
}  // namespace luntop
