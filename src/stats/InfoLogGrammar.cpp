#include "stats/InfoLogGrammar.h"

#include <algorithm>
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
bool SplitQueue(std::string_view value, std::string_view parts[3]) {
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

}  // namespace

LineResult ScanLine(const char* line, std::size_t length, Sink& sink,
                    std::string_view* failedQueue) {
    const char* nul = static_cast<const char*>(std::memchr(line, '\0', length));
    return ScanNulFreeLine(line, nul != nullptr ? static_cast<std::size_t>(nul - line) : length, sink, failedQueue);
}

LineResult ScanNulFreeLine(const char* line, std::size_t length, Sink& sink,
                           std::string_view* failedQueue) {
    const char* const end = line + length;
    const char* p = line;
    bool firstPair = true;
    for (;;) {
        while (p < end && IsSpace(*p)) ++p;
        const char* const key = p;
        // A key of kMaxField characters must be followed by its ':'.
        const char* const keyLimit = p + std::min(kMaxField, static_cast<std::size_t>(end - p));
        while (p < keyLimit && *p != ':' && *p != '\n') ++p;
        if (p == key || p == end || *p != ':') return LineResult::Done;
        const std::string_view keyText(key, static_cast<std::size_t>(p - key));
        ++p;
        while (p < end && IsSpace(*p)) ++p;
        const char* const value = p;
        const char* const valueLimit = p + std::min(kMaxField, static_cast<std::size_t>(end - p));
        while (p < valueLimit && !IsSpace(*p)) ++p;
        // No value, the text ends before the separator, or the value is
        // longer than kMaxField.
        if (p == value || p == end || !IsSpace(*p)) return LineResult::Done;
        const std::string_view valueText(value, static_cast<std::size_t>(p - value));
        const char separator = *p++;

        if (firstPair && separator == '\n') {
            sink.Store(keyText, valueText);
            return LineResult::Done;
        }
        firstPair = false;
        if (HasPrefix(keyText, "Queued/")) {
            std::string_view parts[3];
            if (!SplitQueue(valueText, parts)) {
                *failedQueue = valueText;
                return LineResult::SplitFailed;
            }
            sink.Store("Queue", valueText);
            sink.Store("QueueQUE", parts[0]);
            sink.Store("QueueEXE", parts[1]);
            sink.Store("QueueWBK", parts[2]);
            return LineResult::Done;
        }
        if (HasPrefix(keyText, "TCM EPIO File") || HasPrefix(keyText, "File") ||
            HasPrefix(keyText, "UDEV PATH")) {
            sink.Store("Path", valueText);
            return LineResult::Done;
        }
    }
}

bool ScanLog(const char* data, std::size_t size, Sink& sink, std::string_view* failedQueue) {
    const char* p = data;
    const char* const end = data + size;
    const bool nulFree = std::memchr(data, '\0', size) == nullptr;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = nl != nullptr ? nl + 1 : end;
        const std::size_t length = static_cast<std::size_t>(lineEnd - p);
        if ((nulFree ? ScanNulFreeLine(p, length, sink, failedQueue) : ScanLine(p, length, sink, failedQueue)) ==
            LineResult::SplitFailed)
            return false;
        p = lineEnd;
    }
    return true;
}

}  // namespace tarn::infolog
