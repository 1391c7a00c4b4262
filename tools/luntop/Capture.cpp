// SPDX-License-Identifier: Apache-2.0
#include "Capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <sstream>
#include <memory>
#include <mutex>
#include <thread>
#include <string_view>
#include <vector>

#include "Detached.h"
#include "Report.h"
#include "WholeFile.h"
#include "internal/Layout.h"
#include "internal/Owned.h"

namespace luntop {
namespace {

// The backstores and a LUN's files come from the library's own catalogue,
// so that a capture holds whatever the plug-in would read.
using tarn::layout::kBackstores;
using tarn::layout::kLunFiles;
// Far above any attribute or log the target core writes; a file this big
// is not one of them.
constexpr size_t kMaxFile = 64u << 20;
// The capture's own note is two short lines.
constexpr size_t kMaxCaptureInfo = 64u << 10;

std::string Errno() { return std::strerror(errno); }

using Fd = tarn::OwnedFd<>;

// Opens `rel` (components split by '/') below `dirfd` without following a
// link anywhere on the way, so nothing outside the tree is reached.
[[nodiscard]] int OpenBeneath(int dirfd, const std::string& rel, int lastFlags) {
    Fd current;  // the directory reached so far, once below dirfd
    size_t start = 0;
    while (true) {
        size_t slash = rel.find('/', start);
        bool last = slash == std::string::npos;
        std::string part = rel.substr(start, last ? std::string::npos : slash - start);
        // O_NONBLOCK: a FIFO in the tree must not hold the open.
        int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (last ? lastFlags : O_DIRECTORY);
        int next = openat(current.valid() ? current.get() : dirfd, part.c_str(), flags);
        if (next < 0 || last) {
            const int saved = errno;  // the open's, for the caller
            current.Reset();
            errno = saved;
            return next;
        }
        current.Reset(next);
        start = slash + 1;
    }
}

[[nodiscard]] bool MakeDirs(const std::string& path) {
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) return true;
    }
}

// 0, or the errno value of what failed.
[[nodiscard]] int WriteNew(const std::string& path, const std::string& data) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) return errno;
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return errno;
    if (const int err = tarntools::WriteAll(fd.get(), data); err != 0) return err;
    return fd.Close() ? 0 : errno;
}

struct Copier {
    Fd config;
    std::string shown;  // the tree as the operator named it
    std::string dest;
    std::vector<std::string> err;
    std::mutex mutex;  // `at`, which the caller reads while waiting
    std::string at;    // the file being copied
    int copied = 0;
    int lunFiles = 0;
    bool writeFailed = false;
    // A file that is there but could not be read: the replay would not
    // show what the plug-in saw, so the capture is no success.
    bool readFailed = false;

    void ReadFailed(const std::string& rel, int error) {
        err.push_back("skipped " + shown + "/" + rel + ": " + std::strerror(error));
        readFailed = true;
    }

    void At(const std::string& rel) {
        std::lock_guard<std::mutex> lock(mutex);
        at = shown + "/" + rel;
    }

    // A file that is not there is left out: the replay then misses it as
    // the original did. A link is left out on purpose.
    void File(const std::string& rel) {
        At(rel);
        Fd fd(OpenBeneath(config.get(), rel, 0));
        if (fd.get() < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                err.push_back("skipped " + shown + "/" + rel + ": a link or not a file");
            else if (errno != ENOENT)
                ReadFailed(rel, errno);
            return;
        }
        struct stat st {};
        if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            err.push_back("skipped " + shown + "/" + rel + ": not a regular file");
            return;
        }
        // Configfs reports sizes of 4096 or 0, so the size is no guide.
        std::string data;
        if (const int error = tarntools::ReadToEnd(fd.get(), kMaxFile, data); error != 0) {
            ReadFailed(rel, error);
            return;
        }
        if (const int error = WriteNew(dest + "/" + rel, data); error != 0) {
            err.push_back("cannot write " + dest + "/" + rel + ": " + std::strerror(error));
            writeFailed = true;
            return;
        }
        ++copied;
    }

    void Backstore(const char* name) {
        std::string rel = std::string("target/core/") + name;
        At(rel);
        int dfd = OpenBeneath(config.get(), rel, O_DIRECTORY);
        if (dfd < 0) {
            if (errno != ENOENT) ReadFailed(rel, errno);
            return;
        }
        Fd dirFd(dfd);
        tarn::OwnedDir dir(fdopendir(dfd));
        if (!dir.valid()) {
            ReadFailed(rel, errno);
            return;
        }
        dirFd.release();  // the stream's now
        std::vector<std::string> luns;
        while (const dirent* e = readdir(dir.get())) {
            // As the plug-in does: only directories named LUN_...; a link
            // reports DT_LNK and stays out.
            if (e->d_type == DT_DIR &&
                std::strncmp(e->d_name, tarn::layout::kLunPrefix, sizeof tarn::layout::kLunPrefix - 1) == 0)
                luns.emplace_back(e->d_name);
        }
        dir.Reset();
        for (const std::string& lun : luns) {
            std::string lunRel = rel;
            lunRel.append("/").append(lun).append("/");
            int before = copied;
            for (std::string_view f : kLunFiles) File(lunRel + std::string(f));
            lunFiles += copied - before;
        }
    }
};

}  // namespace

std::string PrepareDest(const std::string& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return "cannot use " + dir + ": " + Errno();
        if (mkdir(dir.c_str(), 0755) != 0) return "cannot create " + dir + ": " + Errno();
        return "";
    }
    if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
    tarn::OwnedDir d(opendir(dir.c_str()));
    if (!d.valid()) return "cannot read " + dir + ": " + Errno();
    bool empty = true;
    while (const dirent* e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    }
    return empty ? "" : "refusing to capture into " + dir + ": it is not empty";
}

bool CaptureTime(const std::string& root, double& when) {
    std::string text;
    if (tarntools::ReadRegularFile(root + "/" + kCaptureInfo, kMaxCaptureInfo, text)) return false;
    std::istringstream in(text);
    std::string key;
    while (in >> key) {
        if (key == "time") {
            std::string value;
            in >> value;
            char* end = nullptr;
            double v = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0') return false;
            when = v;
            return true;
        }
        std::getline(in, key);
    }
    return false;
}

int Capture(const tarntools::ScanRoot& root, double deadline, const std::string& dir, double now,
            const std::string& version, std::string& out, std::vector<std::string>& err) {
    std::string problem = PrepareDest(dir);
    if (!problem.empty()) {
        err.push_back(problem);
        return 1;
    }
    Fd config(open(root.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (config.get() < 0 || fstatat(config.get(), "target", &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
        err.emplace_back(root.shown == tarn::layout::kConfigDir ? tarntools::kNoConfigTarget
                                                                : tarntools::NoTargetCore(root.shown));
        rmdir(dir.c_str());  // made for this capture, or empty before
        return 1;
    }
    // The copy runs on its own thread. Given up, the thread may still be
    // in a read that never returns: whichever of the two is last owns the
    // job and frees it. (No shared_ptr: out of descriptors, the sanitizers
    // cannot check its control block.)
    struct Job {
        Copier copier;
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
    };
    Job* job = new Job;
    job->copier.config.Reset(config.release());
    job->copier.shown = root.shown;
    job->copier.dest = dir;
    auto copy = [job] {
        job->copier.File("target/version");
        for (const tarn::layout::Backstore& b : kBackstores) job->copier.Backstore(b.folder);
        job->copier.config.Reset();
        std::unique_lock<std::mutex> lock(job->mutex);
        job->done = true;
        if (job->abandoned) {
            lock.unlock();
            delete job;
            return;
        }
        job->cv.notify_all();
    };
    // No thread to be had (no descriptor or memory left): copied here,
    // without the deadline.
    if (!tarntools::StartDetached(copy)) copy();
    {
        std::unique_lock<std::mutex> lock(job->mutex);
        if (!job->cv.wait_for(lock, std::chrono::duration<double>(deadline), [&] { return job->done; })) {
            std::lock_guard<std::mutex> at(job->copier.mutex);
            err.push_back("the capture is stuck for " + std::to_string(static_cast<long>(deadline)) + " s at \"" +
                          job->copier.at + "\"; " + dir + " holds what was copied until then");
            job->abandoned = true;
            return 1;
        }
    }
    std::unique_ptr<Job> owned(job);
    Copier* copier = &job->copier;
    err.insert(err.end(), copier->err.begin(), copier->err.end());
    if (copier->lunFiles == 0 && !copier->writeFailed && !copier->readFailed) {
        err.push_back("nothing to capture: no LUN under " + root.shown + "/target/core");
        if (copier->copied > 0) unlink((dir + "/target/version").c_str());
        rmdir((dir + "/target").c_str());
        rmdir(dir.c_str());
        return 1;
    }
    char info[128];
    std::snprintf(info, sizeof info, "time %.6f\nversion %s\n", now, version.c_str());
    if (const int error = WriteNew(dir + "/" + kCaptureInfo, info); error != 0) {
        err.push_back("cannot write " + dir + "/" + kCaptureInfo + ": " + std::strerror(error));
        return 1;
    }
    out += "captured " + std::to_string(copier->copied) + " files into " + dir + "\n";
    return copier->writeFailed || copier->readFailed ? 1 : 0;
}

}  // namespace luntop
