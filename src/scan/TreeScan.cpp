// SPDX-License-Identifier: Apache-2.0
#include "scan/TreeScan.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "internal/Owned.h"
#include "report/RecordReport.h"
#include "stats/LunStats.h"
#include "stats/TargetCoreVersion.h"

namespace tarn {
namespace {

// The version is read once per scan: the tools are not bound to ask for
// every LUN, and a tree does not change its version halfway.
struct TreePlace : ReadPlace {
    int treeVersion = -1;
};

int KnownVersion(const ReadPlace& place) { return static_cast<const TreePlace&>(place).treeVersion; }

class VisitorReport {
public:
    VisitorReport(const layout::Backstore& backstore, LunVisitor& visitor) : backstore_(backstore), visitor_(visitor) {}

    LunTargets Begin(const char* entry) {
        entry_ = entry;
        std::memset(&report_, 0, sizeof report_);
        std::memset(name_, 0, sizeof name_);
        std::memset(uuid_, 0, sizeof uuid_);
        return {&report_, name_, sizeof name_, uuid_, sizeof uuid_};
    }
    void Add() { visitor_.Read(backstore_, entry_, report_, name_, uuid_); }
    bool Failed(const LunFailure& failure) {
        visitor_.Failed(failure);
        return true;
    }

private:
    const layout::Backstore& backstore_;
    LunVisitor& visitor_;
    const char* entry_ = "";
    _tag_io_stat_report_t report_{};
    // As large as the host's JSON report reads them.
    char name_[512] = {};
    char uuid_[512] = {};
};

}  // namespace

int TreeVersion(int root) { return ReadVersionFile(root, "target/version"); }

bool ScanEveryLun(int root, LunVisitor& visitor, ScanProgress* progress) {
    TreePlace place;
    place.root = root;
    place.log = false;
    place.version = KnownVersion;
    place.progress = progress;
    place.treeVersion = TreeVersion(root);
    TextBuffer text;
    bool listed = true;
    for (const layout::Backstore& backstore : layout::kBackstores) {
        VisitorReport report(backstore, visitor);
        if (ScanBackstore(place, kJsonReportModule, backstore, report, text) == 0) listed = false;
    }
    return listed;
}

_tag_LunIostatInfo* TreeRecords(int root, int* count) {
    TreePlace place;
    place.root = root;
    place.log = false;
    place.version = KnownVersion;
    place.treeVersion = TreeVersion(root);
    return RecordReport(place, count);
}

bool ReadLunAttribute(int root, const char* lunDir, const char* file, char* buf, int size) {
    ReadPlace place;
    place.root = root;
    place.log = false;
    std::string path = std::string(lunDir) + "/" + file;
    ReadFailure why;
    std::memset(buf, 0, static_cast<std::size_t>(size));
    return ReadAttributeFile(place, path.c_str(), buf, size, &why) != 0;
}

}  // namespace tarn
