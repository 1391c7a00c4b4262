// SPDX-License-Identifier: Apache-2.0
#include "ViewState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Text.h"

namespace luntop {
namespace {

// The keys of the view, written once: what they do, and what the help
// screen and the hint line say of them. A row without `shown` is named
// with the row before it. Its fields are in the order a row reads best;
// the padding of a table of a few rows is no cost.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct Binding {
    const char* chars;  // the characters that do it; "": the named key
    Key::Name name;
    Action (*act)(ViewState& view);
    const char* shown;  // the keys as the help names them
    const char* help;   // its lines apart by '\n'
    const char* hint;   // on the hint line, or nullptr
    int hintRank;       // the most needed first
};

// The selection moves by rows shown, and stays on one of them; the LUN it
// lands on is followed.
Action Select(ViewState& v, long step) {
    long last = v.shownRows > 0 ? static_cast<long>(v.shownRows) - 1 : 0;
    long at = static_cast<long>(v.selected) + step;
    v.selected = static_cast<size_t>(std::max(0L, std::min(at, last)));
    v.follow = false;
    return Action::None;
}

// < and > walk the columns, as the table shows them.
Action TurnSort(ViewState& v, int step) {
    v.layout.sort = StepSort(v.layout.sort, step);
    // The place in the tree is a column only where the report says it.
    if (v.layout.sort == SortKey::Place && !v.places) v.layout.sort = StepSort(v.layout.sort, step);
    v.layout.revealSort = true;
    return Action::None;
}

Action Prompt(ViewState& v, ViewState::Input input, std::string start) {
    v.input = input;
    v.buffer = std::move(start);
    return Action::None;
}

long PageStep(const ViewState& v) { return static_cast<long>(v.pageRows); }

// As for the selection: Home and End go as far as the rows do.
constexpr long kFar = 1L << 30;

// The actions build strings only when their keys come; building the table
// cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
const Binding kKeys[] = {
    {"?h", Key::Char, [](ViewState& v) { return v.help = true, Action::None; }, "? h", "this help", "?: help", 2},
    {"qQ", Key::Char, [](ViewState&) { return Action::Quit; }, "q Ctrl-C", "quit", "q: quit", 1},
    {"<", Key::Char, [](ViewState& v) { return TurnSort(v, -1); }, "< >",
     "sort by the column to the left / right (the marked header)", "< >: sort", 3},
    {">", Key::Char, [](ViewState& v) { return TurnSort(v, 1); }, nullptr, nullptr, nullptr, 0},
    {"r", Key::Char, [](ViewState& v) { return v.layout.reverse = !v.layout.reverse, Action::None; }, "r",
     "reverse the order", "r: reverse", 4},
    {"d", Key::Char, [](ViewState& v) { return Prompt(v, ViewState::Input::Delay, ""); }, "d",
     "set the delay between samples, in seconds", "d: delay", 6},
    {"/", Key::Char, [](ViewState& v) { return Prompt(v, ViewState::Input::Filter, ""); }, "/",
     "show only LUNs whose name or UUID holds a text, in any case\n"
     "(Enter applies, empty: all; Ctrl-U clears the line; Esc cancels)",
     "/: filter", 5},
    {"p", Key::Char,
     [](ViewState& v) {
         v.paused = !v.paused;
         return v.paused ? Action::None : Action::Resume;
     },
     "p", "pause / resume sampling", "p: pause", 7},
    {"z", Key::Char, [](ViewState& v) { return v.hideIdle = !v.hideIdle, Action::None; }, "z",
     "hide / show the LUNs without I/O in the interval", "z: idle", 8},
    {"o", Key::Char, [](ViewState& v) { return Prompt(v, ViewState::Input::Columns, ColumnList(v.layout.columns)); },
     "o",
     "choose and order the columns by their --sort names (kind,device,read);\n"
     "text columns come first, an empty line shows all",
     "o: columns", 9},
    {"b", Key::Char, [](ViewState& v) { return v.layout.rawBytes = !v.layout.rawBytes, Action::None; }, "b",
     "throughputs in bytes per second / in K, M, G", nullptr, 0},
    {"", Key::Up, [](ViewState& v) { return Select(v, -1); }, "Up Down PgUp PgDn Home End",
     "move the selected row (the rows scroll with it)", nullptr, 0},
    {"", Key::Down, [](ViewState& v) { return Select(v, 1); }, nullptr, nullptr, nullptr, 0},
    {"", Key::PageUp, [](ViewState& v) { return Select(v, -PageStep(v)); }, nullptr, nullptr, nullptr, 0},
    {"", Key::PageDown, [](ViewState& v) { return Select(v, PageStep(v)); }, nullptr, nullptr, nullptr, 0},
    {"", Key::Home, [](ViewState& v) { return Select(v, -kFar); }, nullptr, nullptr, nullptr, 0},
    {"", Key::End, [](ViewState& v) { return Select(v, kFar); }, nullptr, nullptr, nullptr, 0},
    {"", Key::Enter,
     [](ViewState& v) {
         v.detail = !v.selectedKey.empty();
         v.detailKey = v.selectedKey;
         v.detailTop = 0;
         return Action::None;
     },
     "Enter", "the selected LUN in whole: its counters and the graphs of its history", nullptr, 0},
    {"g", Key::Char, [](ViewState& v) { return v.sparks = !v.sparks, Action::None; }, "g",
     "show / hide a column of each LUN's recent throughput", "g: graph", 10},
    {"", Key::Left,
     [](ViewState& v) {
         v.layout.firstNumber = v.layout.firstNumber > 0 ? v.layout.firstNumber - 1 : 0;
         return Action::None;
     },
     "Left Right", "scroll the columns that do not fit", nullptr, 0},
    {"", Key::Right, [](ViewState& v) { return ++v.layout.firstNumber, Action::None; }, nullptr, nullptr, nullptr, 0},
    {"", Key::Escape, [](ViewState& v) { return v.filter.clear(), Action::None; }, nullptr, nullptr, nullptr, 0},
};

const Binding* Find(const Key& k) {
    for (const Binding& b : kKeys) {
        bool named = b.chars[0] == '\0';
        if (named ? k.name == b.name : k.name == Key::Char && k.c != '\0' && std::strchr(b.chars, k.c) != nullptr)
            return &b;
    }
    return nullptr;
}

// The keys' lines of the help screen: character keys and named keys each
// with their help in a column of its own.
void KeyLines(std::vector<std::string>& lines) {
    for (bool named : {false, true}) {
        size_t w = 0;
        for (const Binding& b : kKeys)
            if (b.shown != nullptr && (b.chars[0] == '\0') == named) w = std::max(w, std::strlen(b.shown));
        for (const Binding& b : kKeys) {
            if (b.shown == nullptr || (b.chars[0] == '\0') != named) continue;
            std::string indent = "  " + std::string(b.shown) + std::string(w + 3 - std::strlen(b.shown), ' ');
            const char* text = b.help;
            while (true) {
                const char* nl = std::strchr(text, '\n');
                lines.push_back(indent +
                                std::string(text, nl != nullptr ? static_cast<size_t>(nl - text) : std::strlen(text)));
                if (nl == nullptr) break;
                text = nl + 1;
                indent = std::string(w + 5, ' ');
            }
        }
    }
}

// A key while a line is typed: Enter applies the line to what it names.
Action Edit(ViewState& v, const Key& k) {
    Edited e = EditLine(v.buffer, k);
    if (e == Edited::Typing) return Action::None;
    ViewState::Input input = v.input;
    v.input = ViewState::Input::None;
    if (e == Edited::Cancelled) return Action::None;
    switch (input) {
        case ViewState::Input::Filter:
            v.filter = v.buffer;
            v.top = 0;
            return Action::None;
        case ViewState::Input::Columns: {
            std::vector<SortKey> columns;
            std::string why = v.buffer.empty() ? "" : ParseColumns(v.buffer, columns);
            if (why.empty()) {
                v.layout.columns = columns;
                v.layout.revealSort = true;
            } else {
                v.message = TerminalSafe(why) + "; the names are those of --sort (? lists them)";
            }
            return Action::None;
        }
        case ViewState::Input::Delay: {
            char* end = nullptr;
            double d = std::strtod(v.buffer.c_str(), &end);
            if (v.buffer.empty() || *end != '\0' || !std::isfinite(d) || d < 0.1 || d > 86400) {
                v.message = "the delay wants seconds from 0.1 to 86400";
                return Action::None;
            }
            v.interval = d;
            return Action::NewDelay;
        }
        case ViewState::Input::None:
            break;
    }
    return Action::None;
}

}  // namespace

Action ApplyKey(ViewState& v, const Key& k) {
    if (v.input != ViewState::Input::None) return Edit(v, k);
    if (v.help) {
        // The arrows scroll a help taller than the window; any other key closes it.
        if (k.name == Key::Up || k.name == Key::PageUp) {
            v.helpTop = k.name == Key::Up ? (v.helpTop > 0 ? v.helpTop - 1 : 0) : 0;
        } else if (k.name == Key::Down || k.name == Key::PageDown) {
            v.helpTop += k.name == Key::Down ? 1 : v.pageRows;
        } else {
            v.help = false;  // q too: it closes the help, as the help says
        }
        return Action::None;
    }
    v.message.clear();
    v.keyed = true;
    if (v.detail) {
        if (k.name == Key::Escape || k.name == Key::Enter || k.name == Key::Left || k.name == Key::Backspace) {
            v.detail = false;
            return Action::None;
        }
        if (k.name == Key::Up || k.name == Key::PageUp) {
            size_t step = k.name == Key::Up ? 1 : v.pageRows;
            v.detailTop = v.detailTop > step ? v.detailTop - step : 0;
            return Action::None;
        }
        if (k.name == Key::Down || k.name == Key::PageDown) {
            v.detailTop += k.name == Key::Down ? 1 : v.pageRows;
            return Action::None;
        }
        if (k.name != Key::Char) return Action::None;
    }
    const Binding* b = Find(k);
    if (b != nullptr) return b->act(v);
    if (k.name == Key::Char) v.message = "unknown key; ? shows the keys";
    return Action::None;
}

std::vector<std::string> HelpScreen() {
    std::vector<std::string> lines = {"luntop: keys (any key closes this screen)", ""};
    KeyLines(lines);
    lines.push_back("");
    lines.push_back("Columns:");
    size_t w = 0;
    for (const ColumnInfo& c : Columns()) w = std::max(w, SafeWidth(c.header));
    for (const ColumnInfo& c : Columns()) {
        std::string h = c.header;
        lines.push_back("  " + h + std::string(w - SafeWidth(h) + 2, ' ') + c.help);
    }
    lines.push_back("");
    lines.push_back("B/s: bytes per second, K M G T = 1024-based multiples (b for plain bytes);");
    lines.push_back("IO/s: commands per second, K M G = 1000-based multiples; ms: milliseconds;");
    lines.push_back(std::string(MarkText(Mark::NoRate)) +
                    ": the rate needs a second sample; TOTAL: the sum over the rows shown");
    lines.push_back("(the worst latency); !: a latency above 20 ms, or more than 32 commands queued.");
    lines.push_back("Names are shown with control characters, invisible characters and invalid");
    lines.push_back("UTF-8 escaped, each byte as \\xHH (\\x1B), as in JSON and Prometheus;");
    lines.push_back(std::string("a long name ends in ") + MarkText(Mark::Ellipsis) +
                    ", and a narrow window hides the UUID first (Right scrolls to it).");
    return lines;
}

std::string HintLine(size_t width) {
    std::vector<std::pair<int, const char*>> hints;
    for (const Binding& b : kKeys)
        if (b.hint != nullptr) hints.emplace_back(b.hintRank, b.hint);
    std::stable_sort(hints.begin(), hints.end());
    std::string hint;
    for (const auto& h : hints) {
        std::string next = hint.empty() ? h.second : hint + "  " + h.second;
        if (SafeWidth(next) > width) break;
        hint = next;
    }
    return hint;
}

}  // namespace luntop
