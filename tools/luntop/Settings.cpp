// SPDX-License-Identifier: Apache-2.0
#include "Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Table.h"
#include "Text.h"
#include "WholeFile.h"
#include "internal/Owned.h"

namespace luntop {

// Keeps the view's settings in a small text file and merges them with the command line.
// LoadSettings lays the file's usable lines over the defaults and then copies into the options
// only what the command line left open, so the command line has to be parsed first. SaveSettings
// goes the other way and writes the names that Set knows. An empty path from SettingsPath makes
// loading do nothing and saving give a reason.
std::string SettingsPath(const char* xdgConfigHome, const char* home) {
    // As the XDG rules have it: a relative XDG_CONFIG_HOME is ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/luntop/luntoprc";
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/luntop/luntoprc";
    return "";
}

namespace {

// A settings file holds a few lines.
constexpr size_t kMaxSettingsFile = 64u << 10;

// The carriage return counts as a blank, so a file with CRLF line ends reads like one with plain
// newlines.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// An unknown word leaves `out` untouched, so the caller can pass the setting itself.
[[nodiscard]] bool Flag(const std::string& v, bool& out) {
    bool on = v == "1" || v == "yes" || v == "true" || v == "on";
    bool off = v == "0" || v == "no" || v == "false" || v == "off";
    if (on || off) out = on;
    return on || off;
}

// "" or why `value` is not one for `name`.
[[nodiscard]] std::string Set(const std::string& name, const std::string& value, Settings& s) {
    if (name == "sort") {
        // The comma assigns first and then yields "", which means success. Report and Total are no
        // columns, so the loop over Columns() would not find them.
        if (value == "report") return s.sort = SortKey::Report, "";
        if (value == "total") return s.sort = SortKey::Total, "";
        for (const ColumnInfo& c : Columns())
            if (value == c.sortName) return s.sort = c.key, "";
        return "not a sort key";
    }
    if (name == "reverse") return Flag(value, s.reverse) ? "" : "wants 0 or 1";
    if (name == "hide_idle") return Flag(value, s.hideIdle) ? "" : "wants 0 or 1";
    if (name == "columns") {
        if (value.empty()) return s.columns.clear(), "";
        // Parsed into a list of its own, so that a bad name halfway through cannot leave the
        // setting half changed.
        std::vector<SortKey> columns;
        std::string why = ParseColumns(value, columns);
        if (!why.empty()) return why;
        s.columns = columns;
        return "";
    }
    if (name == "interval") {
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an older error
        // would otherwise count against this value.
        errno = 0;
        double d = std::strtod(value.c_str(), &end);
        // The test of *end refuses trailing text such as "2s". A nan passes both range tests,
        // since comparisons with it are false, so isfinite has to catch it.
        if (value.empty() || errno != 0 || *end != '\0' || !std::isfinite(d) || d < 0.1 || d > 86400)
            return "wants seconds from 0.1 to 86400";
        s.interval = d;
        return "";
    }
    if (name == "color") {
        if (value == "auto") return s.colour = Colour::Auto, "";
        if (value == "always") return s.colour = Colour::Always, "";
        if (value == "never") return s.colour = Colour::Never, "";
        return "wants auto, always or never";
    }
    return "unknown setting";
}

// These words must be the ones Set takes for `color`, or a saved file would be refused when it is
// next read.
const char* ColourName(Colour c) {
    switch (c) {
        case Colour::Always:
            return "always";
        case Colour::Never:
            return "never";
        case Colour::Auto:
            break;
    }
    return "auto";
}

}  // namespace

void ParseSettings(const std::string& text, Settings& s, std::vector<std::string>& problems) {
    std::istringstream in(text);
    std::string line;
    // Lines are applied in turn, so when a name comes twice the later usable one wins. n counts
    // blank and comment lines too, to match what an editor shows.
    for (size_t n = 1; std::getline(in, line); ++n) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        std::string why;
        if (eq == std::string::npos) {
            why = "not name=value";
        } else {
            why = TerminalSafe(Set(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)), s));
        }
        if (!why.empty())
            problems.push_back("luntoprc line " + std::to_string(n) + ": " + why + " (" + FitWidth(t, 60) +
                               "); its default stays");
    }
}

std::string SettingsText(const Settings& s) {
    char interval[32];
    // %g writes up to six significant digits without trailing zeros: 2.0 becomes 2 and 0.25 stays
    // 0.25.
    std::snprintf(interval, sizeof interval, "%g", s.interval);
    return std::string("# luntop's settings, saved when it quits; luntop --no-config leaves them alone.\n") +
           "sort=" + SortKeyName(s.sort) + "\n" + "reverse=" + (s.reverse ? "1" : "0") + "\n" +
           "columns=" + ColumnList(s.columns) + "\n" + "interval=" + interval + "\n" +
           "hide_idle=" + (s.hideIdle ? "1" : "0") + "\n" + "color=" + ColourName(s.colour) + "\n";
}

Settings SettingsOf(const Options& opt) {
    Settings s;
    s.sort = opt.sort;
    s.reverse = opt.reverse;
    s.columns = opt.columns;
    s.interval = opt.interval;
    s.hideIdle = opt.hideIdle;
    s.colour = opt.colour;
    return s;
}

void ApplySettings(const Settings& s, Options& opt) {
    // The direction belongs to the key: a reverse saved for one column must not turn round a sort
    // asked for on the command line.
    if (!opt.sortGiven) {
        opt.sort = s.sort;
        opt.reverse = s.reverse;
    }
    if (!opt.columnsGiven) opt.columns = s.columns;
    if (!opt.intervalGiven) opt.interval = s.interval;
    if (!opt.hideIdleGiven) opt.hideIdle = s.hideIdle;
    if (!opt.colourGiven) opt.colour = s.colour;
}

void LoadSettings(const std::string& path, Options& opt, std::vector<std::string>& problems) {
    if (path.empty()) return;
    std::string text;
    if (const auto failed = tarntools::ReadRegularFile(path, kMaxSettingsFile, text)) {
        // Only a file that does not exist is passed over in silence. After any failure `opt` keeps
        // the values it came with.
        if (failed->step != tarntools::FileReadError::Step::Open || failed->error != ENOENT)
            problems.push_back("cannot read " + TerminalSafe(path) + ": " + failed->Reason());
        return;
    }
    // The defaults under the file: a setting it lacks or spoils keeps its own.
    Settings s = SettingsOf(Options());
    ParseSettings(text, s, problems);
    ApplySettings(s, opt);
}

std::string SaveSettings(const std::string& path, const Settings& s) {
    if (path.empty()) return "no place for the settings (neither XDG_CONFIG_HOME nor HOME)";
    // Each directory up to the file's own.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        // For /a/b/luntop/luntoprc this makes /a, /a/b and /a/b/luntop. The search starts at 1 to
        // skip the root's slash, and EEXIST is the usual case.
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "cannot make " + dir + ": " + strerror(errno);
    }
    // Whole or not at all: written beside it, then renamed over it.
    std::string tmp = path + ".new";
    // The same directory means the same file system, which rename needs. O_TRUNC clears what an
    // interrupted save may have left under this name.
    tarn::OwnedFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return "cannot write " + tmp + ": " + strerror(errno);
    if (const int e = tarntools::WriteAll(fd.get(), SettingsText(s)); e != 0) {
        fd.Reset();
        unlink(tmp.c_str());
        return "cannot write " + tmp + ": " + strerror(e);
    }
    // A write error may show only at close, so rename runs only after a good close; until then the
    // old file is whole.
    if (!fd.Close() || rename(tmp.c_str(), path.c_str()) != 0) {
        // Copied first, because unlink may change errno.
        int e = errno;
        unlink(tmp.c_str());
        return "cannot save " + path + ": " + strerror(e);
    }
    return "";
}

}  // namespace luntop
