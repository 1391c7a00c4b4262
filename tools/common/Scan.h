// SPDX-License-Identifier: Apache-2.0
// The tools' scan: the library's scan core run in-process on the tree that
// stands for /config, every LUN with its own outcome, in a worker thread
// that a read which does not return cannot take the tool down with.
#ifndef TARNTOOLS_SCAN_H
#define TARNTOOLS_SCAN_H

#include <json/value.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tarniscsitop.h"

namespace tarntools {

// A LUN, or a backstore, that could not be read.
struct LunFault {
    std::string backstore;  // its directory name, as all the texts here: raw bytes of the tree
    std::string lun;        // the LUN directory's name; "" for a backstore that could not be listed
    std::string name;       // the LUN's name, when it could still be read
    std::string path;       // the file that failed, under the tree as the operator named it
    std::string cause;      // what went wrong there, e.g. "cannot be opened: Permission denied"
    // "LUN LUN_2 of backstore fileio_0 (name "db"): "<path>" <cause>".
    std::string Text() const;
};

struct ScanResult {
    // One entry per monitored LUN in scan order: the members of the
    // library's JSON report plus "backstore" and "lun" (the directory
    // names); a LUN that could not be read has "failed" (LunFault::Text)
    // and no counters, with "device" and "uuid" as far as they could be read.
    Json::Value report{Json::arrayValue};
    std::vector<LunFault> faults;  // the failed LUNs and backstores, in scan order
    size_t failedLuns = 0;
    bool targetCore = true;  // the tree has target/
    std::string problem;     // why the scan as a whole failed: no target core, a backstore, the deadline
    bool stuck = false;      // the scan did not end within its deadline
    std::string stuckAt;     // the path it was reading then, shown
    double stuckSeconds = 0;
    double seconds = 0;  // how long the scan took (the deadline when stuck)
    // The scan as a whole: the target core there, each backstore listed,
    // the deadline kept. LUNs that failed are told LUN by LUN instead.
    bool Complete() const { return problem.empty(); }
};

// The tree, and how messages name it.
struct ScanRoot {
    std::string dir;    // the directory that stands for /config
    std::string shown;  // dir as the operator gave it ("/config" for the live tree)
};

// One worker thread that scans when asked. A scan that is still running
// at its caller's deadline is left to finish on its own: the caller gets a
// result that says it is stuck and where, every caller until it ends is
// answered so at once, and the first caller after it ends gets its result.
// So there is never more than one scan stuck in a read.
class Scanner {
public:
    Scanner();
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    [[nodiscard]] ScanResult Scan(const ScanRoot& root, std::chrono::milliseconds deadline);

    struct State;

private:
    std::shared_ptr<State> state_;
    bool worker_ = false;
};

// The scan itself, in the calling thread, with no deadline.
[[nodiscard]] ScanResult ScanNow(const ScanRoot& root);

// The host's record array of the tree, built in-process as the host's entry
// point builds it (the first LUN that fails ends it): null and -1 then.
_tag_LunIostatInfo* TreeRecords(const ScanRoot& root, int* count);

// What is missing, for a log line: `shown` is /config as the operator sees
// it (the --root directory, or "/config").
std::string NoTargetCore(const std::string& shown);

// luntop's words for the same, without --root.
inline constexpr char kNoConfigTarget[] =
    "no /config/target: is configfs mounted on /config, with the target core loaded?";

// Whether `dir` has target/ as a directory: without it, each backstore
// directory is missing, which the scan takes for a target core without LUNs.
[[nodiscard]] bool TargetCorePresent(const std::string& dir = "/config");

// The scan's default deadline, and the shortest a flag may set.
inline constexpr std::chrono::milliseconds kDefaultScanDeadline{10000};

}  // namespace tarntools

#endif
