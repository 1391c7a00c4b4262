// SPDX-License-Identifier: Apache-2.0
// The info_log grammar over buffers: a table of logs and what they store,
// and a comparison with the sscanf reading on generated logs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "LogGenerator.h"
#include "ScanReference.h"
#include "stats/InfoLogGrammar.h"

namespace {

using namespace std::string_literals;
using Members = std::map<std::string, std::string>;

// Store keeps the latest value for a member, because the map assignment overwrites, while stores
// counts each call. Comparing the two shows a repeated store that the map alone would hide. Both
// views are copied into strings, so members stays usable after the scanned buffer is gone.
struct MapSink final : tarn::infolog::Sink {
    void Store(std::string_view member, std::string_view value) override {
        members[std::string(member)] = std::string(value);
        ++stores;
    }
    Members members;
    int stores = 0;
};

// What one scan produced, with owned strings. failedQueue is empty when ok is true.
struct Scanned {
    bool ok;
    Members members;
    std::string failedQueue;
};

// Runs ScanLog over the whole string by length, so a NUL inside the log does not shorten it. The
// failed view is read just when the scan reports failure, and it is copied before returning
// because callers may pass a temporary log.
Scanned Scan(const std::string& log) {
    MapSink sink;
    std::string_view failed;
    const bool ok = tarn::infolog::ScanLog(log.data(), log.size(), sink, &failed);
    return {ok, sink.members, ok ? std::string() : std::string(failed)};
}

// One row: the input log, the expected return value and the exact set of members that must remain
// after the scan.
struct Case {
    const char* name;
    std::string log;
    bool ok;
    Members members;
};

const std::vector<Case>& Cases() {
    // The rows with an embedded NUL need the s suffix, since a plain literal would end at the NUL.
    // A line with a single pair stores its own key, but a blank or CR after the value makes it
    // compound, and then just path and queue pairs count. In "Size: 10 MB File: /dev/y" the second
    // key therefore reads "MB File", matches no prefix and stores nothing. The length rows sit on
    // both sides of a limit: keys and values of 511 characters fit, while 512 gives up the rest of
    // that line but not the next one.
    static const std::vector<Case> cases = {
        {"empty", "", true, {}},
        {"simple", "ReadBytes: 123456\nWriteBytes:\t77\n", true, {{"ReadBytes", "123456"}, {"WriteBytes", "77"}}},
        {"no_pair_lines", "Key:\nno colon here\n\n   \n: value\n:\n", true, {}},
        {"leading_space_and_space_before_colon", "   Read Bytes : 5\n", true, {{"Read Bytes ", "5"}}},
        {"simple_line_keeps_prefixed_keys",
         "File: /a\nUDEV PATH: /b\nTCM EPIO File: /c\nQueued/x: 1/2\n",
         true,
         {{"File", "/a"}, {"UDEV PATH", "/b"}, {"TCM EPIO File", "/c"}, {"Queued/x", "1/2"}}},
        {"trailing_blank_makes_compound", "ReadBytes: 1 \nWriteBytes: 2\t\nTotalIOPS: 3\r\n", true, {}},
        {"crlf_path_and_queue",
         "File: /dev/sdb\r\nQueued/Executing/Writeback: 7/2/1\r\n",
         true,
         {{"Path", "/dev/sdb"}, {"Queue", "7/2/1"}, {"QueueQUE", "7"}, {"QueueEXE", "2"}, {"QueueWBK", "1"}}},
        {"queue_with_unit_then_path",
         "Queued/Executing/Writeback: 7/2/1 cmds  TCM EPIO File: /dev/sdb\n",
         true,
         {{"Queue", "7/2/1"}, {"QueueQUE", "7"}, {"QueueEXE", "2"}, {"QueueWBK", "1"}}},
        {"passed_over_then_path", "Mode: rw  UDEV PATH: /dev/x  File: /other\n", true, {{"Path", "/dev/x"}}},
        {"unit_word_hides_path_prefix", "Size: 10 MB File: /dev/y\n", true, {}},
        {"near_prefixes_are_passed_over",
         "x: 1 Fil: /a Queued: 1/2 UDEV PAT: /b TCM EPIO Fil: /c Path: /d\n",
         true,
         {}},
        {"filename_is_path_pair", "Dev: 0 Filename: /img\n", true, {{"Path", "/img"}}},
        {"four_parts",
         "Queued/a: 1/2/3/4 x\n",
         true,
         {{"Queue", "1/2/3/4"}, {"QueueQUE", "1"}, {"QueueEXE", "2"}, {"QueueWBK", "3"}}},
        {"colons_in_value", "Started: 12:30:45\n", true, {{"Started", "12:30:45"}}},
        {"later_store_wins_across_kinds",
         "Path: /first\nx: 1 File: /second\nPath: /third\n",
         true,
         {{"Path", "/third"}}},
        {"last_line_without_newline", "ReadBytes: 9\nA: 1 File: /p", true, {{"ReadBytes", "9"}}},
        {"last_pair_without_separator_after_path", "A: 1 File: /p ", true, {{"Path", "/p"}}},
        {"nul_hides_rest_of_line", "ReadBytes: 1\0 File: /p\nWriteBytes: 2\n"s, true, {{"WriteBytes", "2"}}},
        {"nul_before_newline_leaves_no_separator", "A: 1 File: /p\0\nB: 2\n"s, true, {{"B", "2"}}},
        {"key_511_fits", std::string(511, 'k') + ": v\n", true, {{std::string(511, 'k'), "v"}}},
        {"key_512_finishes_line", std::string(512, 'k') + ": v\nB: 2\n", true, {{"B", "2"}}},
        {"value_511_fits", "V: " + std::string(511, 'v') + "\n", true, {{"V", std::string(511, 'v')}}},
        {"value_512_finishes_line", "A: " + std::string(512, 'v') + " File: /p\nB: 2\n", true, {{"B", "2"}}},
        {"queue_part_51_fits",
         "Queued/q: " + std::string(51, '1') + "/2/" + std::string(51, '3') + " c\n",
         true,
         {{"Queue", std::string(51, '1') + "/2/" + std::string(51, '3')},
          {"QueueQUE", std::string(51, '1')},
          {"QueueEXE", "2"},
          {"QueueWBK", std::string(51, '3')}}},
    };
    return cases;
}

// The maps are compared whole, so an unexpected extra member fails a row just as a missing one
// does.
TEST(InfoLogGrammar, StoresWhatEachLineHolds) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Scanned got = Scan(c.log);
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.members, c.members);
    }
}

// Each value lacks a non-empty part or has one of 52 characters, one more than the 51 the table
// above accepts. A failed split must end the scan at that line.
TEST(InfoLogGrammar, FailedSplitStopsTheLogAndNamesTheValue) {
    const std::string bad[] = {"1/2",
                               "1//3",
                               "/1/2",
                               "1/2/",
                               "1",
                               std::string(52, '1') + "/2/3",
                               "1/" + std::string(52, '2') + "/3",
                               "1/2/" + std::string(52, '3')};
    for (const std::string& value : bad) {
        SCOPED_TRACE(value);
        // The " cmds" after the value supplies the separator that completes the pair. The lines
        // around it show the extent of the stop: ReadBytes comes before the queue line and stays,
        // WriteBytes comes after it and must be absent.
        const Scanned got = Scan("ReadBytes: 5\nQueued/E/W: " + value + " cmds\nWriteBytes: 6\n");
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.failedQueue, value);
        EXPECT_EQ(got.members, (Members{{"ReadBytes", "5"}}));
    }
}

// The first queue or path pair that matches settles a compound line. Here 1/2/3 is stored, and
// both File and the second queue on the same line are passed over.
TEST(InfoLogGrammar, ALineStoresOnceOrOneQueueGroup) {
    MapSink sink;
    std::string_view failed;
    const std::string line = "Queued/E: 1/2/3 File: /p Queued/F: 4/5/6\n";
    ASSERT_TRUE(tarn::infolog::ScanLog(line.data(), line.size(), sink, &failed));
    // Four calls are the whole value plus its three parts. The count matters because a second
    // group would overwrite the same four keys and leave the map the same size.
    EXPECT_EQ(sink.stores, 4);
    EXPECT_EQ(sink.members.count("Path"), 0U);
    EXPECT_EQ(sink.members["QueueQUE"], "1");
}

TEST(InfoLogGrammar, MatchesTheSscanfReadingOnGeneratedLogs) {
    std::mt19937 rng(20261222);
    // The variable counts as set even when its value is empty, since just its presence is tested.
    const int runs = std::getenv("TARN_UNDER_VALGRIND") != nullptr ? 300 : 5000;
    int failedSplits = 0;
    int withMembers = 0;
    for (int i = 0; i < runs; ++i) {
        const std::string log = logs::Generated(rng);
        const scanref::Outcome want = scanref::ParseWithSscanf(log);
        const Scanned got = Scan(log);
        // ASSERT ends the test at the first mismatch, so one bad log does not flood the output.
        // PrintToString escapes control bytes, which keeps a NUL or CR in the log visible.
        ASSERT_EQ(got.ok, want.ok) << testing::PrintToString(log);
        ASSERT_EQ(got.members, want.members) << testing::PrintToString(log);
        ASSERT_EQ(got.failedQueue, want.failedQueue) << testing::PrintToString(log);
        // These tallies guard the generator. With 5000 runs the checks after the loop need more
        // than 100 failed splits and more than 1250 logs with members; with 300 runs, more than 6
        // and more than 75.
        failedSplits += want.ok ? 0 : 1;
        withMembers += want.members.empty() ? 0 : 1;
    }
    // The generated logs must reach both outcomes, or the comparison says little.
    EXPECT_GT(failedSplits, runs / 50);
    EXPECT_GT(withMembers, runs / 4);
}

}  // namespace
