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

enum class LineResult {
    Done,         // go on with the next line
    SplitFailed,  // a queue value did not split: the log is not read further
};

// Scans one line (its bytes up to and including the newline, if any; a NUL
// byte ends the text). On SplitFailed, *failedQueue is the queue value.
LineResult ScanLine(const char* line, std::size_t length, Sink& sink,
                    std::string_view* failedQueue);

// ScanLine for a line known to hold no NUL byte.
LineResult ScanNulFreeLine(const char* line, std::size_t length, Sink& sink,
                           std::string_view* failedQueue);

// Scans the lines of a text known to hold no NUL byte, as ScanLine would
// one after the other, in one pass. Returns false on a failed split.
bool ScanNulFreeLines(const char* data, std::size_t size, Sink& sink, std::string_view* failedQueue);

// Scans a whole log held in memory, line by line, as the file reader does.
// Returns false on a failed split (then *failedQueue is the value).
bool ScanLog(const char* data, std::size_t size, Sink& sink, std::string_view* failedQueue);

}  // namespace tarn::infolog

#endif
