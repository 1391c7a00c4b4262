// SPDX-License-Identifier: Apache-2.0
// Text from the tree is data: format characters reach the log and the
// report as they stand, and bytes that are not UTF-8 reach the JSON value
// unchanged.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestbedTest.h"
#include "Trees.h"

namespace {

using hardening::CallStructs;
using hardening::StructsResult;

class HostileText : public testbed::TestbedTest {};

TEST_F(HostileText, FormatCharactersInNamesAreCarriedLiterally) {
    tree.SetVersion(4);
    hardening::AddLun(tree, "fileio_0", "LUN_%s%n%p", 1).Name("%s%n%x%%\n").Uuid("%n%s\n");
    // A LUN whose directory name is a format and which fails: its path is
    // in three log lines.
    testbed::LunDir bad = hardening::AddLun(tree, "iblock_0", "LUN_%n%s%n", 2);
    ASSERT_EQ(0, unlink((bad.RealPath() + "/attrib/uuid").c_str()));
    const std::string badDir = "/config/target/core/iblock_0/LUN_%n%s%n";

    Json::Value luns;
    EXPECT_EQ(0, TARNiSCSITOP::GetTarniscsitopInfo(luns));
    ASSERT_EQ(1u, luns.size());
    EXPECT_EQ("%s%n%x%%", luns[0]["device"].asString());
    EXPECT_EQ("%n%s", luns[0]["uuid"].asString());
    const std::vector<std::string> lines = {
        "CommonFunction.cpp Open file \"" + badDir + "/attrib/uuid\" fail, err=No such file or directory.",
        "tarniscsitop.cpp Read lun uuid fail.",
        "tarniscsitop.cpp Get LUN \"" + badDir + "\" info fail.",
    };
    EXPECT_EQ(lines, hardening::WithoutLines(LogTexts()));

    StructsResult failed = CallStructs();
    EXPECT_EQ(-1, failed.count);
    std::vector<std::string> structLines = {lines[0], "tarniscsitopc.cpp Read lun uuid fail.",
                                            "tarniscsitopc.cpp Get LUN \"" + badDir + "\" info fail.",
                                            "tarniscsitopc.cpp Get block LUN info failed."};
    EXPECT_EQ(structLines, hardening::WithoutLines(LogTexts()));

    bad.Uuid("u\n");
    StructsResult got = CallStructs();
    ASSERT_EQ(2, got.count);
    EXPECT_STREQ("%s%n%x%%", got.records[0].LunName);
    EXPECT_STREQ("%n%s", got.records[0].Uuid);
    EXPECT_TRUE(LogTexts().empty());
}

// Invalid lead byte, lead byte with an ASCII follower, truncated three-byte
// sequence, then a valid two-byte sequence.
const std::string kRawName = std::string(
    "a\xff"
    "b\xc3("
    "c\xe2\x82"
    "d\xc3\xa9");

TEST_F(HostileText, NonUtf8NameBytesReachBothReportsUnchanged) {
    tree.SetVersion(3);
    hardening::AddLun(tree, "epio_0", "LUN_raw", 1).Name(kRawName + "\n");

    Json::Value luns;
    ASSERT_EQ(1, TARNiSCSITOP::GetTarniscsitopInfo(luns));
    ASSERT_EQ(1u, luns.size());
    EXPECT_EQ(kRawName, luns[0]["device"].asString());

    StructsResult got = CallStructs();
    ASSERT_EQ(1, got.count);
    EXPECT_EQ(kRawName, std::string(got.records[0].LunName));
}

// What a host's JsonCpp writers make of such a value. Without emitUTF8 the
// writers decode the bytes as UTF-8 without checking continuation bytes: a
// bad lead byte becomes U+FFFD and a truncated sequence swallows the ASCII
// characters after it. With emitUTF8 the bytes go out as they are, and
// reading the text back gives the same value.
TEST_F(HostileText, JsonWritersOnNonUtf8Bytes) {
    Json::Value entry;
    entry["device"] = kRawName;
    const std::string escaped = "\"a\\ufffdb\\u00e8c\\u20a4\\u00e9\"";

    Json::StyledWriter styled;
    EXPECT_EQ("{\n   \"device\" : " + escaped + "\n}\n", styled.write(entry));

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    EXPECT_EQ("{\"device\":" + escaped + "}", Json::writeString(builder, entry));

    builder["emitUTF8"] = true;
    const std::string raw = Json::writeString(builder, entry);
    EXPECT_EQ("{\"device\":\"" + kRawName + "\"}", raw);

    Json::CharReaderBuilder readers;
    std::unique_ptr<Json::CharReader> reader(readers.newCharReader());
    Json::Value back;
    std::string errors;
    ASSERT_TRUE(reader->parse(raw.data(), raw.data() + raw.size(), &back, &errors)) << errors;
    EXPECT_EQ(entry, back);
}

}  // namespace
