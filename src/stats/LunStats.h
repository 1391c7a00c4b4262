// SPDX-License-Identifier: Apache-2.0
// What the reports use of the statistics sources: the readers behind the
// exported entry points, with the error of a failure carried up to the
// caller and the text log's storage kept across LUNs.
#ifndef TARNISCSITOP_SRC_STATS_LUNSTATS_H
#define TARNISCSITOP_SRC_STATS_LUNSTATS_H

#include <cstddef>
#include <string>

#include "stats/InfoLogGrammar.h"
#include "stats/ReadPlace.h"
#include "tarniscsitop.h"

namespace tarn {

// Storage for reading text logs: the bytes of the file being read and its
// path. One serves all LUNs of a call, so it is allocated once, not per LUN.
class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    char* data() { return data_; }
    std::size_t capacity() const { return capacity_; }
    // Doubles the room, keeping the bytes; false when memory runs out.
    [[nodiscard]] bool Grow();

    std::string path;

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// In all of the readers below, a failure fills *why: the errno of the
// system call that failed, or 0 when none did (a short read, a queue value
// that does not split). Each logs its own failure where the place logs.

// ReadInfo: one read of a small text file, newlines turned into zero bytes.
[[nodiscard]] int ReadAttributeFile(const ReadPlace& place, const char* path, char* buf, int size, ReadFailure* why);

// The version-4 source: lunDir's statistics/scsi_lu/iostat into *report.
[[nodiscard]] int ReadIostatReport(const ReadPlace& place, const char* lunDir, _tag_io_stat_report_t* report,
                                   ReadFailure* why);

// The text source: lunDir's info_log through the grammar into sink. 0 when
// the log cannot be opened or a queue value does not split.
[[nodiscard]] int ParseInfoLog(const ReadPlace& place, const char* lunDir, infolog::Sink& sink, TextBuffer& text,
                               ReadFailure* why);

// GetLunIostatInfo: the source that the target core's version selects.
// *file is the file that failed, relative to lunDir.
[[nodiscard]] int ReadLunStats(const ReadPlace& place, const char* lunDir, _tag_io_stat_report_t* report,
                               TextBuffer& text, ReadFailure* why, const char** file = nullptr);

// The host's place: /config by absolute path, lines to the system log,
// the version from the maker's library.
const ReadPlace& HostPlace();

}  // namespace tarn

#endif
