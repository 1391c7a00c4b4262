// SPDX-License-Identifier: Apache-2.0
#include "ScanReference.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace scanref {
namespace {

// The reading's own buffer sizes, as the log's grammar states them: keys
// and values of at most 511 characters, queue parts of at most 51.
constexpr std::size_t kFieldBufferSize = 512;
constexpr std::size_t kQueuePartBufferSize = 52;

// A width in each conversion keeps the buffers safe but does not by itself
// refuse long text: "%511s%c" takes the 512th character of a long value as
// the separator, and "%51[^/]" at the end of the split takes the first 51
// characters of a long third part. The checks after each scan refuse both.
std::string PairFormat() {
    char fmt[64];
    std::snprintf(fmt, sizeof fmt, " %%%zu[^:\n]: %%%zus%%c%%n", kFieldBufferSize - 1, kFieldBufferSize - 1);
    return fmt;
}

std::string SplitFormat() {
    const std::size_t w = kQueuePartBufferSize - 1;
    char fmt[64];
    std::snprintf(fmt, sizeof fmt, "%%%zu[^/]/%%%zu[^/]/%%%zu[^/]%%n", w, w, w);
    return fmt;
}

// false when the line's queue value does not split.
bool ScanLine(const std::string& line, Outcome& out) {
    static const std::string pairFormat = PairFormat();
    static const std::string splitFormat = SplitFormat();
    const char* text = line.c_str();  // a NUL inside the line ends the text here
    char key[kFieldBufferSize] = {};
    char value[kFieldBufferSize] = {};
    std::size_t pos = 0;
    for (;;) {
        char separator = 0;
        int consumed = 0;
        const int got = std::sscanf(text + pos, pairFormat.c_str(), key, value, &separator, &consumed);
        if (got != 3 || !std::isspace(static_cast<unsigned char>(separator))) return true;
        if (pos == 0 && separator == '\n') {
            out.members[key] = value;
            return true;
        }
        if (std::strncmp(key, "Queued/", 7) == 0) {
            char part[3][kQueuePartBufferSize];
            int used = 0;
            const int parts = std::sscanf(value, splitFormat.c_str(), part[0], part[1], part[2], &used);
            if (parts != 3 || (value[used] != '\0' && value[used] != '/')) {
                out.failedQueue = value;
                return false;
            }
            out.members["Queue"] = value;
            out.members["QueueQUE"] = part[0];
            out.members["QueueEXE"] = part[1];
            out.members["QueueWBK"] = part[2];
            return true;
        }
        if (std::strncmp(key, "TCM EPIO File", 13) == 0 || std::strncmp(key, "File", 4) == 0 ||
            std::strncmp(key, "UDEV PATH", 9) == 0) {
            out.members["Path"] = value;
            return true;
        }
        pos += static_cast<std::size_t>(consumed);
    }
}

}  // namespace

Outcome ParseWithSscanf(const std::string& fileBytes) {
    Outcome out;
    std::size_t start = 0;
    while (start < fileBytes.size()) {
        std::size_t nl = fileBytes.find('\n', start);
        std::size_t end = nl == std::string::npos ? fileBytes.size() : nl + 1;
        if (!ScanLine(fileBytes.substr(start, end - start), out)) {
            out.ok = false;
            return out;
        }
        start = end;
    }
    return out;
}

}  // namespace scanref
