// SPDX-License-Identifier: Apache-2.0
// Names and UUIDs are whatever bytes the tree holds. On a terminal they are
// shown so that no control character, escape sequence or invalid UTF-8
// reaches it raw, and columns are measured in display cells, not bytes.
#ifndef LUNTOP_TEXT_H
#define LUNTOP_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace luntop {

// One thing the terminal shows: a character, or the escapes standing for a
// byte or character it must not get, one \xHH per byte as in every output
// of the tools (Utf8.h): "\x1B", "\xE2\x80\xAE" for U+202E, "\x5C" for a
// backslash before an x.
struct Glyph {
    std::string text;
    size_t width;  // display cells: 0 for combining marks, 2 for wide characters
};

std::vector<Glyph> Glyphs(const std::string& raw);

// `raw` with every unsafe byte or character escaped.
std::string TerminalSafe(const std::string& raw);

// Display cells of TerminalSafe(raw).
size_t DisplayWidth(const std::string& raw);

// TerminalSafe(raw) in at most `width` cells: a longer text is cut between
// glyphs and ends in "…" (Mark::Ellipsis).
std::string FitWidth(const std::string& raw, size_t width);

// Display cells of text that is already safe (valid UTF-8, no controls).
size_t SafeWidth(const std::string& safe);

// Safe text cut to at most `width` cells, between characters.
std::string CutSafe(const std::string& safe, size_t width);

// The marks luntop draws itself. Where the locale's character set is not
// UTF-8 (LANG=C), the terminal would garble them: ASCII stand-ins of the
// same width are drawn instead ("~" for the ellipsis, "-" for the dash).
enum class Mark { Ellipsis, NoRate, SortDown, SortUp, Left, Right, UpDown };
const char* MarkText(Mark mark);

// Chooses the marks by the locale of the environment (LC_ALL, LC_CTYPE,
// LANG); until it is called they are UTF-8.
void UseLocaleMarks();
// For tests: the marks of a UTF-8 locale or the ASCII ones.
void UseUtf8Marks(bool utf8);
// Whether the marks are UTF-8 (graphs are drawn in Braille then).
bool Utf8Marks();

// Decodes the UTF-8 character at s[i]; returns its length, or 0 for a byte
// that does not begin a valid, shortest-form character.
size_t DecodeUtf8(const std::string& s, size_t i, char32_t& cp);

}  // namespace luntop

#endif
