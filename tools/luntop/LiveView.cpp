// SPDX-License-Identifier: Apache-2.0
#include "LiveView.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Table.h"
#include "Terminal.h"
#include "Text.h"

namespace luntop {
namespace {

class LiveView;

// The keys of the view, written once: what they do, and what the help
// screen and the hint line say of them. A row without `shown` is named
// with the row before it. Its fields are in the order a row reads best;
// the padding of a table of a few rows is no cost.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct Binding {
    const char* chars;  // the characters that do it; "": the named key
    Key::Name name;
    bool (*act)(LiveView& view);  // false: quit
    const char* shown;            // the keys as the help names them
    const char* help;             // its lines apart by '\n'
    const char* hint;             // on the hint line, or nullptr
    int hintRank;                 // the most needed first
};

// Defined after the view, whose state its actions change.
struct Keys {
    static const Binding kTable[];
    static const size_t kCount;
};

struct KeyRange {
    const Binding* first;
    const Binding* last;
    const Binding* begin() const { return first; }
    const Binding* end() const { return last; }
};
KeyRange AllKeys() { return {Keys::kTable, Keys::kTable + Keys::kCount}; }

const Binding* Find(const Key& k) {
    for (const Binding& b : AllKeys()) {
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
        for (const Binding& b : AllKeys())
            if (b.shown != nullptr && (b.chars[0] == '\0') == named) w = std::max(w, std::strlen(b.shown));
        for (const Binding& b : AllKeys()) {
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

// Safe text in `width` cells, cut where its parts meet (two blanks) rather
// than inside a word.
std::string CutAtParts(const std::string& safe, size_t width) {
    if (SafeWidth(safe) <= width) return safe;
    std::string cut = CutSafe(safe, width);
    // The last place where two parts meet, at or before the cut.
    size_t end = safe.rfind("  ", cut.size());
    if (end == std::string::npos || end == 0) return cut;
    while (end > 0 && cut[end - 1] == ' ') --end;
    return cut.substr(0, end);
}

double Monotonic() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class LiveView {
public:
    LiveView(const Options& opt, Sampler& sampler, Clock& clock)
        : sampler_(sampler), clock_(clock), interval_(opt.interval) {
        layout_.sort = opt.sort;
        layout_.rawBytes = opt.rawBytes;
    }

    int Run() {
        term_.Enter();
        Sample();
        while (true) {
            Draw();
            double wait = paused_ ? 3600 : due_ - Monotonic();
            Key key;
            Terminal::Event e = term_.Wait(std::max(0.0, wait), key);
            if (e == Terminal::Event::Quit) return 0;
            if (e == Terminal::Event::Stop) {
                int sig = term_.StopSignal();
                term_.Leave();
                return 128 + sig;
            }
            if (e == Terminal::Event::Suspend) term_.Suspend();
            if (e == Terminal::Event::Key && !OnKey(key)) return 0;
            if (e == Terminal::Event::Timeout && !paused_) {
                clock_.Passed(interval_);
                Sample();
            }
        }
    }

private:
    void Sample() {
        if (sampler_.Ended()) {
            // The last capture stays on the screen, with why it does not
            // change (the line under the title).
            due_ = Monotonic() + 3600;
            return;
        }
        luntop::Sample s;
        // Keys stay answered while a scan runs: it is waited for in slices.
        sampler_.Take(s, std::chrono::milliseconds(20));
        if (s.pending) {
            // The last table stays, marked once the scan is past its deadline.
            stuck_ = s.stuck ? "scan stuck for " + std::to_string(static_cast<long>(s.stuckSeconds)) + " s at " +
                                   TerminalSafe(s.stuckAt)
                             : "";
            due_ = Monotonic() + 0.05;
            return;
        }
        stuck_.clear();
        rows_ = RowsBetween(have_ ? &last_ : nullptr, s);
        last_ = std::move(s);
        have_ = true;
        due_ = Monotonic() + interval_;
    }

    // False: quit.
    bool OnKey(const Key& k) {
        if (input_ != Input::None) {
            Edit(k);
            return true;
        }
        if (help_) {
            // The arrows scroll a help taller than the window; any other key closes it.
            if (k.name == Key::Up || k.name == Key::PageUp) {
                helpTop_ = k.name == Key::Up ? (helpTop_ > 0 ? helpTop_ - 1 : 0) : 0;
                return true;
            }
            if (k.name == Key::Down || k.name == Key::PageDown) {
                helpTop_ += k.name == Key::Down ? 1 : PageRows();
                return true;
            }
            help_ = false;  // q too: it closes the help, as the help says
            return true;
        }
        message_.clear();
        keyed_ = true;
        const Binding* b = Find(k);
        if (b != nullptr) return b->act(*this);
        if (k.name == Key::Char) message_ = "unknown key; ? shows the keys";
        return true;
    }

    // < and > walk the columns, as the table shows them. Called from the
    // key table, a friend, which the analysis does not follow.
    // cppcheck-suppress unusedPrivateFunction
    void TurnSort(int step) {
        const int keys = static_cast<int>(SortKey::Queue) + 1;
        layout_.sort = static_cast<SortKey>((static_cast<int>(layout_.sort) + keys + step) % keys);
    }

    void Edit(const Key& k) {
        if (k.name == Key::Escape) {
            input_ = Input::None;
            return;
        }
        if (k.name == Key::Char && k.c == '\x15') {  // Ctrl-U
            buffer_.clear();
            return;
        }
        if (k.name == Key::Backspace) {
            // Whole characters, not bytes of one.
            while (!buffer_.empty() && (static_cast<unsigned char>(buffer_.back()) & 0xc0) == 0x80) buffer_.pop_back();
            if (!buffer_.empty()) buffer_.pop_back();
            return;
        }
        if (k.name == Key::Enter) {
            if (input_ == Input::Filter) {
                filter_ = buffer_;
                top_ = 0;
            } else {
                char* end = nullptr;
                double v = std::strtod(buffer_.c_str(), &end);
                if (buffer_.empty() || *end != '\0' || !std::isfinite(v) || v < 0.1 || v > 86400) {
                    message_ = "the delay wants seconds from 0.1 to 86400";
                } else {
                    interval_ = v;
                    due_ = Monotonic() + interval_;
                }
            }
            input_ = Input::None;
            return;
        }
        if (k.name == Key::Char && (static_cast<unsigned char>(k.c) >= 0x20 || k.c < 0) && k.c != '\x7f' &&
            buffer_.size() < 200)
            buffer_ += k.c;
    }

    size_t PageRows() const {
        size_t rows = term_.Rows();
        return rows > 5 ? rows - 5 : 1;
    }

    void DrawHelp() {
        std::vector<std::string> help = HelpScreen();
        size_t rows = std::max<size_t>(term_.Rows(), 2);
        if (help.size() <= rows) {
            helpTop_ = 0;
        } else {
            helpTop_ = std::min(helpTop_, help.size() - (rows - 1));
            std::vector<std::string> shown(help.begin() + static_cast<std::ptrdiff_t>(helpTop_),
                                           help.begin() + static_cast<std::ptrdiff_t>(helpTop_ + rows - 1));
            size_t below = help.size() - helpTop_ - (rows - 1);
            std::string arrows = std::string("(") + MarkText(Mark::UpDown) + ")";
            shown.push_back(below > 0 ? "+" + std::to_string(below) + " more " + arrows : arrows);
            help.swap(shown);
        }
        term_.Draw(help);
    }

    // The lines under the title: what is being typed, what went wrong, or
    // the keys. Lines from `inverse` on, `inverseLines` of them, stand out.
    void StatusLines(std::vector<std::string>& lines, size_t& inverse, size_t& inverseLines) const {
        if (input_ == Input::Filter) {
            std::string now = filter_.empty() ? "" : "now \"" + TerminalSafe(filter_) + "\"; ";
            lines.push_back("filter by name or UUID (" + now + "Enter applies, Esc cancels): " + TerminalSafe(buffer_) +
                            "_");
        } else if (input_ == Input::Delay) {
            char every[32];
            std::snprintf(every, sizeof every, "%g", interval_);
            lines.push_back(std::string("delay in seconds (now ") + every +
                            "; Enter applies, Esc cancels): " + TerminalSafe(buffer_) + "_");
        } else if (!stuck_.empty()) {
            lines.push_back(CutSafe(stuck_, std::max<size_t>(term_.Columns(), 20)));
            inverse = 1;
        } else if (!last_.complete) {
            // The reason is what the operator needs: up to three lines of it.
            std::string rest = "incomplete sample: " + TerminalSafe(last_.reason);
            size_t cols = std::max<size_t>(term_.Columns(), 20);
            for (int i = 0; i < 3 && !rest.empty(); ++i) {
                std::string part = CutSafe(rest, cols);
                lines.push_back(part);
                rest.erase(0, part.size());
            }
            inverse = 1;
            inverseLines = lines.size() - 1;
        } else if (!message_.empty()) {
            lines.push_back(message_);
        } else if (sampler_.Ended()) {
            lines.push_back(sampler_.EndNote());
        } else if (!sampler_.Note().empty() && !keyed_) {
            lines.push_back("note: " + TerminalSafe(sampler_.Note()));
        } else {
            lines.push_back(HintLine(term_.Columns()));
        }
    }

    // What the window leaves out: rows above and below, columns to either side.
    static std::string Footer(const RenderedTable& table, size_t total, size_t top, size_t room) {
        std::string f;
        size_t below = total > top + room ? total - top - room : 0;
        if (below > 0) f += "+" + std::to_string(below) + " more";
        if (top > 0) f += std::string(f.empty() ? "" : ", ") + std::to_string(top) + " above";
        if (below > 0 || top > 0) f += std::string(" (") + MarkText(Mark::UpDown) + " PgUp PgDn)";
        if (table.hiddenLeft > 0 || table.hiddenRight > 0) {
            if (!f.empty()) f += "  ";
            if (table.hiddenLeft > 0)
                f += std::string(MarkText(Mark::Left)) + " " + std::to_string(table.hiddenLeft) + " columns";
            if (table.hiddenLeft > 0 && table.hiddenRight > 0) f += ", ";
            if (table.hiddenRight > 0) f += std::to_string(table.hiddenRight) + " columns " + MarkText(Mark::Right);
        }
        return f;
    }

    void Draw() {
        if (help_) {
            DrawHelp();
            return;
        }
        std::vector<Row> rows;
        for (const Row& r : rows_)
            if (filter_.empty() || RowMatches(r, filter_)) rows.push_back(r);
        SortRows(rows, layout_.sort, layout_.reverse);
        layout_.width = term_.Columns();
        RenderedTable table = RenderTable(rows, layout_);
        // The view's own columns start over when the window has room again.
        if (table.hiddenLeft < layout_.firstNumber) layout_.firstNumber = table.hiddenLeft;

        std::string extra = std::string("  sort ") + SortKeyName(layout_.sort) + (layout_.reverse ? " reversed" : "");
        if (!filter_.empty())
            extra += "  filter \"" + TerminalSafe(filter_) + "\": " + std::to_string(rows.size()) + " of " +
                     std::to_string(rows_.size());
        if (paused_) extra += "  PAUSED";
        if (!stuck_.empty()) extra += "  STUCK";
        std::vector<std::string> lines = {CutAtParts(Title(last_, interval_, rows_.size(), extra), term_.Columns())};
        size_t inverse = static_cast<size_t>(-1), inverseLines = 1;
        StatusLines(lines, inverse, inverseLines);
        lines.push_back(table.lines[0]);
        size_t screenRows = term_.Rows();
        size_t room = screenRows > lines.size() ? screenRows - lines.size() : 0;
        size_t total = table.lines.size() - 1;
        bool footer = total > room || table.hiddenLeft > 0 || table.hiddenRight > 0;
        if (footer && room > 0) --room;
        if (total <= room)
            top_ = 0;
        else if (top_ > total - room)
            top_ = total - room;
        for (size_t i = top_; i < total && i < top_ + room; ++i) lines.push_back(table.lines[i + 1]);
        if (footer) {
            std::string f = Footer(table, total, top_, room);
            while (lines.size() + 1 < screenRows) lines.emplace_back();
            lines.push_back(f);
        }
        term_.Draw(lines, inverse, inverseLines);
    }

    friend struct Keys;
    enum class Input { None, Filter, Delay };
    Sampler& sampler_;
    Clock& clock_;
    Terminal term_;
    TableLayout layout_;
    double interval_;
    std::string stuck_;  // "scan stuck for N s at PATH" while it is
    double due_ = 0;
    bool paused_ = false, help_ = false, have_ = false;
    bool keyed_ = false;  // a key was pressed: the replay's note has been read
    size_t helpTop_ = 0;
    size_t top_ = 0;
    Input input_ = Input::None;
    std::string buffer_, filter_, message_;
    luntop::Sample last_;
    std::vector<Row> rows_;
};

// The table holds the actions as function pointers; they run when their
// keys come, so building the table cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
const Binding Keys::kTable[] = {
    {"?h", Key::Char, [](LiveView& v) { return v.help_ = true; }, "? h", "this help", "?: help", 2},
    {"qQ", Key::Char, [](LiveView&) { return false; }, "q Ctrl-C", "quit", "q: quit", 1},
    {"<", Key::Char, [](LiveView& v) { return v.TurnSort(-1), true; }, "< >",
     "sort by the column to the left / right (the marked header)", "< >: sort", 3},
    {">", Key::Char, [](LiveView& v) { return v.TurnSort(1), true; }, nullptr, nullptr, nullptr, 0},
    {"r", Key::Char, [](LiveView& v) { return v.layout_.reverse = !v.layout_.reverse, true; }, "r", "reverse the order",
     "r: reverse", 4},
    {"d", Key::Char,
     [](LiveView& v) {
         v.input_ = LiveView::Input::Delay;
         v.buffer_.clear();
         return true;
     },
     "d", "set the delay between samples, in seconds", "d: delay", 6},
    {"/", Key::Char,
     [](LiveView& v) {
         v.input_ = LiveView::Input::Filter;
         v.buffer_.clear();
         return true;
     },
     "/",
     "show only LUNs whose name or UUID holds a text, in any case\n"
     "(Enter applies, empty: all; Ctrl-U clears the line; Esc cancels)",
     "/: filter", 5},
    {"p", Key::Char,
     [](LiveView& v) {
         v.paused_ = !v.paused_;
         if (!v.paused_) v.due_ = Monotonic();
         return true;
     },
     "p", "pause / resume sampling", "p: pause", 7},
    {"b", Key::Char, [](LiveView& v) { return v.layout_.rawBytes = !v.layout_.rawBytes, true; }, "b",
     "throughputs in bytes per second / in K, M, G", nullptr, 0},
    {"", Key::Up, [](LiveView& v) { return v.top_ = v.top_ > 0 ? v.top_ - 1 : 0, true; }, "Up Down PgUp PgDn Home End",
     "scroll the rows", nullptr, 0},
    {"", Key::Down, [](LiveView& v) { return ++v.top_, true; }, nullptr, nullptr, nullptr, 0},
    {"", Key::PageUp,
     [](LiveView& v) {
         size_t page = v.PageRows();
         v.top_ = v.top_ > page ? v.top_ - page : 0;
         return true;
     },
     nullptr, nullptr, nullptr, 0},
    {"", Key::PageDown, [](LiveView& v) { return v.top_ += v.PageRows(), true; }, nullptr, nullptr, nullptr, 0},
    {"", Key::Home, [](LiveView& v) { return v.top_ = 0, true; }, nullptr, nullptr, nullptr, 0},
    {"", Key::End, [](LiveView& v) { return v.top_ = static_cast<size_t>(-1) / 2, true; }, nullptr, nullptr, nullptr,
     0},
    {"", Key::Left,
     [](LiveView& v) {
         v.layout_.firstNumber = v.layout_.firstNumber > 0 ? v.layout_.firstNumber - 1 : 0;
         return true;
     },
     "Left Right", "scroll the columns that do not fit", nullptr, 0},
    {"", Key::Right, [](LiveView& v) { return ++v.layout_.firstNumber, true; }, nullptr, nullptr, nullptr, 0},
    {"", Key::Escape, [](LiveView& v) { return v.filter_.clear(), true; }, nullptr, nullptr, nullptr, 0},
};
const size_t Keys::kCount = sizeof kTable / sizeof kTable[0];

}  // namespace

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
    lines.push_back(std::string(MarkText(Mark::NoRate)) + ": the rate needs a second sample.");
    lines.push_back("Names are shown with control characters, invisible characters and invalid");
    lines.push_back("UTF-8 escaped, each byte as \\xHH (\\x1B), as in JSON and Prometheus;");
    lines.push_back(std::string("a long name ends in ") + MarkText(Mark::Ellipsis) +
                    ", and a narrow window hides the UUID first (Right scrolls to it).");
    return lines;
}

std::string HintLine(size_t width) {
    std::vector<std::pair<int, const char*>> hints;
    for (const Binding& b : AllKeys())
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

int RunLiveView(const Options& opt, Sampler& sampler, Clock& clock) {
    LiveView view(opt, sampler, clock);
    return view.Run();
}

}  // namespace luntop
