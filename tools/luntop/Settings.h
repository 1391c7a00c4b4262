// SPDX-License-Identifier: Apache-2.0
// The view's settings, kept between runs as htop keeps htoprc:
// $XDG_CONFIG_HOME/luntop/luntoprc (else ~/.config/luntop/luntoprc), one
// "name=value" a line. The command line wins over the file; a line the
// file should not have is named once and its setting keeps its default.
#ifndef LUNTOP_SETTINGS_H
#define LUNTOP_SETTINGS_H

#include <string>
#include <vector>

#include "Options.h"

namespace luntop {

struct Settings {
    SortKey sort = SortKey::Total;
    bool reverse = false;
    std::vector<SortKey> columns;  // empty: all
    double interval = 2.0;
    bool hideIdle = false;
    Colour colour = Colour::Auto;
};

// The file's place from the environment's values; "" when neither is set.
std::string SettingsPath(const char* xdgConfigHome, const char* home);

// Reads `text` over `s`; each line it cannot use adds to `problems`
// ("luntoprc line 3: ...", safe text), and leaves its setting as it was.
void ParseSettings(const std::string& text, Settings& s, std::vector<std::string>& problems);
std::string SettingsText(const Settings& s);

// The settings of `opt` as the file would keep them, and the file's over
// what the command line did not set.
Settings SettingsOf(const Options& opt);
void ApplySettings(const Settings& s, Options& opt);

// Reads the file at `path` into `opt` (a missing file is no problem).
void LoadSettings(const std::string& path, Options& opt, std::vector<std::string>& problems);
// Writes it whole or not at all; "" or why not.
[[nodiscard]] std::string SaveSettings(const std::string& path, const Settings& s);

}  // namespace luntop

#endif
