// SPDX-License-Identifier: Apache-2.0
#include "Utf8.h"

namespace tarntools {

// Classifies the bytes at the front of a buffer by their lead byte and builds two text rules on
// that. ValidUtf8 and PrintableUtf8 both run WalkUtf8, which asks the classifier at each position
// and hands back a whole sequence to copy or one byte to escape.
size_t Utf8SequenceLength(const unsigned char* s, size_t n) {
    if (n == 0) return 0;
    unsigned char c = s[0];
    if (c < 0x80) return 1;
    size_t len = 0;
    // Bounds of the second byte exclude overlong forms, surrogates and
    // code points above U+10FFFF (RFC 3629's table).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // E0 80 80 would spell U+0000 in three bytes; from A0 on, the result is at least U+0800.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so s[1] is not read past a truncated sequence.
    if (n < len || s[1] < lo || s[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return len;
}

void AppendByteEscape(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    // 0xE9 gives kHex[14] and kHex[9], hence \xE9.
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

std::string ValidUtf8(const std::string& bytes) {
    std::string out;
    // Only a starting size: each escaped byte grows to four characters.
    out.reserve(bytes.size());
    WalkUtf8(
        bytes, [&](size_t i, size_t len) { out.append(bytes, i, len); },
        [&](size_t i) { AppendByteEscape(out, static_cast<unsigned char>(bytes[i])); });
    return out;
}

std::string PrintableUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    WalkUtf8(
        bytes,
        [&](size_t i, size_t len) {
            auto u = static_cast<unsigned char>(bytes[i]);
            // Controls are one byte long: C0 but the line feed, and DEL.
            if (len == 1 && ((u < 0x20 && u != '\n') || u == 0x7F))
                AppendByteEscape(out, u);
            else
                out.append(bytes, i, len);
        },
        [&](size_t i) { AppendByteEscape(out, static_cast<unsigned char>(bytes[i])); });
    return out;
}

}  // namespace tarntools
