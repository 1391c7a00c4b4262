// SPDX-License-Identifier: Apache-2.0
#include "WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/Owned.h"

namespace tarntools {

// Moves whole buffers through descriptors with read and write loops that retry on EINTR and return
// errno values. ReadRegularFile opens a path, checks its kind on the open descriptor and only then
// hands it to ReadToEnd, tagging a failure with the step it came from.
int ReadToEnd(int fd, std::size_t limit, std::string& out) {
    std::string data;
    char buf[8192];
    for (;;) {
        // One byte more than the room left: a read that gets it shows that
        // the file does not fit, and nothing beyond it is taken.
        const std::size_t room = limit - data.size();
        // With a limit of 10000, a full first read of 8192 leaves room for 1808, so the next asks
        // for 1809.
        const std::size_t want = room < sizeof buf ? room + 1 : sizeof buf;
        const ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        // Checked before the append, so data never exceeds the limit and the subtraction above
        // cannot wrap.
        if (static_cast<std::size_t>(n) > room) return EFBIG;
        data.append(buf, static_cast<std::size_t>(n));
    }
    out = std::move(data);
    return 0;
}

std::string FileReadError::Reason() const {
    if (step == Step::Kind && error == 0) return "not a regular file";
    return std::strerror(error);
}

std::optional<FileReadError> ReadRegularFile(const std::string& path, std::size_t limit, std::string& out) {
    const tarn::OwnedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return FileReadError{FileReadError::Step::Open, errno};
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return FileReadError{FileReadError::Step::Kind, errno};
    // A read-only open of a directory succeeds, so directories are caught here.
    if (S_ISDIR(st.st_mode)) return FileReadError{FileReadError::Step::Kind, EISDIR};
    if (!S_ISREG(st.st_mode)) return FileReadError{FileReadError::Step::Kind, 0};
    if (const int err = ReadToEnd(fd.get(), limit, out); err != 0) return FileReadError{FileReadError::Step::Read, err};
    return std::nullopt;
}

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this, a write that takes nothing would repeat forever.
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace tarntools
