// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Formats.h"

namespace luntop {
namespace {

// Builds one record for the tests. The memset makes every counter not set here 0 and, as strncpy
// copies at most one byte less than the field holds, leaves a terminator after even an overlong
// name or uuid. Of the counters only ReadThroughput (200) and QueueQUE (7) are set; they are the
// first and last numbers of a CSV row, so a shifted or lost column shows.
_tag_LunIostatInfo Record(const char* name, const char* uuid, int32_t type) {
    _tag_LunIostatInfo r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.LunName, name, sizeof r.LunName - 1);
    std::strncpy(r.Uuid, uuid, sizeof r.Uuid - 1);
    r.LunType = type;
    r.ReadThroughput = 200;
    r.QueueQUE = 7;
    return r;
}

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(FormatsTest, RecordTextsEndAtTheirFirstZeroByte) {
    // The name takes bytes 0 to 4 and its terminator byte 5, so text copied in from byte 6 lies
    // behind a zero byte but still inside the field.
    _tag_LunIostatInfo r = Record("disk1", "uuid-1", 3);
    // What an inner newline of the attribute file leaves behind.
    std::memcpy(r.LunName + 6, "second", 6);
    std::string csv = RecordsCsv(&r, 1);
    // Cutting after the first newline skips the header. The row has 14 fields: type, name, uuid,
    // 200, nine zero counters and 7.
    EXPECT_EQ(csv.substr(csv.find('\n') + 1), "3,disk1,uuid-1,200,0,0,0,0,0,0,0,0,0,7\r\n");
    EXPECT_EQ(RecordsTable(&r, 1).find("second"), std::string::npos);
}

TEST(FormatsTest, RecordTextsFillingTheirFieldAreCutAtItsEnd) {
    _tag_LunIostatInfo r = Record("", "", 1);
    std::memset(r.Uuid, 'u', sizeof r.Uuid);  // no terminator: the name's bytes follow
    // The rest of the name is still zero from Record, so the name ends by itself after three bytes
    // and only the uuid lacks a terminator.
    std::memset(r.LunName, 'n', 3);
    std::string csv = RecordsCsv(&r, 1);
    // The closing comma matters: a uuid that ran on into the name would also begin with the right
    // number of u's, and only the comma after them tells the two apart.
    std::string expected = "1,nnn," + std::string(sizeof r.Uuid, 'u') + ",";
    EXPECT_EQ(csv.substr(csv.find('\n') + 1, expected.size()), expected);
}

TEST(FormatsTest, CsvFollowsRfc4180AndStaysUtf8) {
    // One record for each rule: a comma, a quote, control characters, and a byte that is not
    // UTF-8.
    _tag_LunIostatInfo r[4] = {Record("a,b", "x", 15), Record("say \"hi\"", "y", 1), Record("\x1b[2Jtab\t", "z", 3),
                               Record("bad\xff", "w", 3)};
    std::string csv = RecordsCsv(r, 4);
    // The leading CRLF ties the match to the start of a record, and the comma after the uuid to
    // the end of that field.
    EXPECT_NE(csv.find("\r\n15,\"a,b\",x,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n1,\"say \"\"hi\"\"\",y,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n3,\\x1B[2Jtab\\x09,z,"), std::string::npos) << "control characters are escaped";
    EXPECT_EQ(csv.find('\x1b'), std::string::npos);
    EXPECT_NE(csv.find("\r\n3,bad\\xFF,w,"), std::string::npos) << "the tools' UTF-8 rule";
    // The text is cut before the newline, so the expected header still ends in the carriage
    // return.
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "LunType,LunName,Uuid,ReadThroughput,WriteThroughput,ReadIOPS,WriteIOPS,ReadAvgLatency,"
              "WriteAvgLatency,TxAvgLatency,RxAvgLatency,ReadAvgCmdSize,WriteAvgCmdSize,QueueQUE\r");
    size_t lines = 0;
    for (size_t i = 0; i < csv.size(); ++i) {
        if (csv[i] != '\n') continue;
        ++lines;
        EXPECT_EQ(csv[i - 1], '\r') << "every record ends in CRLF";
    }
    // The header and four records.
    EXPECT_EQ(lines, 5u);
}

TEST(FormatsTest, RecordTableEscapesNamesForTheTerminal) {
    // A lone 0x9B byte is not valid UTF-8, and some terminals take it as the start of a control
    // sequence, just as ESC [ is.
    _tag_LunIostatInfo r = Record("\x1b]0;x\x07", "u\x9b", 3);
    std::string table = RecordsTable(&r, 1);
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_NE(table.find("\\x1B]0;x\\x07"), std::string::npos) << table;
    EXPECT_NE(table.find("u\\x9B"), std::string::npos) << table;
}

TEST(FormatsTest, JsonIsValidUtf8AndEscapesControls) {
    Json::Value report;
    Json::Value e;
    e["device"] = std::string("bad\xff\x1b[31m");
    e["uuid"] = "\xe6\xbc\xa2";
    report.append(e);
    std::string text = JsonText(report);
    EXPECT_NE(text.find("\"bad\\\\xFF\\u001b[31m\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"\xe6\xbc\xa2\""), std::string::npos) << "valid UTF-8 stays as it is";
}

TEST(FormatsTest, RecordTableNamesTheKindOfEachTypeCode) {
    // The codes 15, 3 and 1 have a kind; 9 has none and must still be shown, with a question mark.
    _tag_LunIostatInfo r[4] = {Record("a", "1", 15), Record("b", "2", 3), Record("c", "3", 1), Record("d", "4", 9)};
    std::string table = RecordsTable(r, 4);
    for (const char* kind : {"15 advanced", "3 file", "1 block", "9 ?"})
        EXPECT_NE(table.find(kind), std::string::npos) << kind << "\n" << table;
}

}  // namespace
}  // namespace luntop
