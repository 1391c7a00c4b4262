// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"
#include "Table.h"

namespace luntop {
namespace {

// Puts a program name in front, as argv has one, and returns what ParseOptions does: an empty
// string when the line is accepted, otherwise the reason. The list is taken by value, so the
// insertion does not change the caller's table. ParseOptions fills out.
std::string Parse(std::vector<const char*> args, Options& out) {
    args.insert(args.begin(), "luntop");
    return ParseOptions(static_cast<int>(args.size()), args.data(), out);
}

// Every field, so that a row also shows that the others kept their defaults.
void ExpectSame(const Options& got, const Options& want, const std::string& line) {
    // Each check carries the whole command line in its message, as many rows share these lines and
    // a failure would not tell which row it was.
    EXPECT_EQ(got.format, want.format) << line;
    EXPECT_EQ(got.csv, want.csv) << line;
    EXPECT_DOUBLE_EQ(got.interval, want.interval) << line;
    // Compared apart from the value: a line may give the same seconds as the default, and some
    // refusals depend on whether the option was given at all.
    EXPECT_EQ(got.intervalGiven, want.intervalGiven) << line;
    EXPECT_EQ(got.count, want.count) << line;
    EXPECT_EQ(got.sort, want.sort) << line;
    EXPECT_EQ(got.rawBytes, want.rawBytes) << line;
    EXPECT_EQ(got.plugin, want.plugin) << line;
    EXPECT_EQ(got.roots, want.roots) << line;
    EXPECT_EQ(got.capture, want.capture) << line;
    EXPECT_EQ(got.captureDir, want.captureDir) << line;
    EXPECT_EQ(got.loop, want.loop) << line;
    EXPECT_EQ(got.help, want.help) << line;
    EXPECT_EQ(got.version, want.version) << line;
}

// The analysis of tools/ also reaches these files; it cannot read the
// gtest macros.
// cppcheck-suppress syntaxError
TEST(OptionsTest, ValuesInBothSpellingsReachTheOptions) {
    // A command line that must be accepted, with the changes it makes to a default Options.
    // Anything that want does not set is expected to keep its default.
    struct Case {
        std::vector<const char*> args;
        void (*want)(Options& o);  // from the defaults
    };
    // Values come in four spellings: --name value, --name=value, -x value and -xvalue, as in
    // -i0.5. All must reach the same fields.
    const Case cases[] = {
        {{"--format=records", "--csv", "--plugin", "/p.so", "--timeout", "0.5"},
         [](Options& o) {
             o.format = Format::Records;
             o.csv = true;
             o.plugin = "/p.so";
             o.timeout = 0.5;
         }},
        {{"--root", "a", "--root=b"},
         [](Options& o) {
             // A repeated --root adds to the list, in the order given, and does not replace the
             // one before.
             o.roots = {"a", "b"};
         }},
        // After the records above: a fresh parse starts from the defaults.
        {{"--interval", "0.5", "--count=3", "--sort", "wiops"},
         [](Options& o) {
             o.interval = 0.5;
             o.intervalGiven = true;
             o.count = 3;
             o.sort = SortKey::WriteIops;
         }},
        {{"capture", "out", "--root", "tree"},
         [](Options& o) {
             // The word capture turns the mode on and the argument after it is the directory;
             // options may follow both.
             o.capture = true;
             o.captureDir = "out";
             o.roots = {"tree"};
         }},
        {{"-f", "jsonl", "-i0.5", "-n", "3"},
         [](Options& o) {
             o.format = Format::Jsonl;
             o.interval = 0.5;
             o.intervalGiven = true;
             o.count = 3;
         }},
        {{"-s", "rlat", "-b"},
         [](Options& o) {
             o.sort = SortKey::ReadLat;
             o.rawBytes = true;
         }},
        {{"-V"}, [](Options& o) { o.version = true; }},
        {{"capture", "out", "-n", "3", "-i", "1"},
         [](Options& o) {
             o.capture = true;
             o.captureDir = "out";
             o.count = 3;
             o.interval = 1;
             o.intervalGiven = true;
         }},
        // The bounds themselves are taken; samples have no upper count.
        {{"-i", "0.1", "-n", "100000", "--root", "r", "--loop"},
         [](Options& o) {
             o.interval = 0.1;
             o.intervalGiven = true;
             o.count = 100000;
             o.roots = {"r"};
             o.loop = true;
         }},
        {{"capture", "out", "-n", "9999", "-i", "0.1"},
         [](Options& o) {
             o.capture = true;
             o.captureDir = "out";
             // The highest count for capture; 10000 is refused in the table of bad lines below.
             // The row above passes 100000, as that limit holds for capture alone.
             o.count = 9999;
             o.interval = 0.1;
             o.intervalGiven = true;
         }},
    };
    // One object for all rows on purpose: a field that ParseOptions did not reset would carry over
    // from one row and fail the comparison in the next.
    Options o;
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(line.empty() ? "" : " ") + a;
        // Stops the test at a refused line, since comparing its half-filled options would only add
        // noise.
        ASSERT_EQ(Parse(c.args, o), "") << line;
        Options want;
        c.want(want);
        ExpectSame(o, want, line);
    }
}

// Each column is a sort key by the name the usage lists, and the title
// names the key back the same way.
TEST(OptionsTest, EveryColumnSortsByTheNameTheUsageGives) {
    // The names are looked for only between --sort KEY and the remark that closes its list;
    // elsewhere in the usage a word such as read could stand for something else.
    const std::string usage = UsageText();
    const size_t sortHelp = usage.find("--sort KEY");
    // Must stop here, as substr throws when its start is npos.
    ASSERT_NE(sortHelp, std::string::npos);
    const std::string listed = usage.substr(sortHelp, usage.find("(numbers largest first)") - sortHelp);
    for (const ColumnInfo& c : Columns()) {
        Options o;
        ASSERT_EQ(Parse({"--sort", c.sortName}, o), "") << c.header;
        EXPECT_EQ(o.sort, c.key) << c.sortName;
        // The way back, from key to name, must give the same text, or a name shown to the user
        // could not be typed after --sort.
        EXPECT_STREQ(SortKeyName(c.key), c.sortName);
        // The space before and the comma or newline after make it a whole word, so that a name
        // that is only part of a longer one is not taken as listed.
        const std::string word = std::string(" ") + c.sortName;
        EXPECT_TRUE(listed.find(word + ",") != std::string::npos || listed.find(word + "\n") != std::string::npos)
            << c.sortName;
    }
}

TEST(OptionsTest, DefaultsAreTheTableEveryTwoSecondsBusiestFirst) {
    Options o;
    ASSERT_EQ(Parse({}, o), "");
    EXPECT_EQ(o.format, Format::Table);
    EXPECT_DOUBLE_EQ(o.interval, 2.0);
    // 0 stands for no count given; it cannot be typed, as --count 0 is refused.
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.sort, SortKey::Total);
    EXPECT_FALSE(o.capture);
}

TEST(OptionsTest, HelpWinsOverOtherwiseBadLines) {
    Options o;
    // Without --help this line is refused, since --csv needs the records format.
    EXPECT_EQ(Parse({"--csv", "--help"}, o), "");
    EXPECT_TRUE(o.help);
}

TEST(OptionsTest, UnusableLinesAreRefusedWithTheReason) {
    // A line that must be refused and a piece of the message. The piece names the option or the
    // cause, so a line refused for some other reason does not pass.
    struct Case {
        std::vector<const char*> args;
        const char* reason;  // part of the message
    };
    // Some values are there for a trap in the number parsing: nan is neither below nor above any
    // limit, so a plain range comparison may let it through; 2s starts with a good number; and the
    // count of twenty nines does not fit 64 bits. Further down the values are good and the
    // combination is refused, because the option would have no effect or the mode does not take
    // it.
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
        {{"--bytes", "--format", "records", "--csv"}, "--bytes goes with the table"},  // CSV is bytes already
        {{"-b", "-f", "jsonl"}, "--bytes goes with the table"},
        {{"-b", "-f", "csv"}, "--bytes goes with the table"},
        {{"-z", "-f", "jsonl"}, "--hide-idle goes with the table"},
        {{"--color=always", "-f", "json"}, "--color goes with the table"},
        {{"--color", "sometimes"}, "--color wants auto, always or never"},
        {{"capture", "d", "-z"}, "capture takes only"},
        {{"capture", "d", "--color=never"}, "capture takes only"},
        {{"--sort", "read", "--format", "csv"}, "--sort goes with the table"},
        {{"--root", "a", "--root", "b", "-f", "records"}, "several --root"},
        {{"capture", "d", "--format", "json"}, "--format does not go with capture"},
        {{"capture", "d", "--interval", "1"}, "--interval goes with --count"},
        {{"capture", "d", "--sort", "read"}, "capture takes only"},
        {{"capture"}, "one directory"},
        {{"capture", "a", "b"}, "one directory"},
        {{"show"}, "unexpected argument show"},
    };
    for (const Case& c : cases) {
        // A new object for each row, as a refused line may leave some fields set.
        Options o;
        std::string why = Parse(c.args, o);
        // An accepted line gives an empty reason, which contains none of the pieces, so it fails
        // here too. Only the first argument is printed, so the message that came back helps to
        // find the row.
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.args[0] << ": got \"" << why << "\"";
    }
}

}  // namespace
}  // namespace luntop
