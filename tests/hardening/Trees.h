// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the hardening tests: a tree with LUNs in every
// backstore, call helpers for both entry points, and log-line matching.
#ifndef TARN_TESTS_HARDENING_TREES_H
#define TARN_TESTS_HARDENING_TREES_H

#include <json/value.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Fixture.h"
#include "tarniscsitop.h"

namespace hardening {

// valgrind runs every test executable; loops shrink there instead of being
// left out.
inline int Scaled(int iterations, int underValgrind) {
    const char* v = getenv("TARN_UNDER_VALGRIND");
    return v != nullptr && v[0] != '\0' && v[0] != '0' ? underValgrind : iterations;
}

inline _tag_io_stat_report_t Report(uint64_t seed) {
    _tag_io_stat_report_t r;
    auto* words = reinterpret_cast<uint64_t*>(&r);
    for (int i = 0; i < 56; ++i) words[i] = seed * 1000 + static_cast<uint64_t>(i);
    return r;
}

inline std::string InfoLog(uint64_t seed) {
    return testbed::InfoLogText(Report(seed), "File: /dev/lun" + std::to_string(seed) + " x\n");
}

// A LUN that reports, with statistics from both sources.
inline testbed::LunDir AddLun(testbed::ConfigTree& tree, const std::string& backstore, const std::string& entry,
                              uint64_t seed) {
    testbed::LunDir lun = tree.Lun(backstore, entry);
    lun.Monitored("disk-" + std::to_string(seed), "uuid-" + std::to_string(seed))
        .Iostat(Report(seed))
        .InfoLog(InfoLog(seed));
    return lun;
}

// Two monitored LUNs in each backstore, one skipped LUN and some entries
// that are no LUN directories.
inline void MixedTree(testbed::ConfigTree& tree, int version) {
    tree.SetVersion(version);
    const char* backstores[] = {"epio_0", "fileio_0", "multifile_0", "iblock_0"};
    uint64_t seed = 1;
    for (const char* b : backstores) {
        AddLun(tree, b, "LUN_a", seed++);
        AddLun(tree, b, "LUN_b", seed++);
        AddLun(tree, b, "LUN_skipped", seed++).Skip("1\n");
        tree.MakeDir(tree.Backstore(b) + "/hba_info");
        tree.WriteFile(tree.Backstore(b) + "/LUN_file", "0\n");
    }
}

struct StructsResult {
    int count = -2;
    std::vector<_tag_LunIostatInfo> records;
    bool null = true;
};

inline StructsResult CallStructs() {
    StructsResult r;
    _tag_LunIostatInfo* block = GetTarniscsitopInfoStructs(&r.count);
    r.null = block == nullptr;
    if (block != nullptr && r.count > 0) r.records.assign(block, block + r.count);
    free(block);
    return r;
}

inline bool SameRecords(const std::vector<_tag_LunIostatInfo>& a, const std::vector<_tag_LunIostatInfo>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// "CommonFunction.cpp:57 Read file ..." -> "CommonFunction.cpp Read file ...":
// the line numbers are the code's business, the module and text are not.
inline std::vector<std::string> WithoutLines(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts) {
        const size_t colon = t.find(':');
        size_t end = colon == std::string::npos ? 0 : colon + 1;
        while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
        const bool numbered = colon != std::string::npos && end > colon + 1 && end < t.size() && t[end] == ' ';
        out.push_back(numbered ? t.substr(0, colon) + t.substr(end) : t);
    }
    return out;
}

}  // namespace hardening

#endif
