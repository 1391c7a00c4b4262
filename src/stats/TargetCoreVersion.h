// SPDX-License-Identifier: Apache-2.0
// The target core's version as GetLunIostatInfo asks for it: from the
// maker's library where it is installed (the appliance), from the target
// core's own version file everywhere else.
#ifndef TARNISCSITOP_SRC_STATS_TARGETCOREVERSION_H
#define TARNISCSITOP_SRC_STATS_TARGETCOREVERSION_H

namespace tarn {

// Where the version comes from, resolved once: the maker's function when
// `library` loads and has it, else the version file, which is then said
// once in the system log. Holds no result: each call asks afresh.
class TargetCoreVersionSource {
public:
    explicit TargetCoreVersionSource(const char* library);
    TargetCoreVersionSource(const TargetCoreVersionSource&) = delete;
    TargetCoreVersionSource& operator=(const TargetCoreVersionSource&) = delete;

    // The major version, -1 when unknown.
    [[nodiscard]] int operator()() const;
    bool FromMakerLibrary() const { return maker_ != nullptr; }

private:
    // Never closed: the function must stay mapped for as long as the
    // process may call it.
    void* handle_ = nullptr;
    int (*maker_)(void) = nullptr;
};

// The major version of the first line of /config/target/version (the
// number after its first " v"), -1 when unreadable or absent.
[[nodiscard]] int ReadTargetCoreVersionFile();

// The same of the version file `path`, relative to the directory `at`
// (AT_FDCWD: an absolute path): the tools read a tree's own.
[[nodiscard]] int ReadVersionFile(int at, const char* path);

// The process's source for libtarniscsiep.so.6, set up on the first call.
[[nodiscard]] int TargetCoreVersion();

}  // namespace tarn

#endif
