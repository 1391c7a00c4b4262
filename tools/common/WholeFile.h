// SPDX-License-Identifier: Apache-2.0
// A file read to its end and a buffer written whole: the one place where
// the tools retry a read or a write that a signal cut short, go on after a
// short count, and bound what a read may take, so that a file that is not
// what it should be (a device, a log that never ends) cannot take the
// memory of the process.
#ifndef TARNTOOLS_WHOLEFILE_H
#define TARNTOOLS_WHOLEFILE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarntools {

// Reads `fd` to its end into `out`, at most `limit` bytes. The size a file
// reports is no guide (configfs says 4096 or 0 of every attribute), so the
// end is where a read returns nothing. 0, or the errno value of the read
// that failed; EFBIG when there are more than `limit` bytes, found after
// reading at most one byte more. `out` is replaced on success, left alone
// on failure.
[[nodiscard]] int ReadToEnd(int fd, std::size_t limit, std::string& out);

// Why ReadRegularFile read nothing.
struct FileReadError {
    // Kind: the path is not a regular file, or fstat(2) failed on it.
    enum class Step { Open, Kind, Read };
    Step step = Step::Open;
    // errno's value at that step; EISDIR for a directory, 0 for any other
    // kind of file; EFBIG for a file over the limit.
    int error = 0;

    // strerror(error), or "not a regular file".
    std::string Reason() const;
};

// Opens the regular file at `path` and reads it as ReadToEnd does. The
// open does not block and the kind is checked on the descriptor: a FIFO
// in the file's place would otherwise hold the caller in open(2) until a
// writer came, and a device could be read without end.
[[nodiscard]] std::optional<FileReadError> ReadRegularFile(const std::string& path, std::size_t limit,
                                                           std::string& out);

// Writes all of `data` to `fd`. 0, or the errno value of the write that
// failed (EIO for one that took nothing).
[[nodiscard]] int WriteAll(int fd, std::string_view data);

}  // namespace tarntools

#endif
