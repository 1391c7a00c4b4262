// SPDX-License-Identifier: Apache-2.0
// The grammar of a LUN's info_log text, over a buffer: no file I/O here, so
// the tests and fuzzers drive it directly and the file reader stays thin.
#ifndef TARNISCSITOP_SRC_STATS_INFOLOGGRAMMAR_H
#define TARNISCSITOP_SRC_STATS_INFOLOGGRAMMAR_H

#include <cstddef>
#include <string_view>

namespace tarn::infolog {

// Keys and values are held in 512-byte buffers: at most 511 characters.
constexpr std::size_t kFieldBufferSize = 512;
// Each queue part is held in a 52-byte buffer: at most 51 characters.
constexpr std::size_t kQueuePartBufferSize = 52;

// Receives the members in the order the log writes them; a later store of
// the same member replaces the earlier one.
class Sink {
public:
    virtual void Store(std::string_view member, std::string_view value) = 0;

protected:
    ~Sink() = default;
};

// Scans the lines of a log held in memory, each up to and including its
// newline, the last one also without; a NUL byte ends the text of its
// line. The file reader hands each run of complete lines here as it reads
// them. Returns false when a queue value does not split: the log is not
// read further, and *failedQueue is the value.
[[nodiscard]] bool ScanLog(const char* data, std::size_t size, Sink& sink, std::string_view* failedQueue);

}  // namespace tarn::infolog

#endif
