// SPDX-License-Identifier: Apache-2.0
// The flag parser both tools read their command lines with, on a table of
// its own: each spelling of a flag, each fault with what it names, the
// rules between flags and the help text drawn from the table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Flags.h"

namespace tarntools {
namespace flags {
namespace {

// Parses made-up command lines against a small flag table and compares the outcome as plain
// values. ParseLine builds the table through TableOf, runs Parse into a fresh Result and returns
// it, so no row sees options left by another. Problems are worded by Spell, which turns a Problem
// into one string; an empty string stands for a line that parsed. The rules between flags are a
// separate step: Check works on the options and the given set that a successful parse has filled.
// The help test needs the table alone and parses nothing.
struct Opts {
    bool quiet = false;
    bool help = false;
    bool colour = true;  // --[no-]colour
    std::string level;
    std::string file;
    std::vector<std::string> dirs;
    int switched = 0;  // times the setter of --verbose ran
};

// Gives a fault a fixed word for the expected strings below. The switch has no default, so a
// compiler that warns about unhandled enumerators can point at a newly added one.
const char* FaultName(Fault f) {
    switch (f) {
        case Fault::Unknown:
            return "unknown";
        case Fault::Stray:
            return "stray";
        case Fault::TakesNoValue:
            return "no-value";
        case Fault::NeedsValue:
            return "needs-value";
        case Fault::Empty:
            return "empty";
        case Fault::Twice:
            return "twice";
        case Fault::BadValue:
            return "bad";
    }
    // Reached by a value that matches no case; it also gives the function a return on that path.
    return "?";
}

// The kind's word in the expected strings. For a word that matched no flag the tests expect
// "switch" here, so that word alone does not prove that a switch was found.
const char* KindName(Kind k) {
    switch (k) {
        case Kind::Switch:
            return "switch";
        case Kind::Negatable:
            return "negatable";
        case Kind::Valued:
            return "valued";
        case Kind::Path:
            return "path";
        case Kind::Action:
            return "action";
    }
    return "?";
}

// Every field of the problem, so that a row shows what a tool could word.
std::string Spell(const Problem& p) {
    // The order and the labels are part of the expected strings in the fault test, so a change
    // here means rewriting all of its rows. Empty fields keep their label, as in "value= why=",
    // and the result is never empty, which keeps a problem apart from success.
    return std::string(FaultName(p.fault)) + " " + KindName(p.kind) + " word=" + p.word + " typed=" + p.typed +
           " name=" + p.name + " value=" + p.value + " why=" + p.why;
}

// A row holds the long name, the short letter (0 for none), the kind, the value as the help prints
// it right after the name, the help text, then where the flag goes: a setter, a bool member or a
// string member. The value text carries its own separator, so " L" gives "--level L" and "=FILE"
// gives "--file=FILE".
constexpr Flag<Opts> kFlags[] = {
    {"--level", 'l', Kind::Valued, " L", "debug or info",
     [](const std::string& v, Opts& o) -> std::string {
         // Text returned from a setter refuses the value and comes back as the problem's why; an
         // empty return accepts it. The empty value is let through here so that a table allowing
         // empty values can be told from one that refuses them before asking.
         if (v != "debug" && v != "info" && v != "") return "not a level";
         // The marker keeps an empty value that was given apart from a level that was never set,
         // since both would otherwise read as "".
         o.level = v.empty() ? "(empty)" : v;
         return "";
     }},
    {"--quiet", 'q', Kind::Switch, "", "say less\nand less", nullptr, &Opts::quiet},
    {"--verbose", 0, Kind::Switch, "", "say more",
     [](const std::string&, Opts& o) { return ++o.switched, std::string(); }},
    {"--file", 0, Kind::Path, "=FILE", "one file", nullptr, nullptr, &Opts::file, /*once=*/true},
    {"--dir", 'd', Kind::Path, " DIR", "repeatable",
     [](const std::string& v, Opts& o) { return o.dirs.push_back(v), std::string(); }},
    {"--a-very-long-flag-name", 0, Kind::Switch, "", "pushed right", nullptr, &Opts::quiet},
    {"--colour", 0, Kind::Negatable, "", "on unless --no-colour", nullptr, &Opts::colour},
    {"--help", 'h', Kind::Action, "", "", nullptr, &Opts::help},
};

// The two styles differ in three settings at once: Full takes positionals and refuses empty
// values, Alias refuses positionals and takes empty values. The 18 is the column where the help
// text starts.
Table<Opts> TableOf(Shorts shorts) {
    bool full = shorts == Shorts::Full;
    return MakeTable(kFlags, {shorts, /*positionals=*/full, /*emptyValues=*/!full, 18, Spell});
}

// What one parse leaves behind. The other fields are compared after problem has been found empty.
struct Result {
    std::string problem;
    Opts opts;
    Given given;
    std::vector<std::string> positionals;
};

// The arguments are taken by value because the program name is put in front of them.
Result ParseLine(Shorts shorts, std::vector<const char*> args) {
    // Parse takes its words in the form of argc and argv, where the first one is the program's
    // name. Without this the first flag of a row would stand in that place.
    args.insert(args.begin(), "tool");
    Result r;
    r.problem = Parse(TableOf(shorts), static_cast<int>(args.size()), args.data(), r.opts, r.given, r.positionals);
    return r;
}

// Joins the words with blanks to label a failing row. An empty argument leaves just its blank:
// {"--level", ""} becomes "--level ".
std::string Line(const std::vector<const char*>& args) {
    std::string line;
    for (const char* a : args) line += std::string(line.empty() ? "" : " ") + a;
    return line;
}

// cppcheck-suppress syntaxError
TEST(FlagsTest, EachSpellingOfAFlagSetsWhatItsRowSays) {
    struct Case {
        Shorts shorts;
        std::vector<const char*> args;
        const char* level;
        bool quiet;
        std::string file;
        std::vector<std::string> dirs;
        std::vector<std::string> positionals;
        bool help;
    };
    // The rows cover a value after "=", in the next word and, in the Full style, attached to the
    // short letter. In the fifth row "-d a", "--dir=b" and "-dc" reach the same setter and leave
    // a, b, c in that order.
    const Case cases[] = {
        {Shorts::Full, {"--level=debug"}, "debug", false, "", {}, {}, false},
        {Shorts::Full, {"--level", "info"}, "info", false, "", {}, {}, false},
        {Shorts::Full, {"-l", "info"}, "info", false, "", {}, {}, false},
        {Shorts::Full, {"-linfo"}, "info", false, "", {}, {}, false},
        {Shorts::Full, {"-q", "--file", "f", "-d", "a", "--dir=b", "-dc"}, "", true, "f", {"a", "b", "c"}, {}, false},
        // A value is the next word whatever it looks like; the last one wins.
        {Shorts::Full, {"--dir", "--quiet", "--level=debug", "-l", "info"}, "info", false, "", {"--quiet"}, {}, false},
        // Words that are no flags come back in order: "-" and "--" among them.
        {Shorts::Full, {"run", "-", "-q", "--", "x"}, "", true, "", {}, {"run", "-", "--", "x"}, false},
        {Shorts::Full, {"-h"}, "", false, "", {}, {}, true},
        {Shorts::Alias, {"-h", "--quiet"}, "", true, "", {}, {}, true},
        {Shorts::Alias, {"-l", "info"}, "info", false, "", {}, {}, false},
        // Where values may be empty the setter is the judge of them.
        {Shorts::Alias, {"--level="}, "(empty)", false, "", {}, {}, false},
        {Shorts::Alias, {"--level", ""}, "(empty)", false, "", {}, {}, false},
        {Shorts::Alias, {"--file=a=b"}, "", false, "a=b", {}, {}, false},
    };
    for (const Case& c : cases) {
        const std::string line = Line(c.args);
        Result r = ParseLine(c.shorts, c.args);
        // An assertion that ends the test, because the options of a line that failed to parse say
        // nothing about the row.
        ASSERT_EQ(r.problem, "") << line;
        EXPECT_EQ(r.opts.level, c.level) << line;
        EXPECT_EQ(r.opts.quiet, c.quiet) << line;
        EXPECT_EQ(r.opts.file, c.file) << line;
        EXPECT_EQ(r.opts.dirs, c.dirs) << line;
        EXPECT_EQ(r.positionals, c.positionals) << line;
        EXPECT_EQ(r.opts.help, c.help) << line;
    }
    // A negatable switch: the last of its two forms wins, and either counts
    // as the flag given.
    const std::pair<std::vector<const char*>, bool> negations[] = {
        {{}, true},
        {{"--no-colour"}, false},
        {{"--no-colour", "--colour"}, true},
        {{"--colour", "--no-colour"}, false},
    };
    // The empty row shows the default, true, with nothing in the given set. The other rows expect
    // one entry under "--colour" even where just "--no-colour" was typed, so a rule has a single
    // name to look for.
    for (const auto& [args, colour] : negations) {
        Result r = ParseLine(Shorts::Alias, args);
        ASSERT_EQ(r.problem, "") << Line(args);
        EXPECT_EQ(r.opts.colour, colour) << Line(args);
        EXPECT_EQ(r.given.count("--colour"), args.empty() ? 0u : 1u) << Line(args);
    }
    // A switch's setter runs each time; the given set names the long names.
    Result r = ParseLine(Shorts::Full, {"--verbose", "-q", "--verbose", "-d", "x"});
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.opts.switched, 2);
    // The short forms -q and -d are recorded by their long names, and --verbose, typed twice, is
    // one entry although its setter ran twice.
    EXPECT_EQ(r.given, (Given{"--verbose", "--quiet", "--dir"}));
}

TEST(FlagsTest, EachFaultNamesTheWordTheFlagAndTheValue) {
    struct Case {
        Shorts shorts;
        std::vector<const char*> args;
        const char* problem;
    };
    // With no matching flag, name repeats what was typed. "-xyz" is cut to its first letter and
    // reported as -x, while "-qd" finds -q and treats the "d" as a value it cannot take, so short
    // switches do not combine. In the "--file=a", "--file", "b" row the word is the second
    // "--file" and the value b comes from the word after it. The last row stops at the bad level,
    // and "--nope" is not mentioned.
    const Case cases[] = {
        {Shorts::Full, {"--nope=1"}, "unknown switch word=--nope=1 typed=--nope name=--nope value=1 why="},
        {Shorts::Full, {"-xyz"}, "unknown switch word=-xyz typed=-x name=-x value= why="},
        {Shorts::Full, {"---"}, "unknown switch word=--- typed=--- name=--- value= why="},
        {Shorts::Full, {"--quiet=1"}, "no-value switch word=--quiet=1 typed=--quiet name=--quiet value=1 why="},
        {Shorts::Full, {"-qd"}, "no-value switch word=-qd typed=-q name=--quiet value=d why="},
        {Shorts::Full,
         {"--no-colour=1"},
         "no-value negatable word=--no-colour=1 typed=--no-colour name=--colour value=1 why="},
        {Shorts::Full, {"--colour=0"}, "no-value negatable word=--colour=0 typed=--colour name=--colour value=0 why="},
        // Only a negatable switch has a --no- form.
        {Shorts::Full, {"--no-quiet"}, "unknown switch word=--no-quiet typed=--no-quiet name=--no-quiet value= why="},
        {Shorts::Full, {"--help="}, "no-value action word=--help= typed=--help name=--help value= why="},
        {Shorts::Full, {"-q", "-l"}, "needs-value valued word=-l typed=-l name=--level value= why="},
        {Shorts::Full, {"--level="}, "empty valued word=--level= typed=--level name=--level value= why="},
        {Shorts::Full, {"-d", ""}, "empty path word=-d typed=-d name=--dir value= why="},
        {Shorts::Full, {"-lwarn"}, "bad valued word=-lwarn typed=-l name=--level value=warn why=not a level"},
        {Shorts::Full, {"--file=a", "--file", "b"}, "twice path word=--file typed=--file name=--file value=b why="},
        // A short name as a word of its own: anything else with one dash is
        // no flag, and words that are no flags are refused.
        {Shorts::Alias, {"-hq"}, "stray switch word=-hq typed=-hq name=-hq value= why="},
        {Shorts::Alias, {"-linfo"}, "stray switch word=-linfo typed=-linfo name=-linfo value= why="},
        {Shorts::Alias, {"run"}, "stray switch word=run typed=run name=run value= why="},
        {Shorts::Alias, {"--"}, "unknown switch word=-- typed=-- name=-- value= why="},
        {Shorts::Alias, {"--file="}, "empty path word=--file= typed=--file name=--file value= why="},
        {Shorts::Alias,
         {"--level", "warn", "--nope"},
         "bad valued word=--level typed=--level name=--level value=warn why=not a level"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseLine(c.shorts, c.args).problem, c.problem) << Line(c.args);
}

TEST(FlagsTest, RulesAreCheckedInOrderAndTheFirstBrokenOneIsTold) {
    // A rule is a pair of functions: the first returns true when the rule is broken, the second
    // words the complaint from the options. The first rule looks at values, the second at which
    // flags were given.
    const Rule<Opts> rules[] = {
        {[](const Opts& o, const Given&) { return o.quiet && o.switched > 0; },
         [](const Opts&) { return std::string("--quiet or --verbose"); }},
        {[](const Opts&, const Given& g) { return g.count("--file") > 0 && g.count("--dir") > 0; },
         [](const Opts& o) { return "--file " + o.file + " or --dir"; }},
    };
    struct Case {
        std::vector<const char*> args;
        const char* why;
    };
    // The last row breaks both rules. The answer is the one that stands first in the rules,
    // although --file and -d come earlier on the command line.
    const Case cases[] = {
        {{"-q", "-d", "x"}, ""},
        {{"--file=f", "-d", "x"}, "--file f or --dir"},
        {{"--file=f", "-d", "x", "-q", "--verbose"}, "--quiet or --verbose"},
    };
    for (const Case& c : cases) {
        Result r = ParseLine(Shorts::Full, c.args);
        ASSERT_EQ(r.problem, "") << Line(c.args);
        // Check returns an empty string when no rule is broken, as in the first row, where --dir
        // is given without --file.
        EXPECT_EQ(Check(rules, r.opts, r.given), c.why) << Line(c.args);
    }
}

// The text column holds while two blanks still fit after the name. In the Full style "--file=FILE"
// starts at column 6 and ends at 17, so its text begins at 19 instead of 18. A second line of help
// text is indented to column 18, and a flag with no help text ends without trailing blanks.
TEST(FlagsTest, TheHelpListsEachFlagWithItsValueAndTheActionsLast) {
    // The help starts in column 18, or two spaces after a name too long for it.
    EXPECT_EQ(HelpLines(TableOf(Shorts::Full)),
              "  -l, --level L   debug or info\n"
              "  -q, --quiet     say less\n"
              "                  and less\n"
              "      --verbose   say more\n"
              "      --file=FILE  one file\n"
              "  -d, --dir DIR   repeatable\n"
              "      --a-very-long-flag-name  pushed right\n"
              "      --[no-]colour  on unless --no-colour\n"
              "  -h, --help\n");
    // The Alias help leaves out the short letters and their indent, though "-l" and "-h" still
    // parse. Names start four columns further left, so "--file=FILE" ends at 13 and its text lines
    // up at 18 again; the very long name is still pushed right.
    EXPECT_EQ(HelpLines(TableOf(Shorts::Alias)),
              "  --level L       debug or info\n"
              "  --quiet         say less\n"
              "                  and less\n"
              "  --verbose       say more\n"
              "  --file=FILE     one file\n"
              "  --dir DIR       repeatable\n"
              "  --a-very-long-flag-name  pushed right\n"
              "  --[no-]colour   on unless --no-colour\n"
              "  --help\n");
}

}  // namespace
}  // namespace flags
}  // namespace tarntools
