#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Formats.h"

namespace luntop {
namespace {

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
    _tag_LunIostatInfo r = Record("disk1", "uuid-1", 3);
    // What an inner newline of the attribute file leaves behind.
    std::memcpy(r.LunName + 6, "second", 6);
    std::string csv = RecordsCsv(&r, 1);
    EXPECT_EQ(csv.substr(csv.find('\n') + 1), "3,disk1,uuid-1,200,0,0,0,0,0,0,0,0,0,7\n");
    EXPECT_EQ(RecordsTable(&r, 1).find("second"), std::string::npos);
}

TEST(FormatsTest, RecordTextsFillingTheirFieldAreCutAtItsEnd) {
    _tag_LunIostatInfo r = Record("", "", 1);
    std::memset(r.Uuid, 'u', sizeof r.Uuid);  // no terminator: the name's bytes follow
    std::memset(r.LunName, 'n', 3);
    std::string csv = RecordsCsv(&r, 1);
    std::string expected = "1,nnn," + std::string(sizeof r.Uuid, 'u') + ",";
    EXPECT_EQ(csv.substr(csv.find('\n') + 1, expected.size()), expected);
}

TEST(FormatsTest, CsvQuotesNamesWithCommasOrQuotes) {
    _tag_LunIostatInfo r[2] = {Record("a,b", "x", 15), Record("say \"hi\"", "y", 1)};
    std::string csv = RecordsCsv(r, 2);
    EXPECT_NE(csv.find("\n15,\"a,b\",x,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n1,\"say \"\"hi\"\"\",y,"), std::string::npos) << csv;
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "LunType,LunName,Uuid,ReadThroughput,WriteThroughput,ReadIOPS,WriteIOPS,ReadAvgLatency,"
              "WriteAvgLatency,TxAvgLatency,RxAvgLatency,ReadAvgCmdSize,WriteAvgCmdSize,QueueQUE");
}

TEST(FormatsTest, RecordTableNamesTheKindOfEachTypeCode) {
    _tag_LunIostatInfo r[4] = {Record("a", "1", 15), Record("b", "2", 3), Record("c", "3", 1), Record("d", "4", 9)};
    std::string table = RecordsTable(r, 4);
    for (const char* kind : {"15 advanced", "3 file", "1 block", "9 ?"})
        EXPECT_NE(table.find(kind), std::string::npos) << kind << "\n" << table;
}

}  // namespace
}  // namespace luntop
