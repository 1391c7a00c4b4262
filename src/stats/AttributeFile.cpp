// SPDX-License-Identifier: Apache-2.0
// The attribute files of a LUN (skip flag, name, UUID): small texts read
// with one read into the caller's zero-filled buffer.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/Log.h"
#include "internal/Owned.h"
#include "stats/LunStats.h"
#include "tarniscsitop.h"

namespace tarn {

int ReadAttributeFile(const ReadPlace& place, const char* path, char* buf, int size, ReadFailure* why) {
    if (size < 0) {
        errno = EINVAL;
        *why = {Cause::Read, EINVAL};
        TARN_LOG_AT(place, kStatsModule, "Read file \"%s\" fail, err=%m.", path);
        return 0;
    }
    OwnedFd fd(OpenFile(place, path),
               [&place, path] { TARN_LOG_AT(place, kStatsModule, "Close file \"%s\" fail, err=%m.", path); });
    if (!fd.valid()) {
        *why = {Cause::Open, errno};
        TARN_LOG_AT(place, kStatsModule, "Open file \"%s\" fail, err=%m.", path);
        return 0;
    }
    int result = 0;
    const ssize_t n = read(fd.get(), buf, static_cast<std::size_t>(size));
    if (n < 0) {
        *why = {Cause::Read, errno};
        TARN_LOG_AT(place, kStatsModule, "Read file \"%s\" fail, err=%m.", path);
    } else if (n == size) {
        // One read cannot tell a file of exactly size bytes from a longer one.
        *why = {Cause::TooBig, 0};
        TARN_LOG_AT(place, kStatsModule, "File \"%s\" is too big to read.", path);
    } else {
        char* const end = buf + n;
        for (char* nl = buf;
             (nl = static_cast<char*>(std::memchr(nl, '\n', static_cast<std::size_t>(end - nl)))) != nullptr;)
            *nl++ = '\0';
        result = 1;
    }
    return result;
}

}  // namespace tarn
