#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

namespace luntop {
namespace {

std::string Parse(std::vector<const char*> args, Options& out) {
    args.insert(args.begin(), "luntop");
    return ParseOptions(static_cast<int>(args.size()), args.data(), out);
}

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(OptionsTest, ValuesInBothSpellingsReachTheOptions) {
    Options o;
    ASSERT_EQ(Parse({"--format=records", "--csv", "--plugin", "/p.so", "--root", "a"}, o), "");
    EXPECT_EQ(o.format, Format::Records);
    EXPECT_TRUE(o.csv);
    EXPECT_EQ(o.plugin, "/p.so");
    ASSERT_EQ(Parse({"--root", "a", "--root=b"}, o), "");
    EXPECT_EQ(o.roots, (std::vector<std::string>{"a", "b"}));

    ASSERT_EQ(Parse({"--interval", "0.5", "--count=3", "--sort", "wiops"}, o), "");
    EXPECT_DOUBLE_EQ(o.interval, 0.5);
    EXPECT_EQ(o.count, 3);
    EXPECT_EQ(o.sort, SortKey::WriteIops);
    EXPECT_EQ(o.format, Format::Table) << "a fresh parse starts from the defaults";

    ASSERT_EQ(Parse({"capture", "out", "--root", "tree"}, o), "");
    EXPECT_TRUE(o.capture);
    EXPECT_EQ(o.captureDir, "out");
    EXPECT_EQ(o.roots, std::vector<std::string>{"tree"});

    ASSERT_EQ(Parse({"-f", "jsonl", "-i0.5", "-n", "3"}, o), "");
    EXPECT_EQ(o.format, Format::Jsonl);
    EXPECT_DOUBLE_EQ(o.interval, 0.5);
    EXPECT_EQ(o.count, 3);
    ASSERT_EQ(Parse({"-s", "rlat", "-b"}, o), "");
    EXPECT_EQ(o.sort, SortKey::ReadLat);
    EXPECT_TRUE(o.rawBytes);
    ASSERT_EQ(Parse({"-V"}, o), "");
    EXPECT_TRUE(o.version);
    ASSERT_EQ(Parse({"capture", "out", "-n", "3", "-i", "1"}, o), "");
    EXPECT_EQ(o.count, 3);
    // The bounds themselves are taken; samples have no upper count.
    ASSERT_EQ(Parse({"-i", "0.1", "-n", "100000", "--root", "r", "--loop"}, o), "");
    EXPECT_DOUBLE_EQ(o.interval, 0.1);
    EXPECT_EQ(o.count, 100000);
    EXPECT_TRUE(o.loop);
    ASSERT_EQ(Parse({"capture", "out", "-n", "9999", "-i", "0.1"}, o), "");
}

TEST(OptionsTest, DefaultsAreTheTableEveryTwoSeconds) {
    Options o;
    ASSERT_EQ(Parse({}, o), "");
    EXPECT_EQ(o.format, Format::Table);
    EXPECT_DOUBLE_EQ(o.interval, 2.0);
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.sort, SortKey::Report);
    EXPECT_FALSE(o.capture);
}

TEST(OptionsTest, HelpWinsOverOtherwiseBadLines) {
    Options o;
    EXPECT_EQ(Parse({"--csv", "--help"}, o), "");
    EXPECT_TRUE(o.help);
}

TEST(OptionsTest, UnusableLinesAreRefusedWithTheReason) {
    struct Case {
        std::vector<const char*> args;
        const char* reason;  // part of the message
    };
    const Case cases[] = {
        {{"--format", "xml"}, "format xml"},
        {{"--format"}, "needs a value"},
        {{"--format="}, "needs a value"},
        {{"--interval", "0"}, "--interval"},
        {{"--interval", "2s"}, "--interval"},
        {{"--interval", "nan"}, "--interval"},
        // Below a tenth of a second, in every mode.
        {{"--interval", "0.099"}, "--interval wants seconds from 0.1"},
        {{"-i0.05", "-f", "jsonl"}, "--interval wants seconds from 0.1"},
        {{"capture", "d", "-n", "2", "-i", "0.09"}, "--interval wants seconds from 0.1"},
        {{"capture", "d", "-n", "10000"}, "up to 9999 captures"},
        {{"--loop"}, "--loop goes with a replay"},
        {{"capture", "d", "--loop"}, "capture takes only"},
        {{"--count", "0"}, "--count"},
        {{"--count", "-1"}, "--count"},
        {{"--count", "99999999999999999999"}, "--count"},
        {{"--sort", "size"}, "sort key size"},
        {{"--csv"}, "--csv"},
        {{"--count", "2", "--format", "json"}, "--count"},
        {{"--help=yes"}, "no value"},
        {{"--verbose"}, "unknown option --verbose"},
        {{"-x"}, "unknown option -x"},
        {{"-hx"}, "-h takes no value"},
        {{"-f"}, "needs a value"},
        // Options that would change nothing with the format chosen.
        {{"--interval", "1", "--format", "json"}, "--interval goes with"},
        {{"--sort", "read", "--format", "jsonl"}, "--sort goes with the table"},
        {{"--bytes", "--format", "prometheus"}, "--bytes goes with the table"},
        {{"--root", "a", "--root", "b", "-f", "records"}, "several --root"},
        {{"capture", "d", "--format", "json"}, "--format does not go with capture"},
        {{"capture", "d", "--interval", "1"}, "--interval goes with --count"},
        {{"capture", "d", "--sort", "read"}, "capture takes only"},
        {{"capture"}, "one directory"},
        {{"capture", "a", "b"}, "one directory"},
        {{"show"}, "unexpected argument show"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string why = Parse(c.args, o);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.args[0] << ": got \"" << why << "\"";
    }
}

}  // namespace
}  // namespace luntop
