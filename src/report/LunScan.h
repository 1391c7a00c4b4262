// SPDX-License-Identifier: Apache-2.0
// The scan of one backstore directory that both reports share: which
// entries are LUNs, which LUNs are monitored, what is read of each, the
// directory's lifetime and every line logged on the way. The reports differ
// only in where the reads go and what they make of them, and in the module
// name their lines carry.
#ifndef TARNISCSITOP_SRC_REPORT_LUNSCAN_H
#define TARNISCSITOP_SRC_REPORT_LUNSCAN_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/Log.h"
#include "internal/Layout.h"
#include "internal/Owned.h"
#include "stats/LunStats.h"
#include "stats/ReadPlace.h"
#include "tarniscsitop.h"

namespace tarn {

// Where the reads of one LUN go; the report hands them out before each LUN
// (Begin, with the LUN directory's name), cleared as it needs them.
struct LunTargets {
    _tag_io_stat_report_t* report;
    char* name;
    int nameSize;
    char* uuid;
    int uuidSize;
};

// configfs always fills d_type; other file systems may leave it unknown,
// and then only a real directory (not a link to one) counts.
inline bool IsDirectory(DIR* dir, const struct dirent64& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return fstatat(dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A LUN (or a backstore) that could not be read: where, and why.
struct LunFailure {
    const layout::Backstore& backstore;
    const char* lunDir;  // the LUN directory's path under /config; null: the backstore could not be listed
    const char* entry;   // the LUN directory's own name; null with lunDir
    const char* file;    // what failed, relative to lunDir
    ReadFailure why;
};

// Reads every monitored LUN of a backstore in listing order: for each,
// report.Begin() says where its statistics, name and UUID go, and
// report.Add() takes them once all three are read. A LUN that fails goes
// to report.Failed(), whose answer decides: false ends the scan there (the
// host's reports), true goes on with the next LUN (the tools). `text`
// holds the text logs, one after the other. 1 when the listing was walked
// to its end or the backstore does not exist, else 0.
template <class Report>
[[nodiscard]] int ScanBackstore(const ReadPlace& place, LogModule module, const layout::Backstore& backstore,
                                Report& report, TextBuffer& text) {
    const char* const backstoreDir = backstore.dir;
    DIR* opened = OpenDir(place, backstoreDir);
    if (opened == nullptr) {
        if (errno == ENOENT) return 1;  // the backstore holds no LUNs
        const ReadFailure why{Cause::Open, errno};
        TARN_LOG_AT(place, module, "Open LUN info dir: \"%s\" fail.", backstoreDir);
        report.Failed(LunFailure{backstore, nullptr, nullptr, nullptr, why});
        return 0;
    }
    // A failed close is logged and leaves the scan's result alone.
    OwnedDir dir(opened, [&place, module, backstoreDir] {
        TARN_LOG_AT(place, module, "Close LUN info dir: \"%s\" fail, err=%m.", backstoreDir);
    });

    // The LUN directory's path, and the path of one of its files, in
    // buffers that always fit: the catalogue's directories and file names
    // are short (Layout.h), an entry's name at most NAME_MAX.
    constexpr std::size_t kPathSize = layout::kLongestName + 1 + sizeof(dirent64::d_name) + 1 + layout::kLongestName;
    char lunDir[kPathSize];
    char file[kPathSize];
    const std::size_t dirLength = std::strlen(backstoreDir);  // at most kLongestName
    std::memcpy(lunDir, backstoreDir, dirLength);
    lunDir[dirLength] = '/';
    char skip[512];
    // The host's reports log the LUN and stop; the tools' go on.
    auto failed = [&](const char* entry, const char* what, const ReadFailure& why, bool logLun) {
        if (logLun) TARN_LOG_AT(place, module, "Get LUN \"%s\" info fail.", lunDir);
        return report.Failed(LunFailure{backstore, lunDir, entry, what, why});
    };
    // A failed listing looks like its end: readdir64 gives no other sign.
    while (const struct dirent64* entry = readdir64(dir.get())) {
        if (std::strncmp(entry->d_name, layout::kLunPrefix, sizeof layout::kLunPrefix - 1) != 0 ||
            !IsDirectory(dir.get(), *entry))
            continue;
        const std::size_t nameLength = std::strlen(entry->d_name);
        const std::size_t lunLength = dirLength + 1 + nameLength;
        std::memcpy(lunDir + dirLength + 1, entry->d_name, nameLength + 1);
        std::memcpy(file, lunDir, lunLength);
        file[lunLength] = '/';
        auto lunFile = [&](std::string_view name) {
            std::memcpy(file + lunLength + 1, name.data(), name.size() + 1);  // with its zero byte
            return file;
        };
        ReadFailure why;
        // Cleared per LUN: an empty flag file then means monitored, never
        // the previous LUN's flag.
        std::memset(skip, 0, sizeof skip);
        if (ReadAttributeFile(place, lunFile(layout::kSkipFlagFile), skip, sizeof skip, &why) == 0) {
            TARN_LOG_AT(place, module, "Read lun skip resource monitor or not fail.");
            if (!failed(entry->d_name, layout::kSkipFlagFile.data(), why, false)) return 0;
            continue;
        }
        if (skip[0] == '1') continue;

        const LunTargets to = report.Begin(entry->d_name);
        const char* statsFile = nullptr;
        if (ReadLunStats(place, lunDir, to.report, text, &why, &statsFile) == 0) {
            // The failing call's own error, not what the lines logged
            // since then left behind.
            errno = why.err;
            TARN_LOG_AT(place, module, "Get LUN info of \"%s\" fail, err=%m.", lunDir);
            if (!failed(entry->d_name, statsFile, why, true)) return 0;
            continue;
        }
        if (ReadAttributeFile(place, lunFile(layout::kNameFile), to.name, to.nameSize, &why) == 0) {
            TARN_LOG_AT(place, module, "Read lun name fail.");
            if (!failed(entry->d_name, layout::kNameFile.data(), why, true)) return 0;
            continue;
        }
        if (ReadAttributeFile(place, lunFile(layout::kUuidFile), to.uuid, to.uuidSize, &why) == 0) {
            TARN_LOG_AT(place, module, "Read lun uuid fail.");
            if (!failed(entry->d_name, layout::kUuidFile.data(), why, true)) return 0;
            continue;
        }
        report.Add();
    }
    return 1;
}

}  // namespace tarn

#endif
