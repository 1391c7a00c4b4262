// SPDX-License-Identifier: Apache-2.0
#include "BenchTree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tarniscsitop.h"

// Fills a test tree with LUNs whose contents depend only on their index and the version, so equal
// arguments give equal data to measure. Index 5 becomes LUN_00005 in fileio_0, and word 2 of its
// report, counted from zero, holds 1000003 * 6 + 2 * 7919 = 6015856. The UUID multiplier is odd,
// so its 32-bit wrap-around cannot give two indexes the same UUID.
std::unique_ptr<testbed::ConfigTree> MakeBenchTree(int version, int luns) {
    static const char* const kBackstores[] = {"epio_0", "fileio_0", "multifile_0", "iblock_0"};
    auto tree = std::make_unique<testbed::ConfigTree>();
    tree->SetVersion(version);
    for (int i = 0; i < luns; ++i) {
        char entry[16];
        std::snprintf(entry, sizeof entry, "LUN_%05d", i);
        testbed::LunDir lun = tree->Lun(kBackstores[i % 4], entry);
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "6001405%025x", static_cast<unsigned>(i) * 2654435761u);
        lun.Monitored(std::string("lun-") + entry, uuid);
        _tag_io_stat_report_t r{};
        std::uint64_t* word = &r.QueueQUE;
        for (std::size_t w = 0; w < sizeof r / sizeof *word; ++w) word[w] = 1000003ull * (i + 1) + w * 7919;
        if (version == 4)
            lun.Iostat(r);
        else
            lun.InfoLog(testbed::InfoLogText(r, "TCM EPIO File: /vol/pool0/lun size: 1073741824 bytes\n"));
    }
    return tree;
}
