// SPDX-License-Identifier: Apache-2.0
#include "stats/InfoLogGrammar.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarn::infolog {
namespace {

constexpr std::size_t kMaxField = kFieldBufferSize - 1;
constexpr std::size_t kMaxPart = kQueuePartBufferSize - 1;

// The C locale's white space: the class that the log's writer pads with.
struct SpaceTable {
    bool is[256] = {};
    constexpr SpaceTable() {
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) is[c] = true;
    }
};
constexpr SpaceTable kSpace;
inline bool IsSpace(char c) { return kSpace.is[static_cast<unsigned char>(c)]; }

// Eight bytes at a time: the scans below skip whole words that hold no
// byte they stop at, and look at single bytes only in the word that does.
// The tests may say yes for a word without such a byte (the byte loop then
// finds nothing in it), never no for one with it.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
inline std::uint64_t Word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
// The masks below flag a byte's high bit. A borrow can flag a byte above a
// true zero byte, never below the first one, so the lowest flag is exact:
// in memory order that is the first byte that matches.
inline std::uint64_t ZeroBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }
inline std::uint64_t BytesOf(std::uint64_t w, unsigned char c) { return ZeroBytes(w ^ (kOnes * c)); }
// Bytes b with m < b < n (m < n <= 128); no borrow or carry crosses bytes.
inline std::uint64_t BytesBetween(std::uint64_t w, std::uint64_t m, std::uint64_t n) {
    const std::uint64_t low = w & (kOnes * 127);
    return (kOnes * (127 + n) - low) & ~w & (low + kOnes * (127 - m)) & kHighs;
}
// ' ' and '\t'..'\r', the class of IsSpace.
inline std::uint64_t SpaceBytes(std::uint64_t w) { return BytesOf(w, ' ') | BytesBetween(w, '\t' - 1, '\r' + 1); }
// How many bytes come before the first flagged one (mask not 0). Only a
// little-endian load puts the first byte lowest; elsewhere the byte loops
// that follow every word loop find it.
inline std::size_t BytesBeforeFlag(std::uint64_t mask) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<std::size_t>(__builtin_ctzll(mask)) / 8;
#else
    static_cast<void>(mask);
    return 0;
#endif
}

inline bool HasPrefix(std::string_view key, std::string_view prefix) {
    return key.size() >= prefix.size() && std::memcmp(key.data(), prefix.data(), prefix.size()) == 0;
}

// One part of a queue value: a run of 1..kMaxPart characters other than '/'.
// Returns the end of the part, or null when the part is empty or too long.
const char* QueuePart(const char* p, const char* end) {
    const char* start = p;
    while (p < end && *p != '/') {
        if (static_cast<std::size_t>(p - start) == kMaxPart) return nullptr;
        ++p;
    }
    return p == start ? nullptr : p;
}

// Splits "a/b/c[/...]" into its first three parts.
[[nodiscard]] bool SplitQueue(std::string_view value, std::string_view parts[3]) {
    const char* p = value.data();
    const char* end = p + value.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end) return false;  // p sits on the '/' after the previous part
            ++p;
        }
        const char* partEnd = QueuePart(p, end);
        if (partEnd == nullptr) return false;
        parts[i] = std::string_view(p, static_cast<std::size_t>(partEnd - p));
        p = partEnd;
    }
    return true;
}

// Where the line that holds p ends: after its newline, or at the text's end.
const char* NextLine(const char* p, const char* end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    return nl != nullptr ? nl + 1 : end;
}

// Scans the line that begins at `line` in a text without NUL bytes that
// ends at `end`; the line ends at its first newline. Every step stops at
// that newline, so the scan never reads into the next line, and where it
// ends on the newline it knows where the next line begins without
// searching for it. Returns the next line's beginning (`end` after the
// last line), or null when a queue value does not split.
const char* ScanOneLine(const char* line, const char* end, Sink& sink, std::string_view* failedQueue) {
    const char* p = line;
    bool firstPair = true;
    for (;;) {
        while (p < end && IsSpace(*p) && *p != '\n') ++p;
        const char* const key = p;
        // A key of kMaxField characters must be followed by its ':'.
        const char* const keyLimit = p + std::min(kMaxField, static_cast<std::size_t>(end - p));
        while (keyLimit - p >= 8) {
            const std::uint64_t w = Word(p);
            const std::uint64_t stops = BytesOf(w, ':') | BytesOf(w, '\n');
            if (stops != 0) {
                p += BytesBeforeFlag(stops);
                break;
            }
            p += 8;
        }
        while (p < keyLimit && *p != ':' && *p != '\n') ++p;
        if (p == key || p == end || *p != ':') return NextLine(p, end);
        const std::string_view keyText(key, static_cast<std::size_t>(p - key));
        ++p;
        while (p < end && IsSpace(*p) && *p != '\n') ++p;
        const char* const value = p;
        const char* const valueLimit = p + std::min(kMaxField, static_cast<std::size_t>(end - p));
        while (valueLimit - p >= 8) {
            const std::uint64_t spaces = SpaceBytes(Word(p));
            if (spaces != 0) {
                p += BytesBeforeFlag(spaces);
                break;
            }
            p += 8;
        }
        while (p < valueLimit && !IsSpace(*p)) ++p;
        // No value, the text ends before the separator, or the value is
        // longer than kMaxField.
        if (p == value || p == end || !IsSpace(*p)) return NextLine(p, end);
        const std::string_view valueText(value, static_cast<std::size_t>(p - value));
        const char separator = *p++;
        const bool lineDone = separator == '\n';

        if (firstPair && lineDone) {
            sink.Store(keyText, valueText);
            return p;
        }
        firstPair = false;
        if (HasPrefix(keyText, "Queued/")) {
            std::string_view parts[3];
            if (!SplitQueue(valueText, parts)) {
                *failedQueue = valueText;
                return nullptr;
            }
            sink.Store("Queue", valueText);
            sink.Store("QueueQUE", parts[0]);
            sink.Store("QueueEXE", parts[1]);
            sink.Store("QueueWBK", parts[2]);
            return lineDone ? p : NextLine(p, end);
        }
        if (HasPrefix(keyText, "TCM EPIO File") || HasPrefix(keyText, "File") || HasPrefix(keyText, "UDEV PATH")) {
            sink.Store("Path", valueText);
            return lineDone ? p : NextLine(p, end);
        }
        if (lineDone) return p;
    }
}

// The lines of a text without NUL bytes, in one pass. False on a failed split.
[[nodiscard]] bool ScanNulFreeLines(const char* data, const char* end, Sink& sink, std::string_view* failedQueue) {
    for (const char* p = data; p < end;) {
        p = ScanOneLine(p, end, sink, failedQueue);
        if (p == nullptr) return false;
    }
    return true;
}

}  // namespace

bool ScanLog(const char* data, std::size_t size, Sink& sink, std::string_view* failedQueue) {
    const char* const end = data + size;
    if (std::memchr(data, '\0', size) == nullptr) return ScanNulFreeLines(data, end, sink, failedQueue);
    for (const char* p = data; p < end;) {
        const char* const lineEnd = NextLine(p, end);
        // The line's text stops at its first NUL byte.
        const char* const nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(lineEnd - p)));
        if (!ScanNulFreeLines(p, nul != nullptr ? nul : lineEnd, sink, failedQueue)) return false;
        p = lineEnd;
    }
    return true;
}

}  // namespace tarn::infolog
