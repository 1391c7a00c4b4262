// SPDX-License-Identifier: Apache-2.0
// Names and UUIDs are the tree's bytes, unchecked. Whatever the tools emit
// as text (JSON, Prometheus labels) must be UTF-8, so a name that is not is
// made valid by one rule, the same in every tool.
#ifndef TARNTOOLS_UTF8_H
#define TARNTOOLS_UTF8_H

#include <string>

namespace tarntools {

// Valid UTF-8 stays as it is. Each byte that is not part of a valid UTF-8
// sequence (a stray continuation byte, a truncated or overlong sequence, a
// surrogate, a code point above U+10FFFF, 0xF5..0xFF) becomes the four
// characters \xHH (two upper-case hex digits). So that no two names become
// one, a backslash that is followed by 'x' becomes \x5C as well; "\xHH" in a
// result therefore always stands for one byte of the original name.
std::string ValidUtf8(const std::string& bytes);

// ValidUtf8, and then each control character (C0 but the line feed, and
// DEL) as \xHH too: text that can be shown anywhere, a terminal included,
// without driving it.
std::string PrintableUtf8(const std::string& bytes);

// The rule's spelling of one byte: \xHH, upper-case hex digits.
void AppendByteEscape(std::string& out, unsigned char byte);

// Whether s[0..n) starts with a backslash that the rule spells \x5C (one
// that is followed by 'x').
inline bool EscapedBackslash(const unsigned char* s, size_t n) { return n >= 2 && s[0] == '\\' && s[1] == 'x'; }

// Length of the valid UTF-8 sequence at s[0..n), or 0 if none starts there.
size_t Utf8SequenceLength(const unsigned char* s, size_t n);

// The walk that every text rule of the tools shares: `onChar(i, len)` for
// each valid UTF-8 sequence at bytes[i, i + len), `onByte(i)` for each byte
// that the rule spells \xHH instead (not part of a valid sequence, or a
// backslash before 'x').
template <typename OnChar, typename OnByte>
void WalkUtf8(const std::string& bytes, OnChar onChar, OnByte onByte) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        size_t len = Utf8SequenceLength(s + i, n - i);
        if (len == 0 || EscapedBackslash(s + i, n - i)) {
            onByte(i);
            ++i;
            continue;
        }
        onChar(i, len);
        i += len;
    }
}

}  // namespace tarntools

#endif
