// SPDX-License-Identifier: Apache-2.0
// A LUN's text log, info_log, read to its end and handed line by line to
// the grammar.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/Log.h"
#include "internal/Layout.h"
#include "internal/Owned.h"
#include "stats/InfoLogGrammar.h"
#include "stats/LunStats.h"
#include "tarniscsitop.h"

namespace tarn {
namespace {

// The first size holds a typical log whole, so that one read fetches it
// and a second finds the end.
constexpr std::size_t kFirstTextSize = 4096;

}  // namespace

TextBuffer::~TextBuffer() { std::free(data_); }

bool TextBuffer::Grow() {
    const std::size_t size = capacity_ == 0 ? kFirstTextSize : capacity_ * 2;
    if (size < capacity_) return false;
    void* grown = std::realloc(data_, size);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = size;
    return true;
}

// Lines are scanned as soon as their newline has been read. Reading ends
// at the end of the file, at a read error and when memory for a longer
// line runs out; the lines read until then count, the last one also
// without its newline unless memory ran out in it.
int ParseInfoLog(const ReadPlace& place, const char* lunDir, infolog::Sink& sink, TextBuffer& text, ReadFailure* why) {
    text.path.assign(lunDir).append("/").append(layout::kInfoLogFile);
    // Closed on every way out, also when a store throws.
    OwnedFd fd(OpenFile(place, text.path.c_str()), [&place, lunDir] {
        TARN_LOG_AT(place, kStatsModule, "Close LUN info of \"%s\" fail, err=%m.", lunDir);
    });
    if (!fd.valid()) {
        *why = {Cause::Open, errno};
        TARN_LOG_AT(place, kStatsModule, "Open LUN info of \"%s\" fail, err=%m.", lunDir);
        return 0;
    }

    // The lines in [from, to), each ended by its newline but perhaps the last.
    auto scan = [&](const char* from, const char* to) {
        std::string_view failed;
        if (infolog::ScanLog(from, static_cast<std::size_t>(to - from), sink, &failed)) return true;
        const std::string value(failed);
        *why = {Cause::Parse, 0};
        TARN_LOG_AT(place, kStatsModule, "Parse queue (%s) fail.", value.c_str());
        return false;
    };
    std::size_t held = 0;   // bytes of the file in the buffer
    std::size_t start = 0;  // where the first line not yet scanned begins
    for (;;) {
        if (held == text.capacity()) {
            if (start > 0) {
                std::memmove(text.data(), text.data() + start, held - start);
                held -= start;
                start = 0;
            }
            if (held == text.capacity() && !text.Grow()) return 1;
        }
        const ssize_t n = read(fd.get(), text.data() + held, text.capacity() - held);
        if (n <= 0) break;
        const char* fresh = text.data() + held;
        held += static_cast<std::size_t>(n);
        // The complete lines so far; the rest waits for its newline.
        const char* last = static_cast<const char*>(memrchr(fresh, '\n', static_cast<std::size_t>(n)));
        if (last == nullptr) continue;
        if (!scan(text.data() + start, last + 1)) return 0;
        start = static_cast<std::size_t>(last + 1 - text.data());
    }
    if (start < held && !scan(text.data() + start, text.data() + held)) return 0;
    return 1;
}

}  // namespace tarn
