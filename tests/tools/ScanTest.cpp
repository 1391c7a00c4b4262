// SPDX-License-Identifier: Apache-2.0
// The tools' scan on real trees: every LUN with its own outcome, by its
// backstore and directory, whatever one LUN's files are.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "Prometheus.h"
#include "Report.h"
#include "Scan.h"
#include "Table.h"
#include "internal/Layout.h"
#include "tarniscsitop.h"

namespace tarntools {
namespace {

// Builds throw-away configfs-like trees under /tmp, scans them and checks the report, the faults,
// the Prometheus text and the records made from them. A test fills a Tree through Lun and Write,
// may damage or remove parts of it, then hands it to ScanOf, which returns the ScanResult to
// check. The scan reads the files on disk, so the Tree has to live until the scan is done; its
// destructor removes the directory. Rates need two scans of one tree with a change between them.
class Tree {
public:
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a
    // pointer to a literal. Writing the version file also creates target/, without which a scan
    // ends with "no target core".
    Tree() {
        char dir[] = "/tmp/luntop-scan-XXXXXX";
        root_ = mkdtemp(dir);
        Write("target/version", "Target Engine Core ConfigFS Infrastructure v4.1.0 on Linux/x86_64\n");
    }
    // EXPECT and not ASSERT: the fatal macros return from the function, which a destructor does
    // not allow. A tree that cannot be removed still fails the test.
    ~Tree() { EXPECT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0); }
    const std::string& root() const { return root_; }

    // `rel` is relative to the root. Missing parent directories are made on the way; mkdir's
    // result is ignored because a parent that an earlier call made gives EEXIST.
    void Write(const std::string& rel, const std::string& data) {
        std::string path = root_ + "/" + rel;
        // The search starts behind the root's own slash, so the root is not made again.
        // "target/core/epio_0" makes target and target/core; the last part has no slash after it
        // and becomes the file.
        for (size_t at = path.find('/', root_.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        // Opening truncates, so a second Write to a path replaces its content. The temporary
        // stream closes at the end of the statement, before a scan can start.
        std::ofstream(path, std::ios::binary) << data;
    }

    // A LUN whose ReadBytes is `readBytes`, named `name`.
    std::string Lun(const std::string& backstore, const std::string& dir, const std::string& name, uint64_t readBytes) {
        // The path returned is relative to the root, as Write wants it; a direct system call has
        // to put root() before it.
        std::string lun = "target/core/" + backstore + "/" + dir;
        Write(lun + "/attrib/is_skip_resource_monitor", "0\n");
        Write(lun + "/attrib/lun_name", name + "\n");
        Write(lun + "/attrib/uuid", "uuid-" + name + "\n");
        _tag_io_stat_report_t report{};
        report.ReadBytes = readBytes;
        report.WriteBytes = readBytes / 2;
        // The file is the struct's bytes as they lie in memory, exactly sizeof report long. The
        // counters not set above are zero.
        Write(lun + "/statistics/scsi_lu/iostat", std::string(reinterpret_cast<const char*>(&report), sizeof report));
        return lun;
    }

private:
    std::string root_;
};

// The scanner reads t.root() but names files under "shown", so the expected messages need not know
// the random directory name.
ScanResult ScanOf(const Tree& t) {
    Scanner scanner;
    return scanner.Scan({t.root(), "shown"}, std::chrono::seconds(20));
}

// 12 LUNs, the 6th broken one way: the other 11 keep their exact values.
TEST(ScanTest, OneBrokenLunIsReportedWithItsCauseAndHidesNoOther) {
    // LUN i lies in backstore i % 4 and directory i / 4. The broken one, i = 5, is therefore
    // fileio_0/LUN_1.
    const char* const backstores[] = {"epio_0", "fileio_0", "multifile_0", "iblock_0"};
    const struct {
        const char* what;
        std::function<void(Tree&, const std::string& lun)> breakIt;
        const char* cause;
    } cases[] = {
        {"cut to 200 bytes",
         [](Tree& t, const std::string& lun) { t.Write(lun + "/statistics/scsi_lu/iostat", std::string(200, 'x')); },
         "statistics/scsi_lu/iostat\" is short: the file ended before a whole statistics report"},
        {"empty", [](Tree& t, const std::string& lun) { t.Write(lun + "/statistics/scsi_lu/iostat", ""); },
         "statistics/scsi_lu/iostat\" is short"},
        {"missing",
         [](Tree& t, const std::string& lun) {
             // A failed ASSERT here leaves only the lambda, not the test around it.
             ASSERT_EQ(unlink((t.root() + "/" + lun + "/statistics/scsi_lu/iostat").c_str()), 0);
         },
         "statistics/scsi_lu/iostat\" cannot be opened: No such file or directory"},
        {"a directory",
         [](Tree& t, const std::string& lun) {
             std::string f = t.root() + "/" + lun + "/statistics/scsi_lu/iostat";
             // mkdir cannot replace an existing file, so the file goes first.
             ASSERT_EQ(unlink(f.c_str()), 0);
             ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
         },
         "statistics/scsi_lu/iostat\" cannot be read: Is a directory"},
        {"a FIFO that nobody writes",
         [](Tree& t, const std::string& lun) {
             std::string f = t.root() + "/" + lun + "/statistics/scsi_lu/iostat";
             ASSERT_EQ(unlink(f.c_str()), 0);
             // A plain blocking open of this FIFO would wait for a writer for ever. The scan has
             // to come back and find no data, hence "is short".
             ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
         },
         "statistics/scsi_lu/iostat\" is short"},
        {"a name of 1,000 bytes",
         [](Tree& t, const std::string& lun) { t.Write(lun + "/attrib/lun_name", std::string(1000, 'n')); },
         "attrib/lun_name\" is too big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case, so that one kind of damage does not reach the next.
        Tree t;
        std::string broken;
        for (int i = 0; i < 12; ++i) {
            std::string lun = t.Lun(backstores[i % 4], "LUN_" + std::to_string(i / 4), "lun" + std::to_string(i),
                                    1000000u * static_cast<uint64_t>(i + 1));
            if (i == 5) broken = lun;
        }
        c.breakIt(t, broken);
        ScanResult scan = ScanOf(t);
        // A LUN that fails leaves the scan complete: it keeps its entry among the 12 and is
        // counted and named as a fault.
        EXPECT_TRUE(scan.Complete()) << scan.problem;
        ASSERT_EQ(scan.report.size(), 12u);
        EXPECT_EQ(scan.failedLuns, 1u);
        ASSERT_EQ(scan.faults.size(), 1u);
        EXPECT_EQ(scan.faults[0].backstore, "fileio_0");
        EXPECT_EQ(scan.faults[0].lun, "LUN_1");
        EXPECT_NE(scan.faults[0].Text().find("LUN LUN_1 of backstore fileio_0"), std::string::npos)
            << scan.faults[0].Text();
        EXPECT_NE(scan.faults[0].path.find("shown/target/core/fileio_0/LUN_1/"), std::string::npos);
        EXPECT_NE(scan.faults[0].Text().find(c.cause), std::string::npos) << scan.faults[0].Text();
        size_t read = 0;
        for (const Json::Value& e : scan.report) {
            const std::string name = e["device"].asString();
            if (e.isMember("failed")) {
                EXPECT_EQ(e["backstore"].asString() + "/" + e["lun"].asString(), "fileio_0/LUN_1");
                // The failed entry has no ReadBytes at all, since a zero could be taken for a real
                // figure.
                EXPECT_FALSE(e.isMember("ReadBytes"));
                continue;
            }
            ++read;
            // The index comes from the name, so report order does not matter: "lun7" gives 7,
            // which must be iblock_0/LUN_1 with 8,000,000 bytes read.
            const int i = std::stoi(name.substr(3));
            EXPECT_EQ(e["backstore"].asString(), backstores[i % 4]);
            EXPECT_EQ(e["lun"].asString(), "LUN_" + std::to_string(i / 4));
            EXPECT_EQ(CounterNumber(e["ReadBytes"]), 1000000u * static_cast<uint64_t>(i + 1)) << name;
            EXPECT_EQ(e["uuid"].asString(), "uuid-" + name);
        }
        EXPECT_EQ(read, 11u);

        const std::string text = PrometheusText(scan.report);
        EXPECT_NE(text.find("tarniscsitop_luns 12\n"), std::string::npos);
        EXPECT_NE(text.find("tarniscsitop_luns_failed 1\n"), std::string::npos);
        // The failed LUN still has a sample, with value 0 and its place as labels, but no byte
        // counter under an empty name.
        EXPECT_NE(text.find("backstore=\"fileio_0\",lun=\"LUN_1\"} 0\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("tarniscsitop_lun_read_bytes_total{device=\"\",uuid=\"\",type=\"File LUN\",backstore=\""
                            "fileio_0\",lun=\"LUN_1\""),
                  std::string::npos);
        EXPECT_EQ(text.find("duplicate="), std::string::npos);
    }
}

// One LUN's bad file leaves Complete() true; a missing target directory or a backstore that cannot
// be listed makes it false.
TEST(ScanTest, TheWholeScanFailsOnlyForTheTreeOrABackstore) {
    {
        Tree t;
        ASSERT_EQ(system(("rm -rf '" + t.root() + "/target'").c_str()), 0);
        ScanResult scan = ScanOf(t);
        EXPECT_FALSE(scan.Complete());
        EXPECT_FALSE(scan.targetCore);
        EXPECT_EQ(scan.problem, "no target core: shown/target does not exist");
    }
    {
        // A backstore that is a file cannot be listed; the others still are.
        Tree t;
        t.Lun("epio_0", "LUN_0", "a", 1);
        t.Write("target/core/fileio_0", "not a directory");
        t.Lun("iblock_0", "LUN_0", "b", 2);
        ScanResult scan = ScanOf(t);
        EXPECT_FALSE(scan.Complete());
        EXPECT_EQ(scan.report.size(), 2u);
        EXPECT_NE(scan.problem.find("backstore fileio_0: \"shown/target/core/fileio_0\" cannot be opened"),
                  std::string::npos)
            << scan.problem;
    }
}

// The same name and UUID in two backstores; the first goes away. The
// survivor is matched by its directory, not by report order.
TEST(ScanTest, LunsAreMatchedByBackstoreAndDirectory) {
    Tree t;
    std::string gone = t.Lun("fileio_0", "LUN_2", "shared", 1000000);
    t.Lun("multifile_0", "LUN_0", "shared", 50000000000ull);
    std::vector<luntop::Lun> before = luntop::LunsFromReport(ScanOf(t).report);
    ASSERT_EQ(system(("rm -rf '" + t.root() + "/" + gone + "'").c_str()), 0);
    // The survivor has read 10,000,000 bytes more, which over 10 seconds is 1,000,000 per second.
    // Matched by name and UUID to the removed LUN's 1,000,000 bytes, it would show 5,000,900,000.
    t.Lun("multifile_0", "LUN_0", "shared", 50000000000ull + 10000000);
    std::vector<luntop::Lun> now = luntop::LunsFromReport(ScanOf(t).report);
    ASSERT_EQ(now.size(), 1u);
    std::vector<luntop::Row> rows = luntop::ComputeRows(before, now, 10);
    ASSERT_TRUE(rows[0].hasRates);
    EXPECT_DOUBLE_EQ(rows[0].readBytesPerSec, 1000000.0);
}

TEST(ScanTest, TheRecordsOfATreeAreTheHostsAndEndAtTheFirstFailure) {
    Tree t;
    t.Lun("epio_0", "LUN_0", "a", 4096);
    t.Lun("iblock_0", "LUN_0", "b", 8192);
    // A start value that is no valid result shows that the call itself wrote the 2.
    int count = -1;
    _tag_LunIostatInfo* block = TreeRecords({t.root(), t.root()}, &count);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(block[0].LunName, "a");
    EXPECT_EQ(block[0].LunType, 15);
    EXPECT_STREQ(block[1].Uuid, "uuid-b");
    // The block belongs to the caller and is released with free.
    free(block);
    // The first LUN still reads well, yet one bad LUN after it gives a null block and count -1,
    // not a shorter list.
    t.Write("target/core/iblock_0/LUN_0/attrib/uuid", std::string(600, 'u'));
    block = TreeRecords({t.root(), t.root()}, &count);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(count, -1);
}

}  // namespace
}  // namespace tarntools
