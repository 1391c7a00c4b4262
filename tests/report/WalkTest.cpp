// SPDX-License-Identifier: Apache-2.0
// The backstore walk as both entry points see it: catalogue order, which
// entries are LUNs, the skip flag, and the failures that end a call.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ReportTest.h"

namespace {

// Names whose listing entry reports no type, as some file systems do.
std::set<std::string> gUntyped;

}  // namespace

// The executable's definition comes before libc's, so the library's
// listing passes through here.
extern "C" struct dirent64* readdir64(DIR* dir) {
    using Next = struct dirent64* (*)(DIR*);
    // RTLD_NEXT searches the objects after this one, which finds libc's function instead of this
    // definition; a plain lookup could come back here and recurse. The pointer is looked up once
    // and kept.
    static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "readdir64"));
    struct dirent64* entry = next(dir);
    // The null that ends a listing has to be let through before the name is read. The type is
    // changed in the entry itself, so the caller sees a normal entry with DT_UNKNOWN.
    if (entry != nullptr && gUntyped.count(entry->d_name) != 0) entry->d_type = DT_UNKNOWN;
    return entry;
}

namespace report_test {
namespace {

// What a call reported, in the same shape for both entry points.
struct Scan {
    // Each entry point signals success in its own way, 1 for JSON and a count of zero or more for
    // records; both are reduced to this flag.
    bool ok;
    std::vector<std::string> names;  // "device" or LunName, in result order
    std::vector<std::string> types;  // "type" or LunType as text
};

Scan ScanJson() {
    Json::Value luns;
    const int rc = TARNiSCSITOP::GetTarniscsitopInfo(luns);
    EXPECT_TRUE(rc == 0 || rc == 1) << rc;
    Scan scan{rc == 1, {}, {}};
    // The entries are read whatever rc was, because this entry point leaves the LUNs found before
    // a failure in its result.
    for (const Json::Value& entry : luns) {
        scan.names.push_back(entry["device"].asString());
        scan.types.push_back(entry["type"].asString());
    }
    return scan;
}

Scan ScanRecords() {
    // A value the call does not report, so a count left untouched fails the check for -1 or more
    // below.
    int count = -2;
    // Takes ownership at once, so the block is freed on return; a null block is not passed to the
    // deleter.
    Block block(GetTarniscsitopInfoStructs(&count));
    Scan scan{count >= 0, {}, {}};
    if (count == -1) {
        EXPECT_EQ(block.get(), nullptr);
    }
    EXPECT_GE(count, -1);
    for (int i = 0; i < count; ++i) {
        // Copies the text up to its first zero, so the names stay valid after the block is freed.
        scan.names.emplace_back(block.get()[i].LunName);
        scan.types.push_back(std::to_string(block.get()[i].LunType));
    }
    return scan;
}

// What differs between the two reports. The tests are written once against this, with the type
// texts, the effect of a failure and the closing log line taken from here.
struct EntryPoint {
    const char* module;
    Scan (*scan)();
    std::vector<std::string> catalogueTypes;  // epio_0, fileio_0, multifile_0, iblock_0
    // True when LUNs reported before the failing one stay in the result, false when the failure
    // leaves nothing.
    bool keepsEarlierOnFailure;
    const char* fileBackstoreFailure;  // last line after a failing fileio_0 scan, or ""
};

// gtest finds this by argument lookup, so it must stay in EntryPoint's namespace; otherwise a
// failing case prints the struct's raw bytes.
void PrintTo(const EntryPoint& entryPoint, std::ostream* os) { *os << entryPoint.module; }

const EntryPoint kEntryPoints[] = {
    {"tarniscsitop", ScanJson, {"Advanced LUN", "File LUN", "File LUN", "Block LUN"}, true, ""},
    {"tarniscsitopc", ScanRecords, {"15", "3", "3", "1"}, false, "Get file LUN info failed."},
};

class WalkTest : public ReportTest, public ::testing::WithParamInterface<EntryPoint> {
protected:
    // The set is global to the process, so a name left in it would lose its type in later tests
    // too.
    void TearDown() override {
        gUntyped.clear();
        ReportTest::TearDown();
    }
    const char* Module() const { return GetParam().module; }
    Scan Run() { return GetParam().scan(); }

    // The names of `backstore` in the order the listing returns them.
    std::vector<std::string> ListingOrder(const std::string& backstore, const std::set<std::string>& keep) {
        std::vector<std::string> order;
        // Has to be called once the backstore holds its final entries, since adding one may change
        // the order. The call under test reads the same directory, and the tests rely on both
        // readings agreeing.
        DIR* dir = opendir(tree.Real("/config/target/core/" + backstore).c_str());
        EXPECT_NE(dir, nullptr);
        if (dir == nullptr) return order;
        // Looks only at names, so entries whose type is hidden are still found.
        while (const struct dirent64* e = readdir64(dir))
            if (keep.count(e->d_name) != 0) order.emplace_back(e->d_name);
        closedir(dir);
        return order;
    }
};

INSTANTIATE_TEST_SUITE_P(BothReports, WalkTest, ::testing::ValuesIn(kEntryPoints),
                         [](const auto& info) { return std::string(info.param.module); });

TEST_P(WalkTest, BackstoresComeInCatalogueOrderWithTheirTypes) {
    // Both versions use one tree; the second pass writes the same four LUNs again, now with the
    // text log as their source.
    for (int v : {4, 3}) {
        SCOPED_TRACE(v);
        UseVersion(v);
        // Created in reverse, so that creation order cannot pass for catalogue order.
        AddLun("iblock_0", "LUN_1", DistinctReport(400), "block", "u4");
        AddLun("multifile_0", "LUN_1", DistinctReport(300), "multi", "u3");
        AddLun("fileio_0", "LUN_1", DistinctReport(200), "file", "u2");
        AddLun("epio_0", "LUN_1", DistinctReport(100), "advanced", "u1");
        const Scan scan = Run();
        EXPECT_TRUE(scan.ok);
        // Each name was given to one backstore, so this list shows the order of the backstores
        // themselves: epio_0, fileio_0, multifile_0, iblock_0.
        EXPECT_EQ(scan.names, (std::vector<std::string>{"advanced", "file", "multi", "block"}));
        EXPECT_EQ(scan.types, GetParam().catalogueTypes);
        EXPECT_TRUE(LinesMatch(LogTexts(), {}));
    }
}

TEST_P(WalkTest, TakesOnlyDirectoriesNamedLunInListingOrder) {
    const _tag_io_stat_report_t r = DistinctReport(1);
    // Every entry below would report if the walk took it.
    for (const char* name : {"LUN_a", "LUN_b", "LUN_", "LUN_zz", "lun_c", "LUN", "LUx_d", "xLUN_e", "Lun_f"})
        AddLun("fileio_0", name, r, name, "uuid");
    tree.WriteFile("/config/target/core/fileio_0/LUN_file", "0\n");
    tree.Symlink("LUN_a", "/config/target/core/fileio_0/LUN_link");
    tree.Symlink("../epio_0/LUN_t", "/config/target/core/fileio_0/LUN_far");
    AddLun("epio_0", "LUN_t", r, "target", "uuid");

    const Scan scan = Run();
    EXPECT_TRUE(scan.ok);
    std::vector<std::string> want = {"target"};
    for (const std::string& name : ListingOrder("fileio_0", {"LUN_a", "LUN_b", "LUN_", "LUN_zz"})) want.push_back(name);
    EXPECT_EQ(scan.names, want);
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
}

// More LUNs than the record report gathers in one piece (64), over two
// backstores and with a last piece part full: none is lost, doubled or
// moved.
TEST_P(WalkTest, EveryLunOfALargeTreeComesOnceInOrder) {
    std::vector<std::string> want;
    for (const auto& [backstore, luns] : {std::pair<const char*, int>{"epio_0", 40}, {"fileio_0", 90}}) {
        std::set<std::string> entries;
        for (int i = 0; i < luns; ++i) {
            const std::string entry = "LUN_" + std::to_string(i);
            AddLun(backstore, entry, DistinctReport(static_cast<std::uint64_t>(i)),
                   std::string(backstore) + "-" + entry, "u");
            entries.insert(entry);
        }
        for (const std::string& entry : ListingOrder(backstore, entries))
            want.push_back(std::string(backstore) + "-" + entry);
    }
    const Scan scan = Run();
    EXPECT_TRUE(scan.ok);
    ASSERT_EQ(scan.names.size(), 130u);
    EXPECT_EQ(scan.names, want);
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
}

TEST_P(WalkTest, UntypedEntriesCountOnlyWhenTheyAreDirectories) {
    const _tag_io_stat_report_t r = DistinctReport(1);
    AddLun("fileio_0", "LUN_dir", r, "LUN_dir", "u");
    AddLun("fileio_0", "LUN_typed", r, "LUN_typed", "u");
    AddLun("epio_0", "LUN_t", r, "target", "u");
    tree.Symlink("../epio_0/LUN_t", "/config/target/core/fileio_0/LUN_link");
    tree.WriteFile("/config/target/core/fileio_0/LUN_file", "0\n");
    // Set after the entries exist, leaving LUN_typed with its real type for contrast. The link
    // leads to a directory, so a check that follows links would wrongly take it; the entry itself
    // has to be examined.
    gUntyped = {"LUN_dir", "LUN_link", "LUN_file"};

    const Scan scan = Run();
    EXPECT_TRUE(scan.ok);
    std::vector<std::string> want = {"target"};
    for (const std::string& name : ListingOrder("fileio_0", {"LUN_dir", "LUN_typed"})) want.push_back(name);
    EXPECT_EQ(scan.names, want);
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
}

TEST_P(WalkTest, SkipFlagLeavesOutOnlyLunsWhoseFlagBeginsWithOne) {
    struct Row {
        const char* entry;
        const char* flag;
        bool monitored;
    };
    const Row rows[] = {
        {"LUN_one_nl", "1\n", false}, {"LUN_one", "1", false}, {"LUN_ten", "10\n", false}, {"LUN_zero", "0\n", true},
        {"LUN_blank1", " 1\n", true}, {"LUN_x", "x", true},    {"LUN_nl1", "\n1", true},   {"LUN_two", "2\n", true},
    };
    std::set<std::string> monitored;
    for (const Row& row : rows) {
        AddLun("fileio_0", row.entry, DistinctReport(1), row.entry, "u").Skip(row.flag);
        if (row.monitored) monitored.insert(row.entry);
    }
    const Scan scan = Run();
    EXPECT_TRUE(scan.ok);
    EXPECT_EQ(std::set<std::string>(scan.names.begin(), scan.names.end()), monitored);
    EXPECT_EQ(scan.names.size(), monitored.size());
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
}

// Interleaved with set flags in the listing, an empty flag file must not
// pick up the flag read before it.
TEST_P(WalkTest, EmptySkipFlagMeansMonitored) {
    std::set<std::string> empty;
    // The listing order is not under the test's control; eight of each kind make it likely that
    // some empty flag is read right after a set one.
    for (int i = 0; i < 8; ++i) {
        // All of these share the name "set", which is missing from the expected names, so one
        // taken by mistake shows.
        AddLun("fileio_0", "LUN_set" + std::to_string(i), DistinctReport(1), "set", "u").Skip("1\n");
        const std::string name = "LUN_empty" + std::to_string(i);
        AddLun("fileio_0", name, DistinctReport(1), name, "u").Skip("");
        empty.insert(name);
    }
    const Scan scan = Run();
    EXPECT_TRUE(scan.ok);
    EXPECT_EQ(std::set<std::string>(scan.names.begin(), scan.names.end()), empty);
    EXPECT_EQ(scan.names.size(), empty.size());
}

TEST_P(WalkTest, MissingOrEmptyBackstoresAreNoFailure) {
    tree.Backstore("fileio_0");                                                  // empty
    AddLun("multifile_0", "LUN_0", DistinctReport(1), "gone", "u").Skip("1\n");  // all skipped
    tree.MakeDir("/config/target/core/iblock_0/other");                          // no LUN_ entry
    const Scan scan = Run();
    EXPECT_TRUE(scan.ok);
    EXPECT_TRUE(scan.names.empty());
    EXPECT_TRUE(LinesMatch(LogTexts(), {}));
}

TEST_P(WalkTest, FailedCloseOfBackstoreIsLoggedAndKeepsTheResult) {
    AddLun("fileio_0", "LUN_0", DistinctReport(1), "disk", "u");
    testbed::InjectFault(testbed::Fault::Closedir, "/fileio_0", EIO);
    const Scan scan = Run();
    EXPECT_TRUE(scan.ok);
    EXPECT_EQ(scan.names, std::vector<std::string>{"disk"});
    EXPECT_TRUE(
        LinesMatch(LogTexts(),
                   {{Module(), "Close LUN info dir: \"/config/target/core/fileio_0\" fail, err=Input/output error."}}));
    EXPECT_TRUE(AllLogsAtErr());
}

// fileio_0 broken in one way, after a good LUN of epio_0 and before a LUN
// of iblock_0 that would log if it were reached.
struct Failure {
    const char* label;
    int version;
    // A plain function pointer, so the lambdas in the table may capture nothing; they reach kBad
    // because it is a namespace constant.
    void (*build)(testbed::ConfigTree& tree, int version);
    std::vector<Line> lines;  // module "%M" stands for the entry point's
};

// Must stay above kFailures, which builds its expected lines from this string. Both are set at
// start-up in the order they are defined.
const std::string kBad = "/config/target/core/fileio_0/LUN_bad";

// The LUN at kBad, whole but for `relative`.
void BadLunWithout(testbed::ConfigTree& tree, int version, const std::string& relative) {
    const testbed::LunDir lun = MakeLun(tree, version, "fileio_0", "LUN_bad", DistinctReport(1), "bad", "u");
    // Removing one file from a complete LUN leaves a single cause for the failure. The assertion
    // leaves only this helper, not the calling test.
    ASSERT_EQ(::unlink((lun.RealPath() + "/" + relative).c_str()), 0) << relative;
}

const Failure kFailures[] = {
    {"SkipFlagMissing",
     4,
     [](testbed::ConfigTree& tree, int v) { BadLunWithout(tree, v, "attrib/is_skip_resource_monitor"); },
     {{"CommonFunction", "Open file \"" + kBad + "/attrib/is_skip_resource_monitor\" fail, err=", true},
      {"%M", "Read lun skip resource monitor or not fail."}}},
    {"ReportMissing",
     4,
     [](testbed::ConfigTree& tree, int v) { BadLunWithout(tree, v, "statistics/scsi_lu/iostat"); },
     {{"CommonFunction", "Open LUN info of \"" + kBad + "\" fail, err=No such file or directory."},
      {"%M", "Get LUN info of \"" + kBad + "\" fail, err=No such file or directory."},
      {"%M", "Get LUN \"" + kBad + "\" info fail."}}},
    // The middle line names the read's error, not the close's that came
    // after it.
    {"ReportUnreadableThenUnclosable",
     4,
     [](testbed::ConfigTree& tree, int v) {
         MakeLun(tree, v, "fileio_0", "LUN_bad", DistinctReport(1), "bad", "u");
         testbed::InjectFault(testbed::Fault::Read, kBad + "/statistics/scsi_lu/iostat", EIO);
         testbed::InjectFault(testbed::Fault::Close, kBad + "/statistics/scsi_lu/iostat", ENOSPC);
     },
     {{"CommonFunction", "Read file \"" + kBad + "\" fail, err=Input/output error."},
      {"CommonFunction", "Close file \"" + kBad + "/statistics/scsi_lu/iostat\" fail, err=No space left on device."},
      {"%M", "Get LUN info of \"" + kBad + "\" fail, err=Input/output error."},
      {"%M", "Get LUN \"" + kBad + "\" info fail."}}},
    // No system call failed: a short report and a queue value that does
    // not split name no error.
    {"ReportShort",
     4,
     [](testbed::ConfigTree& tree, int v) {
         MakeLun(tree, v, "fileio_0", "LUN_bad", DistinctReport(1), "bad", "u");
         testbed::InjectFault(testbed::Fault::ShortRead, kBad + "/statistics/scsi_lu/iostat", 0, 1, 100);
     },
     {{"CommonFunction", "Read file \"" + kBad + "\" fail, err=", true},
      {"%M", "Get LUN info of \"" + kBad + "\" fail, err=Success."},
      {"%M", "Get LUN \"" + kBad + "\" info fail."}}},
    {"QueueDoesNotSplit",
     3,
     [](testbed::ConfigTree& tree, int v) {
         tree.Lun("fileio_0", "LUN_bad").Monitored("bad", "u").InfoLog("Queued/Executing/Writeback: 7/2 cmds\n");
         (void)v;
     },
     {{"CommonFunction", "Parse queue (7/2) fail."},
      {"CommonFunction", "Lun iostat parser for \"" + kBad + "\" fail."},
      {"%M", "Get LUN info of \"" + kBad + "\" fail, err=Success."},
      {"%M", "Get LUN \"" + kBad + "\" info fail."}}},
    {"LogMissing",
     3,
     [](testbed::ConfigTree& tree, int v) { BadLunWithout(tree, v, "info_log"); },
     {{"CommonFunction", "Open LUN info of \"" + kBad + "\" fail, err=No such file or directory."},
      {"CommonFunction", "Lun iostat parser for \"" + kBad + "\" fail."},
      {"%M", "Get LUN info of \"" + kBad + "\" fail, err=No such file or directory."},
      {"%M", "Get LUN \"" + kBad + "\" info fail."}}},
    {"NameMissing",
     3,
     [](testbed::ConfigTree& tree, int v) { BadLunWithout(tree, v, "attrib/lun_name"); },
     {{"CommonFunction", "Open file \"" + kBad + "/attrib/lun_name\" fail, err=", true},
      {"%M", "Read lun name fail."},
      {"%M", "Get LUN \"" + kBad + "\" info fail."}}},
    {"UuidUnreadable",
     4,
     [](testbed::ConfigTree& tree, int v) {
         MakeLun(tree, v, "fileio_0", "LUN_bad", DistinctReport(1), "bad", "u");
         testbed::InjectFault(testbed::Fault::Read, kBad + "/attrib/uuid", EIO);
     },
     {{"CommonFunction", "Read file \"" + kBad + "/attrib/uuid\" fail, err=Input/output error."},
      {"%M", "Read lun uuid fail."},
      {"%M", "Get LUN \"" + kBad + "\" info fail."}}},
    {"BackstoreIsAFile",
     4,
     [](testbed::ConfigTree& tree, int) { tree.WriteFile("/config/target/core/fileio_0", "LUN_0\n"); },
     {{"%M", "Open LUN info dir: \"/config/target/core/fileio_0\" fail."}}},
    {"BackstoreUnreadable",
     4,
     [](testbed::ConfigTree& tree, int v) {
         MakeLun(tree, v, "fileio_0", "LUN_bad", DistinctReport(1), "bad", "u");
         testbed::InjectFault(testbed::Fault::Opendir, "/config/target/core/fileio_0", EACCES);
     },
     {{"%M", "Open LUN info dir: \"/config/target/core/fileio_0\" fail."}}},
};

TEST_P(WalkTest, FailureEndsTheCallWithItsMessages) {
    for (const Failure& row : kFailures) {
        SCOPED_TRACE(row.label);
        testbed::ConfigTree fresh;  // each row on a tree of its own
        fresh.SetVersion(row.version);
        MakeLun(fresh, row.version, "epio_0", "LUN_good", DistinctReport(1), "good", "u");
        MakeLun(fresh, row.version, "iblock_0", "LUN_later", DistinctReport(1), "later", "u");
        ASSERT_EQ(
            ::unlink(fresh.Real("/config/target/core/iblock_0/LUN_later/attrib/is_skip_resource_monitor").c_str()), 0);
        row.build(fresh, row.version);

        const int descriptors = OpenDescriptors();
        const Scan scan = Run();
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a file or directory was left open";
        EXPECT_FALSE(scan.ok);
        EXPECT_EQ(scan.names,
                  GetParam().keepsEarlierOnFailure ? std::vector<std::string>{"good"} : std::vector<std::string>{});
        std::vector<Line> want = row.lines;
        for (Line& line : want)
            if (line.module == "%M") line.module = Module();
        if (*GetParam().fileBackstoreFailure != '\0') want.push_back({Module(), GetParam().fileBackstoreFailure});
        EXPECT_TRUE(LinesMatch(LogTexts(), want));
        testbed::ClearFaults();
    }
    EXPECT_TRUE(AllLogsAtErr());
}

}  // namespace
}  // namespace report_test
