// SPDX-License-Identifier: Apache-2.0
#include "Text.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>

#include "Utf8.h"

namespace luntop {
namespace {

// Turns raw bytes into text a terminal can show and measures it in display cells, with the help of
// sorted code point tables. Glyphs does the splitting and escaping; TerminalSafe, DisplayWidth and
// FitWidth all work from its list, so what they measure is what they show. SafeWidth and CutSafe
// decode text that is already escaped and escape nothing themselves. The rest picks between UTF-8
// and ASCII marks through one process-wide flag, which also decides the ellipsis FitWidth adds.
struct Range {
    char32_t first, last;
};

// Binary search over the half-open span [lo, hi): a table must stay sorted by code point and free
// of overlaps, or the search can step past the entry that matches. Both ends of a range belong to
// it.
bool In(const Range* ranges, size_t n, char32_t cp) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cp < ranges[mid].first)
            hi = mid;
        else if (cp > ranges[mid].last)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

// Characters that steer the terminal or the text's direction, or that the
// eye cannot see: a name holding one would not read as what it is.
constexpr Range kEscaped[] = {
    {0x00, 0x1f},     {0x7f, 0x9f},     {0xad, 0xad},     {0x061c, 0x061c}, {0x180e, 0x180e}, {0x200b, 0x200f},
    {0x2028, 0x202e}, {0x2060, 0x206f}, {0xfeff, 0xfeff}, {0xfff9, 0xfffb}, {0xfffe, 0xffff}, {0xe0000, 0xe007f},
};

// Marks that combine with the character before them: no cell of their own.
constexpr Range kCombining[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x05bf, 0x05bf}, {0x05c1, 0x05c2},   {0x05c4, 0x05c5},
    {0x05c7, 0x05c7}, {0x0610, 0x061a}, {0x064b, 0x065f}, {0x0670, 0x0670}, {0x06d6, 0x06dc},   {0x06df, 0x06e4},
    {0x06e7, 0x06e8}, {0x06ea, 0x06ed}, {0x0900, 0x0902}, {0x093c, 0x093c}, {0x0941, 0x0948},   {0x094d, 0x094d},
    {0x0e31, 0x0e31}, {0x0e34, 0x0e3a}, {0x0e47, 0x0e4e}, {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff},   {0x20d0, 0x20ff},
    {0x302a, 0x302d}, {0x3099, 0x309a}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xe0100, 0xe01ef},
};

// East Asian wide and full-width characters, and the emoji terminals draw
// in two cells.
constexpr Range kWide[] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},   {0x23f0, 0x23f0},
    {0x23f3, 0x23f3},   {0x25fd, 0x25fe},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267f, 0x267f},
    {0x2693, 0x2693},   {0x26a1, 0x26a1},   {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},
    {0x26ce, 0x26ce},   {0x26d4, 0x26d4},   {0x26ea, 0x26ea},   {0x26f2, 0x26f3},   {0x26f5, 0x26f5},
    {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},   {0x2728, 0x2728},
    {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27b0, 0x27b0},   {0x27bf, 0x27bf},   {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},
    {0x2e80, 0x303e},   {0x3041, 0x33ff},   {0x3400, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},
    {0xa960, 0xa97f},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe10, 0xfe19},   {0xfe30, 0xfe6f},
    {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x16fe0, 0x16fe4}, {0x17000, 0x18cff}, {0x1b000, 0x1b2ff},
    {0x1f004, 0x1f004}, {0x1f0cf, 0x1f0cf}, {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a}, {0x1f200, 0x1f251},
    {0x1f300, 0x1f64f}, {0x1f680, 0x1f6ff}, {0x1f900, 0x1f9ff}, {0x1fa70, 0x1faff}, {0x20000, 0x2fffd},
    {0x30000, 0x3fffd},
};

// The length comes from the array's type, so a table can gain rows without a count to keep in
// step.
template <size_t N>
bool In(const Range (&ranges)[N], char32_t cp) {
    return In(ranges, N, cp);
}

size_t CharWidth(char32_t cp) {
    // Combining marks go first because the tables overlap: U+3099 lies in the wide range 0x3041 to
    // 0x33ff too, and would count as two cells if the order were swapped.
    if (In(kCombining, cp)) return 0;
    return In(kWide, cp) ? 2 : 1;
}

}  // namespace

size_t DecodeUtf8(const std::string& s, size_t i, char32_t& cp) {
    // Which bytes form a character is the tools' one UTF-8 rule.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    // i must not be past the end of s, or the unsigned subtraction wraps to a huge length. On a
    // length of 0 cp is left as the caller set it.
    size_t len = tarntools::Utf8SequenceLength(p, s.size() - i);
    if (len == 0) return 0;
    // Indexed by sequence length, this keeps the payload bits of the first byte; each further byte
    // adds six. For E2 80 A6: 0xE2 & 0x0f is 2, then 0x80, then 0x2026.
    static const unsigned char kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    cp = p[0] & kLeadBits[len];
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3f);
    return len;
}

namespace {

// The bytes of raw[i, i + len) spelled as the tools spell a byte (\xFF):
// a terminal shows the same text as the JSON and the exposition.
Glyph ByteEscapes(const std::string& raw, size_t i, size_t len) {
    Glyph g{"", 0};
    for (size_t k = i; k < i + len; ++k) tarntools::AppendByteEscape(g.text, static_cast<unsigned char>(raw[k]));
    // The escapes are plain ASCII, so bytes and cells agree: one escaped byte takes 4 cells, a
    // three-byte character 12.
    g.width = g.text.size();
    return g;
}

}  // namespace

std::vector<Glyph> Glyphs(const std::string& raw) {
    std::vector<Glyph> out;
    tarntools::WalkUtf8(
        raw,
        [&](size_t i, size_t len) {
            // The walk has already found a whole character here, so the decoded length is not
            // needed. A combining mark joins the glyph before it and leaves that glyph's width
            // alone, which keeps a later cut from parting the two.
            char32_t cp = 0;
            DecodeUtf8(raw, i, cp);
            if (In(kEscaped, cp)) {
                out.push_back(ByteEscapes(raw, i, len));
            } else if (In(kCombining, cp)) {
                // With nothing before it to sit on, a mark would join the
                // column separator: shown by its bytes.
                if (out.empty())
                    out.push_back(ByteEscapes(raw, i, len));
                else
                    out.back().text.append(raw, i, len);
            } else {
                out.push_back({raw.substr(i, len), CharWidth(cp)});
            }
        },
        [&](size_t i) { out.push_back(ByteEscapes(raw, i, 1)); });
    return out;
}

size_t SafeWidth(const std::string& safe) {
    size_t w = 0;
    for (size_t i = 0; i < safe.size();) {
        char32_t cp = 0;
        size_t len = DecodeUtf8(safe, i, cp);
        // A byte that does not decode counts as one cell and one step, so the loop still moves on.
        // CutSafe counts the same way, and the two must agree for a cut text to measure as
        // expected.
        w += len == 0 ? 1 : CharWidth(cp);
        i += len == 0 ? 1 : len;
    }
    return w;
}

std::string CutSafe(const std::string& safe, size_t width) {
    size_t w = 0, i = 0;
    while (i < safe.size()) {
        char32_t cp = 0;
        size_t len = DecodeUtf8(safe, i, cp);
        size_t cw = len == 0 ? 1 : CharWidth(cp);
        // A wide character that would straddle the edge is left out, so the result can be one cell
        // short: two wide characters cut to 3 cells give 2. Combining marks add 0 and still follow
        // the last character that fits.
        if (w + cw > width) break;
        w += cw;
        i += len == 0 ? 1 : len;
    }
    return safe.substr(0, i);
}

std::string TerminalSafe(const std::string& raw) {
    std::string out;
    for (const Glyph& g : Glyphs(raw)) out += g.text;
    return out;
}

size_t DisplayWidth(const std::string& raw) {
    size_t w = 0;
    for (const Glyph& g : Glyphs(raw)) w += g.width;
    return w;
}

std::string FitWidth(const std::string& raw, size_t width) {
    std::vector<Glyph> glyphs = Glyphs(raw);
    size_t total = 0;
    for (const Glyph& g : glyphs) total += g.width;
    std::string out;
    if (total <= width) {
        for (const Glyph& g : glyphs) out += g.text;
        return out;
    }
    // Without this return, width - 1 below would wrap around and let every glyph through.
    if (width == 0) return out;
    size_t used = 0;
    for (const Glyph& g : glyphs) {
        // One cell is held back for the ellipsis, which is one cell wide in both sets of marks.
        // "abcdef" in 4 cells gives "abc" and the mark. An escape is a single glyph, so it is kept
        // whole or dropped whole.
        if (used + g.width > width - 1) break;
        out += g.text;
        used += g.width;
    }
    return out + MarkText(Mark::Ellipsis);
}

namespace {
bool gUtf8Marks = true;
}  // namespace

const char* MarkText(Mark mark) {
    struct Pair {
        const char* utf8;
        const char* ascii;
    };
    // Indexed by the value of Mark: the rows must stay in the order of the enum, and a new mark
    // needs its row at the same place.
    static const Pair kMarks[] = {
        {"\u2026", "~"},
        {"\u2013", "-"},
        {"\u25bc", "v"},
        {"\u25b2", "^"},
        {"\u2190", "<-"},
        {"\u2192", "->"},
        {"\u2191 \u2193", "Up Down"},
    };
    const Pair& p = kMarks[static_cast<size_t>(mark)];
    return gUtf8Marks ? p.utf8 : p.ascii;
}

void UseUtf8Marks(bool utf8) { gUtf8Marks = utf8; }

bool Utf8Marks() { return gUtf8Marks; }

void UseLocaleMarks() {
    const char* name = nullptr;
    // The first variable that is set and not empty wins, in the order the C library itself uses
    // for LC_CTYPE. If none is, name ends as LANG's value, null or empty, and the fallback below
    // finds no UTF-8 in it.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = getenv(var);
        if (name != nullptr && *name != '\0') break;
    }
    bool utf8 = false;
    if (setlocale(LC_CTYPE, "") != nullptr) {
        // The character set has to be read before the locale goes back to "C", since nl_langinfo
        // answers for the current one. Going back keeps the character functions of the rest of the
        // program independent of the environment.
        const char* set = nl_langinfo(CODESET);
        utf8 = set != nullptr && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "UTF8") == 0);
        setlocale(LC_CTYPE, "C");
    } else if (name != nullptr) {
        // A locale that is not installed still says what the terminal takes.
        utf8 = strcasestr(name, "UTF-8") != nullptr || strcasestr(name, "UTF8") != nullptr;
    }
    gUtf8Marks = utf8;
}

}  // namespace luntop
