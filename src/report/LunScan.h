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
#include "tarniscsitop.h"

namespace tarn {

// Where the reads of one LUN go; the report hands them out before each LUN,
// cleared as it needs them.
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

// Reads every monitored LUN of a backstore in listing order: for each,
// report.Begin() says where its statistics, name and UUID go, and
// report.Add() takes them once all three are read. The first LUN that
// fails ends the scan. `text` holds the text logs, one after the other.
// 1 when the listing was walked to its end or the backstore does not
// exist, else 0.
template <class Report>
int ScanBackstore(LogModule module, const layout::Backstore& backstore, Report& report, TextBuffer& text) {
    const char* const backstoreDir = backstore.dir;
    DIR* opened = opendir(backstoreDir);
    if (opened == nullptr) {
        if (errno == ENOENT) return 1;  // the backstore holds no LUNs
        TARN_LOG(module, "Open LUN info dir: \"%s\" fail.", backstoreDir);
        return 0;
    }
    // A failed close is logged and leaves the scan's result alone.
    OwnedDir dir(
        opened, [module, backstoreDir] { TARN_LOG(module, "Close LUN info dir: \"%s\" fail, err=%m.", backstoreDir); });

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
    auto failed = [module, &lunDir]() {
        TARN_LOG(module, "Get LUN \"%s\" info fail.", lunDir);
        return 0;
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
        // Cleared per LUN: an empty flag file then means monitored, never
        // the previous LUN's flag.
        std::memset(skip, 0, sizeof skip);
        if (ReadAttributeFile(lunFile(layout::kSkipFlagFile), skip, sizeof skip) == 0) {
            TARN_LOG(module, "Read lun skip resource monitor or not fail.");
            return 0;
        }
        if (skip[0] == '1') continue;

        const LunTargets to = report.Begin();
        int err = 0;
        if (ReadLunStats(lunDir, to.report, text, &err) == 0) {
            // The failing call's own error, not what the lines logged
            // since then left behind.
            errno = err;
            TARN_LOG(module, "Get LUN info of \"%s\" fail, err=%m.", lunDir);
            return failed();
        }
        if (ReadAttributeFile(lunFile(layout::kNameFile), to.name, to.nameSize) == 0) {
            TARN_LOG(module, "Read lun name fail.");
            return failed();
        }
        if (ReadAttributeFile(lunFile(layout::kUuidFile), to.uuid, to.uuidSize) == 0) {
            TARN_LOG(module, "Read lun uuid fail.");
            return failed();
        }
        report.Add();
    }
    return 1;
}

}  // namespace tarn

#endif
