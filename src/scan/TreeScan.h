// SPDX-License-Identifier: Apache-2.0
// The scan as the tools run it: the same walk, the same readers and the
// same selection of LUNs as the host's reports, on a tree given by a
// directory descriptor, with every LUN's outcome handed over on its own so
// that one LUN that cannot be read hides no other.
#ifndef TARNISCSITOP_SRC_SCAN_TREESCAN_H
#define TARNISCSITOP_SRC_SCAN_TREESCAN_H

#include "internal/Layout.h"
#include "report/LunScan.h"
#include "stats/ReadPlace.h"
#include "tarniscsitop.h"

namespace tarn {

class LunVisitor {
public:
    // A LUN read whole. `entry` is its directory's name.
    virtual void Read(const layout::Backstore& backstore, const char* entry, const _tag_io_stat_report_t& report,
                      const char* name, const char* uuid) = 0;
    // A LUN, or with failure.lunDir null a backstore, that could not be read.
    virtual void Failed(const LunFailure& failure) = 0;

protected:
    ~LunVisitor() = default;
};

// The target core's version as the tree under `root` announces it in
// target/version (" v4.1.0" is 4), or -1.
int TreeVersion(int root);

// Every backstore and LUN of the tree that `root` stands for (/config),
// going on past each failure; the version is asked once, of the tree.
// Nothing is logged. False when a backstore could not be listed.
[[nodiscard]] bool ScanEveryLun(int root, LunVisitor& visitor, ScanProgress* progress);

// The host's record array of the tree under `root`: the same records, the
// same first failure ending it, nothing logged.
[[nodiscard]] _tag_LunIostatInfo* TreeRecords(int root, int* count);

// One attribute file of a LUN (name, UUID), read as the scan reads it: for
// the name of a LUN that failed elsewhere. "" when it cannot be read.
[[nodiscard]] bool ReadLunAttribute(int root, const char* lunDir, const char* file, char* buf, int size);

}  // namespace tarn

#endif
