// SPDX-License-Identifier: Apache-2.0
#include "Fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "NamedWords.h"

namespace testbed {
namespace {

// Builds the temporary tree that stands behind "/config" while a ConfigTree lives, and fills it
// with the files a case needs. Callers name files by their "/config" path; Real turns that into a
// path below the temporary root, and WriteReal and MakeDirs create it there. LunDir keeps both
// forms of its directory and returns itself from its writers so that calls can be chained. Setup
// errors end in Die, which prints errno and aborts, so errno must describe the failure when it is
// called.
[[noreturn]] void Die(const std::string& what) {
    fprintf(stderr, "testbed fixture: %s: %s\n", what.c_str(), strerror(errno));
    abort();
}

// Creates the path one prefix at a time. For "/tmp/a/b" the loop tries "/", "/tmp" and "/tmp/a",
// and the call after it makes the last part, which has no slash behind it. EEXIST is accepted, so
// repeating a path does no harm.
void MakeDirs(const std::string& real) {
    for (size_t pos = 1; pos != std::string::npos; pos = real.find('/', pos + 1)) {
        std::string part = real.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) Die("mkdir " + part);
    }
    if (mkdir(real.c_str(), 0755) != 0 && errno != EEXIST) Die("mkdir " + real);
}

// Replaces a file that already exists. Empty bytes skip the loop and leave an empty file.
void WriteReal(const std::string& real, const std::string& bytes) {
    size_t slash = real.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(real.substr(0, slash));
    int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Die("create " + real);
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a result
    // of 0 aborts instead of looping forever.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Die("write " + real);
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) Die("close " + real);
}

// remove deletes files and empty directories alike. A nonzero result would stop the nftw walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

LunDir::LunDir(std::string configPath, std::string realPath)
    : configPath_(std::move(configPath)), realPath_(std::move(realPath)) {}

LunDir& LunDir::File(const std::string& relative, const std::string& bytes) {
    WriteReal(realPath_ + "/" + relative, bytes);
    return *this;
}
LunDir& LunDir::Skip(const std::string& bytes) { return File("attrib/is_skip_resource_monitor", bytes); }
LunDir& LunDir::Name(const std::string& bytes) { return File("attrib/lun_name", bytes); }
LunDir& LunDir::Uuid(const std::string& bytes) { return File("attrib/uuid", bytes); }
// Writes the struct's bytes as they lie in memory, so the file is exactly sizeof report long.
LunDir& LunDir::Iostat(const _tag_io_stat_report_t& report) {
    return IostatBytes(std::string(reinterpret_cast<const char*>(&report), sizeof report));
}
LunDir& LunDir::IostatBytes(const std::string& bytes) { return File("statistics/scsi_lu/iostat", bytes); }
LunDir& LunDir::InfoLog(const std::string& text) { return File("info_log", text); }
LunDir& LunDir::Monitored(const std::string& name, const std::string& uuid) {
    return Skip("0\n").Name(name + "\n").Uuid(uuid + "\n");
}

// The old root is saved before SetConfigRoot replaces it, so trees can be nested if they are
// destroyed in reverse order.
ConfigTree::ConfigTree() : previousRoot_(ConfigRoot()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tarn-config-XXXXXX";
    // mkdtemp overwrites the X's in place, so root_ can only be taken from the pattern afterwards.
    if (mkdtemp(&pattern[0]) == nullptr) Die("mkdtemp " + pattern);
    root_ = pattern;
    SetConfigRoot(root_);

    // Proof that "/config" now reaches this tree and not the machine's.
    const std::string sentinel = ".tarn-testbed-sentinel";
    WriteReal(root_ + "/" + sentinel, "");
    struct stat seen {
    }, real{};
    // Inode numbers are unique only within one device, so both must match to show that the two
    // paths lead to the same file.
    if (::stat(("/config/" + sentinel).c_str(), &seen) != 0 || ::stat((root_ + "/" + sentinel).c_str(), &real) != 0 ||
        seen.st_ino != real.st_ino || seen.st_dev != real.st_dev) {
        fprintf(stderr,
                "testbed fixture: \"/config\" is not redirected to %s; link libtarn_testbed.so "
                "ahead of libc or LD_PRELOAD it. Aborting so that the real /config is never read.\n",
                root_.c_str());
        abort();
    }
    ::unlink((root_ + "/" + sentinel).c_str());
}

ConfigTree::~ConfigTree() {
    SetConfigRoot(previousRoot_);
    // FTW_DEPTH visits a directory after its contents, when it can be removed, and FTW_PHYS keeps
    // the walk from following symlinks out of the tree.
    nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ConfigTree::Real(const std::string& configPath) const {
    if (configPath == "/config") return root_;
    // The slash is part of the comparison, so "/configs/x" is refused. errno is set by hand
    // because no system call has failed here.
    if (configPath.compare(0, 8, "/config/") != 0) {
        errno = EINVAL;
        Die("not below /config: " + configPath);
    }
    // Dropping 7 characters keeps the slash: "/config/target/version" becomes root_ plus
    // "/target/version".
    return root_ + configPath.substr(7);
}

void ConfigTree::SetVersion(int v) {
    WriteVersionLine("Target Engine Core ConfigFS Infrastructure v" + std::to_string(v) +
                     ".0.0 on Linux/x86_64 on 6.1.0\n");
}

void ConfigTree::WriteVersionLine(const std::string& text) { WriteFile("/config/target/version", text); }

std::string ConfigTree::Backstore(const std::string& backstore) {
    std::string path = "/config/target/core/" + backstore;
    MakeDir(path);
    return path;
}

LunDir ConfigTree::Lun(const std::string& backstore, const std::string& entry) {
    std::string path = Backstore(backstore) + "/" + entry;
    MakeDir(path);
    return LunDir(path, Real(path));
}

void ConfigTree::WriteFile(const std::string& configPath, const std::string& bytes) {
    WriteReal(Real(configPath), bytes);
}

void ConfigTree::MakeDir(const std::string& configPath) { MakeDirs(Real(configPath)); }

void ConfigTree::Symlink(const std::string& target, const std::string& configPath) {
    std::string real = Real(configPath);
    size_t slash = real.rfind('/');
    MakeDirs(real.substr(0, slash));
    // An entry that already exists makes symlink fail and aborts, unlike WriteFile, which
    // overwrites.
    if (::symlink(target.c_str(), real.c_str()) != 0) Die("symlink " + real);
}

std::string InfoLogText(const _tag_io_stat_report_t& r, const std::string& firstLine) {
    // The first line is joined as given, so it has to bring its own newline.
    std::string text = firstLine;
    for (const oracle::NamedWord& w : oracle::kNamedWords) {
        // Members starting with "Queue" are left to the shared last line, for example
        // "Queued/Executing/Writeback: 7/2/1 cmds".
        if (std::strncmp(w.member, "Queue", 5) == 0) continue;
        text.append(w.member).append(": ").append(std::to_string(oracle::Get(r, w))).append("\n");
    }
    return text + "Queued/Executing/Writeback: " + std::to_string(r.QueueQUE) + "/" + std::to_string(r.QueueEXE) + "/" +
           std::to_string(r.QueueWBK) + " cmds\n";
}

}  // namespace testbed
