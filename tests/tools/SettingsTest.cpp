// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Options.h"
#include "Settings.h"
#include "Table.h"

namespace luntop {
namespace {

// cppcheck-suppress syntaxError
TEST(SettingsTest, EachBadLineIsNamedOnceAndKeepsItsDefault) {
    Settings s;
    std::vector<std::string> problems;
    ParseSettings(
        "# comment\n"
        "\n"
        "sort = read\n"
        "reverse=1\n"
        "columns=device,write,queue\n"
        "interval=5\n"
        "hide_idle=yes\n"
        "color=never\n",
        s, problems);
    // The message is evaluated only when the check fails, so problems[0] does not touch an empty
    // vector.
    EXPECT_TRUE(problems.empty()) << problems[0];
    EXPECT_EQ(s.sort, SortKey::Read);
    EXPECT_TRUE(s.reverse);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(s.columns, (std::vector<SortKey>{SortKey::Device, SortKey::Write, SortKey::Queue}));
    EXPECT_DOUBLE_EQ(s.interval, 5);
    EXPECT_TRUE(s.hideIdle);
    EXPECT_EQ(s.colour, Colour::Never);

    const struct {
        const char* line;
        const char* problem;
    } bad[] = {
        {"sort=size", "line 1: not a sort key (sort=size); its default stays"},
        {"interval=0.01", "line 1: wants seconds from 0.1 to 86400"},
        {"interval=2x", "line 1: wants seconds"},
        {"hide_idle=maybe", "line 1: wants 0 or 1"},
        {"columns=device,device", "line 1: column device given twice"},
        {"columns=device,,read", "line 1: an empty column name"},
        {"color=pink", "line 1: wants auto, always or never"},
        {"colour", "line 1: not name=value"},
        {"frobnicate=1", "line 1: unknown setting"},
        {"sort=\x1b[2J", "(sort=\\x1B[2J)"},  // the file's bytes reach no terminal raw
    };
    for (const auto& b : bad) {
        Settings t;
        std::vector<std::string> p;
        ParseSettings(b.line, t, p);
        ASSERT_EQ(p.size(), 1u) << b.line;
        EXPECT_NE(p[0].find(b.problem), std::string::npos) << p[0];
        // Comparing the whole saved text also catches a bad line that changes some other setting.
        EXPECT_EQ(SettingsText(t), SettingsText(Settings())) << "a default changed: " << b.line;
    }
    // Good lines around a bad one are taken.
    Settings t;
    std::vector<std::string> p;
    ParseSettings("sort=write\nbogus\nhide_idle=1\n", t, p);
    EXPECT_EQ(p.size(), 1u);
    // The number counts the good lines too: "bogus" is the second of three, and the lines on both
    // sides of it take effect.
    EXPECT_NE(p[0].find("line 2"), std::string::npos);
    EXPECT_EQ(t.sort, SortKey::Write);
    EXPECT_TRUE(t.hideIdle);
}

TEST(SettingsTest, WhatIsSavedReadsBackAndTheCommandLineWins) {
    Settings s;
    s.sort = SortKey::WriteLat;
    s.reverse = true;
    s.columns = {SortKey::Kind, SortKey::Device, SortKey::ReadLat};
    s.interval = 0.5;
    s.hideIdle = true;
    s.colour = Colour::Always;
    Settings back;
    std::vector<std::string> problems;
    ParseSettings(SettingsText(s), back, problems);
    EXPECT_TRUE(problems.empty());
    // The texts are compared, so a setting that is written in one form and read back as another
    // value shows up here.
    EXPECT_EQ(SettingsText(back), SettingsText(s));

    Options given;
    given.sort = SortKey::Read;
    // The given flags mark what the command line set. ApplySettings leaves those values alone and
    // fills the others from the saved settings.
    given.sortGiven = true;
    given.interval = 7;
    given.intervalGiven = true;
    ApplySettings(s, given);
    EXPECT_EQ(given.sort, SortKey::Read);
    // The saved reverse is true, but it was saved for WriteLat. Put on the Read sort given here,
    // it would turn that order round unasked.
    EXPECT_FALSE(given.reverse) << "the order goes with the sort given";
    EXPECT_DOUBLE_EQ(given.interval, 7);
    EXPECT_EQ(given.columns, s.columns);
    EXPECT_TRUE(given.hideIdle);
    EXPECT_EQ(given.colour, Colour::Always);
}

TEST(SettingsTest, TheFileLivesWhereTheBaseDirectoriesSayAndIsSavedWhole) {
    EXPECT_EQ(SettingsPath("/x/cfg", "/home/me"), "/x/cfg/luntop/luntoprc");
    // A relative configuration directory is ignored just like an unset one, and the home
    // directory's .config is used. With neither of them the path is empty.
    EXPECT_EQ(SettingsPath("relative", "/home/me"), "/home/me/.config/luntop/luntoprc");
    EXPECT_EQ(SettingsPath(nullptr, "/home/me"), "/home/me/.config/luntop/luntoprc");
    EXPECT_EQ(SettingsPath(nullptr, nullptr), "");

    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/luntop-settings.XXXXXX";
    // mkdtemp writes into its argument, so the pattern is copied to a writable buffer with its own
    // end mark. `dir` points into that buffer, which must not be resized afterwards.
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const char* dir = made.data();
    std::string path = SettingsPath(dir, nullptr);
    Options opt;
    std::vector<std::string> problems;
    LoadSettings(path, opt, problems);
    EXPECT_TRUE(problems.empty()) << "a missing file is no problem";
    Settings s;
    s.sort = SortKey::Queue;
    // The empty string means success. Only `dir` exists so far, so the save has to create the
    // luntop directory itself.
    ASSERT_EQ(SaveSettings(path, s), "");
    LoadSettings(path, opt, problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(opt.sort, SortKey::Queue);
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0) << "no file left beside it";
    // A directory where the file should be: said, never half written.
    std::string blocked = std::string(dir) + "/blocked/luntop/luntoprc";
    // This first save creates the directories; then its file makes way for a directory of the same
    // name, which the next save cannot replace.
    ASSERT_EQ(SaveSettings(blocked, s), "");
    unlink(blocked.c_str());
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    EXPECT_NE(SaveSettings(blocked, s), "");
    // The failed save must take its .new file away as well.
    EXPECT_NE(access((blocked + ".new").c_str(), F_OK), 0);
    // Children come before their parents, because remove deletes only empty directories. A stray
    // file left in one of them would therefore fail here too.
    for (const std::string& p : {blocked, std::string(dir) + "/blocked/luntop", std::string(dir) + "/blocked", path,
                                 std::string(dir) + "/luntop", std::string(dir)})
        EXPECT_EQ(remove(p.c_str()), 0) << p;
}

// A settings file that is not one is said, and the defaults stay; none
// of them holds the start (a FIFO without a writer) or fills the memory.
TEST(SettingsTest, ASettingsPathThatIsNoSmallRegularFileIsSaidAndLeavesTheDefaults) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/luntop-settings.XXXXXX";
    // mkdtemp fills in the name inside `pattern` itself, so the copy to `dir` has to come after
    // it.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const std::string fifo = dir + "/fifo", big = dir + "/big", folder = dir + "/folder";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The file is 13 + 65,536 + 1 = 65,550 bytes long. Its first line is a valid setting, so
    // reading just the start of it would change the sort.
    std::ofstream(big) << "sort = queue\n" << std::string(64 << 10, '#') << "\n";
    const struct {
        std::string path;
        std::string problem;
    } rows[] = {
        {fifo, "cannot read " + fifo + ": not a regular file"},
        {folder, "cannot read " + folder + ": Is a directory"},
        {big, "cannot read " + big + ": File too large"},
    };
    for (const auto& r : rows) {
        Options opt;
        std::vector<std::string> problems;
        LoadSettings(r.path, opt, problems);
        // The whole list is compared: exactly one problem, with the path and the cause in full.
        EXPECT_EQ(problems, std::vector<std::string>{r.problem});
        EXPECT_EQ(opt.sort, Options().sort) << r.path;
    }
    for (const std::string& p : {fifo, big, folder, dir}) EXPECT_EQ(remove(p.c_str()), 0) << p;
}

TEST(SettingsTest, ChosenColumnsAreShownInTheirOrderTextFirst) {
    Row r;
    r.lun.kind = "File LUN";
    r.lun.device = "disk";
    r.lun.uuid = "u";
    r.hasRates = true;
    std::vector<SortKey> columns;
    // The list keeps the order typed: queue, read, device. The table moves the text column to the
    // front and leaves the numbers in that order, so DEVICE comes before Q/E/W and READ.
    ASSERT_EQ(ParseColumns("queue,read,device", columns), "");
    TableLayout layout;
    layout.columns = columns;
    std::string header = RenderTable({r}, layout).lines[0];
    EXPECT_EQ(header, "DEVICE  Q/E/W cmds  READ B/s");
    EXPECT_EQ(ColumnList(columns), "queue,read,device");
    EXPECT_NE(ParseColumns("read,size", columns), "");
    EXPECT_NE(ParseColumns("", columns), "");
    // A narrow window still scrolls among the chosen ones only.
    layout.width = 20;
    RenderedTable t = RenderTable({r}, layout);
    // The full header takes 6 + 2 + 10 + 2 + 8 = 28 cells. In 20 cells DEVICE and Q/E/W cmds fit
    // with 18, and READ B/s is the one column left to scroll to.
    EXPECT_EQ(t.hiddenRight, 1u);
    EXPECT_EQ(t.lines[0].find("KIND"), std::string::npos);
}

}  // namespace
}  // namespace luntop
