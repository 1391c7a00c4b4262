// The walk over one backstore directory that both reports share: which
// entries are LUNs, which LUNs are monitored, and the directory's lifetime.
// The per-LUN work and the log lines belong to the calling module, so that
// each line names the module's own source file and line.
#ifndef TARNISCSITOP_SRC_REPORT_LUNWALK_H
#define TARNISCSITOP_SRC_REPORT_LUNWALK_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tarniscsitop.h"

namespace tarn {

// The walk's own failures, logged by the module.
struct WalkLog {
    void (*openFailed)(const char* backstoreDir);
    void (*skipReadFailed)();
    void (*closeFailed)(const char* backstoreDir);
};

// Closes on every way out, an exception included; a failed close is logged
// and leaves the scan's result alone.
class BackstoreDir {
public:
    BackstoreDir(DIR* dir, const char* path, const WalkLog& log) : dir_(dir), path_(path), log_(log) {}
    ~BackstoreDir() {
        if (closedir(dir_) != 0) log_.closeFailed(path_);
    }
    BackstoreDir(const BackstoreDir&) = delete;
    BackstoreDir& operator=(const BackstoreDir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
    const char* path_;
    const WalkLog& log_;
};

// configfs always fills d_type; other file systems may leave it unknown,
// and then only a real directory (not a link to one) counts.
inline bool IsDirectory(DIR* dir, const struct dirent64& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return fstatat(dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Calls perLun(lunDirPath) for every monitored LUN in listing order; perLun
// returns false after logging its failure, which ends the scan. 1 when the
// listing was walked to its end or the backstore does not exist, else 0.
template <class PerLun>
int WalkLunDirs(const char* backstoreDir, const WalkLog& log, PerLun&& perLun) {
    DIR* opened = opendir(backstoreDir);
    if (opened == nullptr) {
        if (errno == ENOENT) return 1;  // the backstore holds no LUNs
        log.openFailed(backstoreDir);
        return 0;
    }
    BackstoreDir dir(opened, backstoreDir, log);

    static constexpr char kSkipFile[] = "/attrib/is_skip_resource_monitor";
    std::string lunDir;
    std::string skipPath;
    char skip[512];
    // A failed listing looks like its end: readdir64 gives no other sign.
    while (const struct dirent64* entry = readdir64(dir.get())) {
        if (std::strncmp(entry->d_name, "LUN_", 4) != 0 || !IsDirectory(dir.get(), *entry)) continue;
        lunDir.assign(backstoreDir).append("/").append(entry->d_name);
        skipPath.assign(lunDir).append(kSkipFile);
        // Cleared per LUN: an empty flag file then means monitored, never
        // the previous LUN's flag.
        std::memset(skip, 0, sizeof skip);
        if (ReadInfo(skipPath.c_str(), skip, sizeof skip) == 0) {
            log.skipReadFailed();
            return 0;
        }
        if (skip[0] == '1') continue;
        if (!perLun(lunDir)) return 0;
    }
    return 1;
}

}  // namespace tarn

#endif
