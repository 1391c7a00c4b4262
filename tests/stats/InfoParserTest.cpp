// SPDX-License-Identifier: Apache-2.0
// LunInfoParser on real files: the stream reading around the grammar, the
// caller's object, and the messages of each way out.
#include <cerrno>
#include <string>
#include <vector>

#include "StatsTest.h"
#include "tarniscsitop.h"

namespace stats {
namespace {

using InfoParserTest = StatsTest;
using Messages_ = std::vector<std::string>;
using namespace std::string_literals;

// The value starts as an object, so even an empty list gives {} and not null. A key given twice
// keeps its later value.
Json::Value Object(std::initializer_list<std::pair<const char*, const char*>> members) {
    Json::Value v(Json::objectValue);
    for (const auto& m : members) v[m.first] = m.second;
    return v;
}

TEST_F(InfoParserTest, ReadsTheWholeFileIntoStringMembers) {
    testbed::LunDir lun = Lun();
    // A line far longer than any buffer, a NUL inside a line, CR LF lines
    // and a last line without its newline.
    std::string longLine;
    for (int i = 0; i < 20000; ++i) longLine += "Pass" + std::to_string(i) + ": " + std::to_string(i) + " ";
    longLine += "UDEV PATH: /dev/long\n";
    lun.InfoLog("ReadBytes: 123\n" + longLine + "WriteBytes: 5\0 File: /hidden\n"s +
                "Queued/Executing/Writeback: 7/2/1 cmds\r\n"
                "TotalIOPS: 9");
    Json::Value target;
    EXPECT_EQ(LunInfoParser(lun.Path().c_str(), target), 1);
    EXPECT_EQ(target, Object({{"ReadBytes", "123"},
                              {"Path", "/dev/long"},
                              {"Queue", "7/2/1"},
                              {"QueueQUE", "7"},
                              {"QueueEXE", "2"},
                              {"QueueWBK", "1"}}));
    for (const auto& name : target.getMemberNames()) EXPECT_TRUE(target[name].isString()) << name;
    EXPECT_EQ(Messages(), Messages_{});
}

TEST_F(InfoParserTest, AddsToTheCallersObjectAndKeepsNullWhenNothingIsStored) {
    testbed::LunDir lun = Lun();
    lun.InfoLog("ReadBytes: 2\nno pair here\n");
    Json::Value target = Object({{"ReadBytes", "1"}, {"device", "LUN_0"}});
    // ReadBytes is replaced, while device, which the log does not name, survives. The line without
    // a colon is no error.
    EXPECT_EQ(LunInfoParser(lun.Path().c_str(), target), 1);
    EXPECT_EQ(target, Object({{"ReadBytes", "2"}, {"device", "LUN_0"}}));

    const char* const nothing[] = {"", "\n\n", "Key:\n: v\nno colon\n"};
    for (const char* log : nothing) {
        lun.InfoLog(log);
        // Null again for each text: a parser that made it an empty object before the first store
        // would fail the check below.
        Json::Value empty;
        EXPECT_EQ(LunInfoParser(lun.Path().c_str(), empty), 1);
        EXPECT_TRUE(empty.isNull()) << '"' << log << '"';
    }
}

// The last line, read after the file's end, is the queue line and has no
// line feed: it is stored, or its failed split fails the call, as on any
// other line. A value that runs to the end of the file has no separator
// after it and is not stored.
TEST_F(InfoParserTest, AQueueLineWithoutLineFeedAtTheEndCountsLikeAnyOther) {
    testbed::LunDir lun = Lun();
    const Json::Value stored =
        Object({{"ReadBytes", "1"}, {"Queue", "7/2/1"}, {"QueueQUE", "7"}, {"QueueEXE", "2"}, {"QueueWBK", "1"}});
    // Past the first read: the last line then begins in one read and ends in a later one.
    const std::string longLine = "Pass: " + std::string(5000, 'x') + "\n";
    struct Row {
        const char* label;
        std::string log;
        int rc;
        Json::Value target;
        Messages_ messages;
    };
    const Row rows[] = {
        {"stored", "ReadBytes: 1\nQueued/Executing/Writeback: 7/2/1 cmds", 1, stored, {}},
        {"stored across reads", "ReadBytes: 1\n" + longLine + "Queued/Executing/Writeback: 7/2/1 cmds", 1, stored, {}},
        {"CR before the end", "ReadBytes: 1\nQueued/Executing/Writeback: 7/2/1\r", 1, stored, {}},
        {"value up to the end", "ReadBytes: 1\nQueued/Executing/Writeback: 7/2/1", 1, Object({{"ReadBytes", "1"}}), {}},
        {"failed split",
         "ReadBytes: 1\nQueued/Executing/Writeback: 7/2 cmds",
         0,
         Object({{"ReadBytes", "1"}}),
         {"Parse queue (7/2) fail."}},
        {"failed split across reads",
         "ReadBytes: 1\n" + longLine + "Queued/Executing/Writeback: 7/2 cmds",
         0,
         Object({{"ReadBytes", "1"}}),
         {"Parse queue (7/2) fail."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        lun.InfoLog(row.log);
        Json::Value target;
        EXPECT_EQ(LunInfoParser(lun.Path().c_str(), target), row.rc);
        EXPECT_EQ(target, row.target);
        EXPECT_EQ(Messages(), row.messages);
    }
}

TEST_F(InfoParserTest, FailuresKeepWhatWasStoredAndLogTheirMessages) {
    testbed::LunDir lun = Lun();
    const std::string dir = lun.Path();
    const std::string closeFail = "Close LUN info of \"" + dir + "\" fail, err=Input/output error.";
    const int descriptors = OpenDescriptors();

    // No info_log has been written yet, so the open fails and the object must come back as it went
    // in.
    Json::Value target = Object({{"x", "y"}});
    EXPECT_EQ(LunInfoParser(dir.c_str(), target), 0);
    EXPECT_EQ(target, Object({{"x", "y"}}));
    EXPECT_EQ(Messages(), Messages_{"Open LUN info of \"" + dir + "\" fail, err=No such file or directory."});

    // The rest of the file after a failed split is not read.
    lun.InfoLog("ReadBytes: 1\nQueued/Executing/Writeback: 7/2 cmds\nWriteBytes: 2\n");
    target = Json::Value();
    EXPECT_EQ(LunInfoParser(dir.c_str(), target), 0);
    EXPECT_EQ(target, Object({{"ReadBytes", "1"}}));
    // Messages() gives what was logged since it was last asked, so the open failure from above
    // does not show up again. The text quotes the value that has two parts where three are needed.
    EXPECT_EQ(Messages(), Messages_{"Parse queue (7/2) fail."});

    // The log with the bad queue value is still in place, so one call meets both failures: the
    // split is reported first, then the close, and the result stays 0.
    testbed::InjectFault(testbed::Fault::Close, "/info_log", EIO);
    target = Json::Value();
    EXPECT_EQ(LunInfoParser(dir.c_str(), target), 0);
    EXPECT_EQ(Messages(), (Messages_{"Parse queue (7/2) fail.", closeFail}));

    lun.InfoLog("ReadBytes: 1\n");
    testbed::InjectFault(testbed::Fault::Close, "/info_log", EIO);
    target = Json::Value();
    EXPECT_EQ(LunInfoParser(dir.c_str(), target), 1);
    EXPECT_EQ(target, Object({{"ReadBytes", "1"}}));
    EXPECT_EQ(Messages(), Messages_{closeFail});

    // A read error ends the file quietly with what was stored so far.
    lun.InfoLog("ReadBytes: 1\nWriteBytes: 2\n");
    // "ReadBytes: 1\n" is 13 bytes, so the first read delivers exactly one whole line and the next
    // read meets the EIO.
    testbed::InjectFault(testbed::Fault::ShortRead, "/info_log", 0, 1, 13);
    testbed::InjectFault(testbed::Fault::Read, "/info_log", EIO);
    target = Json::Value();
    EXPECT_EQ(LunInfoParser(dir.c_str(), target), 1);
    EXPECT_EQ(target, Object({{"ReadBytes", "1"}}));
    EXPECT_EQ(Messages(), Messages_{});
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace stats
