// SPDX-License-Identifier: Apache-2.0
// The binary statistics report that target core version 4 serves for each
// LUN: the 448-byte record itself, read straight into the caller's.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Log.h"
#include "internal/Layout.h"
#include "internal/Owned.h"
#include "stats/LunStats.h"

namespace tarn {

int ReadIostatReport(const ReadPlace& place, const char* lunDir, _tag_io_stat_report_t* report, ReadFailure* why) {
    char path[512];
    const std::size_t dirLength = std::strlen(lunDir);
    // A cut path would name a different file: refuse it instead of opening it.
    if (dirLength + 1 + layout::kIostatFile.size() >= sizeof path) {
        errno = ENAMETOOLONG;
        *why = {Cause::PathTooLong, ENAMETOOLONG};
        TARN_LOG_AT(place, kStatsModule, "Open LUN info of \"%s\" fail, err=%m.", lunDir);
        return 0;
    }
    char* end = std::copy_n(lunDir, dirLength, path);
    *end++ = '/';
    end = std::copy_n(layout::kIostatFile.data(), layout::kIostatFile.size(), end);
    *end = '\0';
    OwnedFd fd(OpenFile(place, path), [&place, lunDir] {
        TARN_LOG_AT(place, kStatsModule, "Close file \"%s/statistics/scsi_lu/iostat\" fail, err=%m.", lunDir);
    });
    if (!fd.valid()) {
        *why = {Cause::Open, errno};
        TARN_LOG_AT(place, kStatsModule, "Open LUN info of \"%s\" fail, err=%m.", lunDir);
        return 0;
    }
    int result = 1;
    // The target core serves the whole record in one read.
    const ssize_t n = read(fd.get(), report, sizeof *report);
    if (n != static_cast<ssize_t>(sizeof *report)) {
        *why = n < 0 ? ReadFailure{Cause::Read, errno} : ReadFailure{Cause::Short, 0};
        TARN_LOG_AT(place, kStatsModule, "Read file \"%s\" fail, err=%m.", lunDir);
        result = 0;
    }
    return result;
}

}  // namespace tarn
