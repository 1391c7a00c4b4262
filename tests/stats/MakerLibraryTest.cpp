// SPDX-License-Identifier: Apache-2.0
// GetLunIostatInfo asks the maker's function (here the tests' stand-in,
// which the plug-in opens by the maker's name) exactly once per call,
// whichever source it then takes and however that ends.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "StatsTest.h"
#include "tarniscsitop.h"

namespace stats {
namespace {

using MakerLibraryTest = StatsTest;

TEST_F(MakerLibraryTest, OneCallOfTheMakersFunctionPerCall) {
    testbed::LunDir lun = Lun();
    _tag_io_stat_report_t r{};
    tree.SetVersion(4);
    GetLunIostatInfo(lun.Path().c_str(), &r);  // opens the maker's library
    void* maker = dlopen("libtarniscsiep.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(maker, nullptr) << "no library under the maker's name";
    auto calls = reinterpret_cast<unsigned long (*)(void)>(dlsym(maker, "TarnStandinCalls"));
    ASSERT_NE(calls, nullptr);
    Messages();

    const struct {
        const char* name;
        int version;
        bool iostat;
        bool infoLog;
        int want;
    } rows[] = {
        {"v4_report", 4, true, false, 1}, {"v4_no_report", 4, false, true, 0},         {"v3_log", 3, false, true, 1},
        {"v3_no_log", 3, true, false, 0}, {"unknown_version_log", -1, false, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testbed::LunDir one = Lun(row.name);
        if (row.iostat) one.IostatBytes(std::string(448, '\1'));
        if (row.infoLog) one.InfoLog("ReadBytes: 1\n");
        if (row.version < 0)
            tree.WriteVersionLine("no version here\n");
        else
            tree.SetVersion(row.version);
        const unsigned long before = calls();
        EXPECT_EQ(GetLunIostatInfo(one.Path().c_str(), &r), row.want);
        EXPECT_EQ(calls(), before + 1);
        Messages();
    }
    dlclose(maker);
}

}  // namespace
}  // namespace stats
