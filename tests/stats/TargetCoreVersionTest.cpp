// SPDX-License-Identifier: Apache-2.0
// Where the plug-in takes the target core's version from: the maker's
// function when its library loads, else the version file, said once in the
// system log; either way asked afresh on every call.
#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "VersionLines.h"
#include "StatsTest.h"
#include "stats/TargetCoreVersion.h"
#include "tarniscsiep.h"

namespace stats {
namespace {

using TargetCoreVersionTest = StatsTest;
using Messages_ = std::vector<std::string>;

const std::string kFallback = "; the target core's version is read from /config/target/version.";

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(TargetCoreVersionTest, WithoutTheMakersLibraryTheVersionFileIsReadOnEveryCall) {
    tree.SetVersion(3);
    const tarn::TargetCoreVersionSource source("libtarniscsiep-absent.so.6");
    EXPECT_FALSE(source.FromMakerLibrary());
    Messages_ said = Messages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("libtarniscsiep-absent.so.6", 0), 0u) << said[0];
    EXPECT_TRUE(EndsWith(said[0], kFallback)) << said[0];

    // Nothing of a result is kept: each change of the file shows at once.
    for (int v : {4, 3, 4, 5}) {
        tree.SetVersion(v);
        EXPECT_EQ(source(), v);
    }
    ASSERT_EQ(::unlink(tree.Real("/config/target/version").c_str()), 0);
    EXPECT_EQ(source(), -1);
    EXPECT_EQ(Messages(), Messages_{});
}

TEST_F(TargetCoreVersionTest, ALibraryWithoutTheFunctionIsLeftAside) {
    tree.SetVersion(4);
    const tarn::TargetCoreVersionSource source("libm.so.6");
    EXPECT_FALSE(source.FromMakerLibrary());
    EXPECT_EQ(Messages(), Messages_{"libm.so.6 has no TARNiSCSIGetLioVersion" + kFallback});
    EXPECT_EQ(source(), 4);
}

TEST_F(TargetCoreVersionTest, TheMakersFunctionIsCalledOnEveryCall) {
    const tarn::TargetCoreVersionSource source(TARN_STANDIN_PATH);
    ASSERT_TRUE(source.FromMakerLibrary());
    const unsigned long before = TarnStandinCalls();
    for (int v : {4, 3, 4}) {
        tree.SetVersion(v);
        EXPECT_EQ(source(), v);
    }
    EXPECT_EQ(TarnStandinCalls(), before + 3);
    EXPECT_EQ(Messages(), Messages_{});
}

// The version file as the fallback reads it: the digits right after the
// first " v" of its first line; anything else is no version (-1), which
// takes the text log.
TEST_F(TargetCoreVersionTest, VersionFileGrammar) {
    for (const testbed::VersionLine& row : testbed::kVersionLines) {
        SCOPED_TRACE(row.name);
        tree.WriteVersionLine(row.text);
        EXPECT_EQ(tarn::ReadTargetCoreVersionFile(), row.want);
    }
    // A file that cannot be read is no version either.
    tree.SetVersion(4);
    testbed::InjectFault(testbed::Fault::Read, "/config/target/version", EIO);
    EXPECT_EQ(tarn::ReadTargetCoreVersionFile(), -1);
    testbed::InjectFault(testbed::Fault::Open, "/config/target/version", EACCES);
    EXPECT_EQ(tarn::ReadTargetCoreVersionFile(), -1);
    EXPECT_EQ(tarn::ReadTargetCoreVersionFile(), 4);
    EXPECT_EQ(Messages(), Messages_{});
}

}  // namespace
}  // namespace stats
