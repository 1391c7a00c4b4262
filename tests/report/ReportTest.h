// SPDX-License-Identifier: Apache-2.0
// Shared ground of the report tests: LUNs whose statistics come from either
// source, and log lines matched by module and message.
#ifndef TARN_TESTS_REPORT_REPORTTEST_H
#define TARN_TESTS_REPORT_REPORTTEST_H

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestbedTest.h"
#include "tarniscsitop.h"

namespace report_test {

constexpr std::uint64_t kMax = UINT64_MAX;

// Distinct values in every named word, so that a swapped field shows.
inline _tag_io_stat_report_t DistinctReport(std::uint64_t base) {
    _tag_io_stat_report_t r{};
    std::uint64_t* word = &r.QueueQUE;
    for (std::size_t i = 0; i < sizeof r / sizeof *word; ++i) word[i] = base + i;
    return r;
}

// The text log that carries the same named values as `r`.
inline std::string InfoLogFor(const _tag_io_stat_report_t& r) { return testbed::InfoLogText(r); }

// A line of `module` (tarniscsitop, tarniscsitopc, CommonFunction) whose
// message is `text` exactly, or begins with it when `prefix` is set.
struct Line {
    std::string module;
    std::string text;
    bool prefix = false;
};

// "<module>.cpp:<line> <text>", with any line number.
inline bool LineMatches(const std::string& got, const Line& want) {
    const std::string head = want.module + ".cpp:";
    if (got.compare(0, head.size(), head) != 0) return false;
    std::size_t pos = head.size();
    const std::size_t digits = got.find_first_not_of("0123456789", pos);
    if (digits == pos || digits == std::string::npos || got[digits] != ' ') return false;
    const std::string rest = got.substr(digits + 1);
    return want.prefix ? rest.compare(0, want.text.size(), want.text) == 0 : rest == want.text;
}

inline ::testing::AssertionResult LinesMatch(const std::vector<std::string>& got, const std::vector<Line>& want) {
    bool ok = got.size() == want.size();
    for (std::size_t i = 0; ok && i < want.size(); ++i) ok = LineMatches(got[i], want[i]);
    if (ok) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "logged:";
    for (const std::string& g : got) failure << "\n  " << g;
    failure << "\nexpected:";
    for (const Line& w : want) failure << "\n  " << w.module << ".cpp:N " << w.text << (w.prefix ? "..." : "");
    return failure;
}

// A monitored LUN whose statistics are `r` in the source that `version` reads.
inline testbed::LunDir MakeLun(testbed::ConfigTree& tree, int version, const std::string& backstore,
                               const std::string& entry, const _tag_io_stat_report_t& r, const std::string& name,
                               const std::string& uuid) {
    testbed::LunDir lun = tree.Lun(backstore, entry);
    lun.Monitored(name, uuid);
    if (version == 4)
        lun.Iostat(r);
    else
        lun.InfoLog(InfoLogFor(r));
    return lun;
}

struct FreeBlock {
    void operator()(_tag_LunIostatInfo* p) const { std::free(p); }
};
using Block = std::unique_ptr<_tag_LunIostatInfo, FreeBlock>;

class ReportTest : public testbed::TestbedTest {
protected:
    void SetUp() override {
        testbed::TestbedTest::SetUp();
        UseVersion(4);
    }
    void UseVersion(int v) {
        version_ = v;
        tree.SetVersion(v);
    }

    testbed::LunDir AddLun(const std::string& backstore, const std::string& entry, const _tag_io_stat_report_t& r,
                           const std::string& name, const std::string& uuid) {
        return MakeLun(tree, version_, backstore, entry, r, name, uuid);
    }

    struct Records {
        int count;
        Block block;
    };
    static Records CallRecords() {
        int count = -2;
        _tag_LunIostatInfo* p = GetTarniscsitopInfoStructs(&count);
        return Records{count, Block(p)};
    }

    int version_ = 4;
};

}  // namespace report_test

#endif
