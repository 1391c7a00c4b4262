// SPDX-License-Identifier: Apache-2.0
// What the live view shows and how, as its keys change it: the keys are
// functions of this state, apart from the terminal and the samples, and
// the view draws from it.
#ifndef LUNTOP_VIEWSTATE_H
#define LUNTOP_VIEWSTATE_H

#include <cstddef>
#include <string>
#include <vector>

#include "Options.h"
#include "Table.h"
#include "Terminal.h"

namespace luntop {

// One per view: its fields are grouped by what they are for, whatever
// the padding.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct ViewState {
    // A line being typed under the title, and what Enter does with it.
    enum class Input { None, Filter, Delay, Columns };

    TableLayout layout;
    double interval = 2.0;  // seconds between samples
    bool hideIdle = false;
    bool sparks = false;  // the column of each LUN's recent throughput
    bool paused = false;
    bool help = false;
    size_t helpTop = 0;  // the help's first line in the window
    bool detail = false;
    std::string detailKey;  // the LUN the detail view shows
    size_t detailTop = 0;
    // The row selected among those shown, and its LUN, which the selection
    // follows while the order changes unless a key moved it.
    size_t selected = 0;
    std::string selectedKey;
    bool follow = true;
    size_t top = 0;  // the first row in the window
    Input input = Input::None;
    std::string buffer;   // what is being typed
    std::string filter;   // LUNs whose name or UUID holds it; "": all
    std::string message;  // the line under the title, until the next key
    bool keyed = false;   // a key was pressed: the replay's note has been read

    // What the keys read of the view's surroundings, kept up by the view:
    // the rows the last table showed, the rows a page moves by, and
    // whether the report says where each LUN is (the place column).
    size_t shownRows = 0;
    size_t pageRows = 1;
    bool places = false;
};

// What the view does beyond its state after a key.
enum class Action {
    None,
    Quit,
    Resume,    // sampling goes on, a sample due at once
    NewDelay,  // the interval changed: the next sample after the new one
};

Action ApplyKey(ViewState& view, const Key& key);

// Both come from the one table of keys.
std::vector<std::string> HelpScreen();
// As many of the keys as `width` cells take, the most needed first.
std::string HintLine(size_t width);

}  // namespace luntop

#endif
