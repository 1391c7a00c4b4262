// SPDX-License-Identifier: Apache-2.0
#include "LiveView.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "Cadence.h"
#include "Detail.h"
#include "History.h"
#include "Messages.h"
#include "Settings.h"
#include "Table.h"
#include "Terminal.h"
#include "Text.h"
#include "Title.h"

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

// Home and End: as far as the rows go.
constexpr long kFar = 1L << 30;  // beyond any table: Home and End, on 32 bits too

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

// The end of safe text in at most `width` cells: what is being typed stays
// in sight, its start given up first.
std::string TailSafe(const std::string& safe, size_t width) {
    if (SafeWidth(safe) <= width) return safe;
    const std::string ellipsis = MarkText(Mark::Ellipsis);
    size_t room = width > SafeWidth(ellipsis) ? width - SafeWidth(ellipsis) : 0;
    size_t at = safe.size();
    while (at > 0) {
        size_t prev = at - 1;
        while (prev > 0 && (static_cast<unsigned char>(safe[prev]) & 0xc0) == 0x80) --prev;
        if (SafeWidth(safe.substr(prev)) > room) break;
        at = prev;
    }
    return ellipsis + safe.substr(at);
}

// A prompt with what is typed after it: the whole explanation where the
// width has room, else the short one, else the end of the line typed.
std::string Prompt(const std::string& whole, const std::string& brief, const std::string& typed, size_t width) {
    std::string line = whole + typed + "_";
    if (SafeWidth(line) <= width) return line;
    return brief + TailSafe(typed + "_", width > SafeWidth(brief) ? width - SafeWidth(brief) : 1);
}

double Monotonic() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class LiveView {
public:
    LiveView(const Options& opt, Sampler& sampler, Clock& clock)
        : sampler_(sampler),
          clock_(clock),
          interval_(opt.interval),
          cadence_(opt.interval),
          loop_(opt.loop),
          hideIdle_(opt.hideIdle),
          colourAsked_(opt.colour),
          saveTo_(opt.noConfig ? "" : SettingsPath(getenv("XDG_CONFIG_HOME"), getenv("HOME"))) {
        layout_.sort = opt.sort;
        layout_.reverse = opt.reverse;
        layout_.columns = opt.columns;
        layout_.rawBytes = opt.rawBytes;
        layout_.totals = true;
        layout_.revealSort = true;
        colour_ = UseColour(opt.colour, isatty(STDOUT_FILENO) != 0, getenv("NO_COLOR"), getenv("TERM"));
    }

    // The settings file's problems, shown once the view is up.
    void Problems(const std::vector<std::string>& problems) {
        for (const std::string& p : problems) Log(p);
        if (!problems.empty())
            message_ =
                problems[0] +
                (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more: ? shows them)" : "");
    }

    int Run() {
        int status = Loop();
        term_.Leave();
        if (status == 0 && !saveTo_.empty()) {
            Options now;
            now.sort = layout_.sort;
            now.reverse = layout_.reverse;
            now.columns = layout_.columns;
            now.interval = interval_;
            now.hideIdle = hideIdle_;
            now.colour = colourAsked_;
            std::string why = SaveSettings(saveTo_, SettingsOf(now));
            if (!why.empty()) Tell("settings not saved: " + why);
        }
        return status;
    }

private:
    int Loop() {
        term_.Enter();
        Sample();
        while (true) {
            Draw();
            double wait = paused_ ? 3600 : cadence_.Wait(Monotonic());
            Key key;
            Terminal::Event e = term_.Wait(std::max(0.0, wait), key);
            if (e == Terminal::Event::Quit) return 0;
            if (e == Terminal::Event::Stop) return 128 + term_.StopSignal();
            if (e == Terminal::Event::Suspend) term_.Suspend();
            if (e == Terminal::Event::Resize) layout_.revealSort = true;
            if (e == Terminal::Event::Key && !OnKey(key)) return 0;
            if (e == Terminal::Event::Timeout && !paused_) {
                clock_.Passed(gap_);
                Sample();
            }
        }
    }

    void Sample() {
        if (sampler_.Ended()) {
            // The last capture stays on the screen, with why it does not
            // change (the line under the title).
            cadence_.DueIn(Monotonic(), 3600);
            return;
        }
        if (!scanning_) cadence_.Begin(Monotonic());
        luntop::Sample s;
        // Keys stay answered while a scan runs: it is waited for in slices.
        sampler_.Take(s, std::chrono::milliseconds(20));
        if (s.pending) {
            // The last table stays, marked once the scan is past its deadline.
            scanning_ = true;
            stuck_ = s.stuck ? s.stuckSeconds : 0;
            stuckAt_ = TerminalSafe(s.stuckAt);
            cadence_.DueIn(Monotonic(), 0.05);
            return;
        }
        scanning_ = false;
        stuck_ = 0;
        // A replay that starts over keeps the rates it had, rather than
        // blinking to dashes.
        bool wrapped = loop_ && sampler_.Trees() > 1 && taken_ > 0 && taken_ % sampler_.Trees() == 0;
        ++taken_;
        std::vector<Row> rows = RowsBetween(have_ ? &last_ : nullptr, s);
        if (wrapped) CarryRates(rows_, rows);
        prevRows_ = std::move(rows_);
        prevAt_ = last_.at;
        rows_ = std::move(rows);
        history_.Add(rows_);
        if (!s.complete) Log("incomplete sample: " + TerminalSafe(s.reason));
        last_ = std::move(s);
        cadence_.End(Monotonic());
        // Rates need a second sample: it comes soon, then the period.
        gap_ = have_ ? interval_ : std::min(interval_, kFirstInterval);
        if (!have_) cadence_.DueIn(Monotonic(), gap_);
        have_ = true;
    }

    void Log(const std::string& safe) {
        log_.push_back(TimeWithZone(last_.wall > 0 ? last_.wall : clock_.Wall(), true) + "  " + safe);
        if (log_.size() > kLogKept) log_.pop_front();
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
        if (detail_) {
            if (k.name == Key::Escape || k.name == Key::Enter || k.name == Key::Left || k.name == Key::Backspace) {
                detail_ = false;
                return true;
            }
            if (k.name == Key::Up || k.name == Key::PageUp) {
                size_t step = k.name == Key::Up ? 1 : PageRows();
                detailTop_ = detailTop_ > step ? detailTop_ - step : 0;
                return true;
            }
            if (k.name == Key::Down || k.name == Key::PageDown) {
                detailTop_ += k.name == Key::Down ? 1 : PageRows();
                return true;
            }
            if (k.name != Key::Char) return true;
        }
        const Binding* b = Find(k);
        if (b != nullptr) return b->act(*this);
        if (k.name == Key::Char) message_ = "unknown key; ? shows the keys";
        return true;
    }

    // The selection moves by rows shown; the LUN it lands on is followed.
    // cppcheck-suppress unusedPrivateFunction
    void Select(long step) {
        long at = static_cast<long>(selected_) + step;
        selected_ = at < 0 ? 0 : static_cast<size_t>(std::min(at, kFar));
        follow_ = false;
    }

    // < and > walk the columns, as the table shows them. Called from the
    // key table, a friend, which the analysis does not follow.
    // cppcheck-suppress unusedPrivateFunction
    void TurnSort(int step) {
        layout_.sort = StepSort(layout_.sort, step);
        // The place in the tree is a column only where the report says it.
        bool places = std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return !r.lun.backstore.empty(); });
        if (layout_.sort == SortKey::Place && !places) layout_.sort = StepSort(layout_.sort, step);
        layout_.revealSort = true;
    }

    void Edit(const Key& k) {
        Edited e = EditLine(buffer_, k);
        if (e == Edited::Cancelled) {
            input_ = Input::None;
            return;
        }
        if (e == Edited::Applied) {
            if (input_ == Input::Filter) {
                filter_ = buffer_;
                top_ = 0;
            } else if (input_ == Input::Columns) {
                std::vector<SortKey> columns;
                std::string why = buffer_.empty() ? "" : ParseColumns(buffer_, columns);
                if (why.empty()) {
                    layout_.columns = columns;
                    layout_.revealSort = true;
                } else {
                    message_ = TerminalSafe(why) + "; the names are those of --sort (? lists them)";
                }
            } else {
                char* end = nullptr;
                double v = std::strtod(buffer_.c_str(), &end);
                if (buffer_.empty() || *end != '\0' || !std::isfinite(v) || v < 0.1 || v > 86400) {
                    message_ = "the delay wants seconds from 0.1 to 86400";
                } else {
                    interval_ = v;
                    gap_ = v;
                    cadence_.SetPeriod(v);
                }
            }
            input_ = Input::None;
        }
    }

    size_t PageRows() const {
        size_t rows = term_.Rows();
        return rows > 5 ? rows - 5 : 1;
    }

    void DrawHelp() {
        std::vector<std::string> help = HelpScreen();
        // The messages in whole: the line under the title holds one, cut.
        help.emplace_back();
        help.push_back(log_.empty() ? "Messages: none yet" : "Messages (the last " + std::to_string(kLogKept) + "):");
        size_t cols = std::max<size_t>(term_.Columns(), 20);
        for (const std::string& m : log_) {
            std::string rest = m;
            std::string indent;
            while (!rest.empty()) {
                std::string part = CutSafe(rest, cols - indent.size());
                if (part.empty()) break;
                help.push_back(indent + part);
                rest.erase(0, part.size());
                indent = "    ";
            }
        }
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
        const size_t cols = term_.Columns();
        if (input_ == Input::Filter) {
            std::string now = filter_.empty() ? "" : "now \"" + TerminalSafe(filter_) + "\"; ";
            lines.push_back(Prompt("filter by name or UUID (" + now + "Enter applies, Esc cancels): ", "filter: ",
                                   TerminalSafe(buffer_), cols));
            return;
        }
        if (input_ == Input::Columns) {
            std::string now = layout_.columns.empty() ? "all" : ColumnList(layout_.columns);
            lines.push_back(Prompt("columns, comma apart (now " + now + "; empty: all; Enter applies, Esc cancels): ",
                                   "columns: ", TerminalSafe(buffer_), cols));
            return;
        }
        if (input_ == Input::Delay) {
            lines.push_back(
                Prompt("delay in seconds (now " + RoundedSeconds(interval_) + "; Enter applies, Esc cancels): ",
                       "delay: ", TerminalSafe(buffer_), cols));
            return;
        }
        // One line: the whole text is in the help screen's messages.
        std::string line;
        if (stuck_ > 0) {
            line = "scan stuck for " + std::to_string(static_cast<long>(stuck_)) + " s at " + stuckAt_;
            inverse = 1;
            inverseLines = 1;
        } else if (!last_.complete) {
            line = "incomplete sample: " + TerminalSafe(last_.reason);
            inverse = 1;
            inverseLines = 1;
        } else if (!message_.empty()) {
            line = message_;
        } else if (sampler_.Ended()) {
            line = sampler_.EndNote();
        } else if (!sampler_.Note().empty() && !keyed_) {
            line = "note: " + TerminalSafe(sampler_.Note());
        } else {
            line = HintLine(cols);
        }
        lines.push_back(CutAtWord(line, cols));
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
        size_t idle = 0, unreadable = 0;
        for (const Row& r : rows_) {
            if (r.lun.failed) ++unreadable;
            if (!filter_.empty() && !RowMatches(r, filter_)) continue;
            if (hideIdle_ && RowIdle(r)) {
                ++idle;
                continue;
            }
            rows.push_back(r);
        }
        SortRows(rows, layout_.sort, layout_.reverse);
        std::vector<std::string> keys = LunKeys(rows);
        if (detail_) {
            DrawDetail(rows, keys, TitleOf(rows, idle, unreadable));
            return;
        }
        // The selection stays on its LUN while the order changes.
        if (follow_) {
            auto it = std::find(keys.begin(), keys.end(), selectedKey_);
            if (it != keys.end()) selected_ = static_cast<size_t>(it - keys.begin());
        }
        if (selected_ >= rows.size()) selected_ = rows.empty() ? 0 : rows.size() - 1;
        selectedKey_ = rows.empty() ? "" : keys[selected_];
        follow_ = true;
        const size_t cols = term_.Columns();
        const size_t sparkWidth = sparks_ && cols >= 60 ? std::min<size_t>(30, cols / 4) : 0;
        layout_.width = sparkWidth > 0 ? cols - sparkWidth - 2 : cols;
        RenderedTable table = RenderTable(rows, layout_);
        if (sparkWidth > 0) {
            // The column of history, right of the table: total bytes per second.
            size_t width = 0;
            for (const std::string& line : table.lines) width = std::max(width, SafeWidth(line));
            auto pad = [&](std::string& line) { line += std::string(width - SafeWidth(line) + 2, ' '); };
            pad(table.lines[0]);
            table.lines[0] += "B/s HISTORY";
            for (size_t i = table.headerLines; i < table.lines.size(); ++i) {
                const std::deque<Point>& h = history_.Of(keys[i - table.headerLines]);
                pad(table.lines[i]);
                table.lines[i] += Sparkline(Series(h, [](const Point& p) { return p.readBytes + p.writeBytes; }),
                                            sparkWidth, Utf8Marks());
            }
        }
        layout_.firstNumber = table.firstNumber;
        layout_.revealSort = false;

        std::vector<std::string> lines = {TitleLine(TitleOf(rows, idle, unreadable), term_.Columns())};
        size_t inverse = static_cast<size_t>(-1), inverseLines = 1;
        StatusLines(lines, inverse, inverseLines);
        std::vector<std::vector<Span>> spans(lines.size());
        const size_t head = table.headerLines;
        for (size_t i = 0; i < head; ++i) {
            lines.push_back(table.lines[i]);
            spans.push_back(table.spans[i]);
        }
        size_t screenRows = term_.Rows();
        size_t room = screenRows > lines.size() ? screenRows - lines.size() : 0;
        size_t total = table.lines.size() - head;
        bool footer = total > room || table.hiddenLeft > 0 || table.hiddenRight > 0;
        if (footer && room > 0) --room;
        // The selected row in sight.
        if (selected_ < top_) top_ = selected_;
        if (room > 0 && selected_ >= top_ + room) top_ = selected_ - room + 1;
        if (total <= room)
            top_ = 0;
        else if (top_ > total - room)
            top_ = total - room;
        size_t selectedLine = static_cast<size_t>(-1);
        for (size_t i = top_; i < total && i < top_ + room; ++i) {
            if (i == selected_) selectedLine = lines.size();
            lines.push_back(table.lines[i + head]);
            spans.push_back(table.spans[i + head]);
        }
        if (footer) {
            std::string f = Footer(table, total, top_, room);
            while (lines.size() + 1 < screenRows) lines.emplace_back();
            lines.push_back(f);
        }
        term_.Draw(lines, spans, colour_, inverse, inverseLines, selectedLine);
    }

    TitleInfo TitleOf(const std::vector<Row>& rows, size_t idle, size_t unreadable) const {
        TitleInfo t;
        // Before the first sample is in: now.
        t.wall = last_.wall > 0 ? last_.wall : clock_.Wall();
        t.interval = last_.captured > 0 ? last_.captured : interval_;
        t.luns = rows_.size();
        t.unreadable = unreadable;
        t.sort = SortKeyName(layout_.sort);
        t.reversed = layout_.reverse;
        t.filtered = !filter_.empty();
        t.filter = TerminalSafe(filter_);
        t.shown = rows.size() + idle;
        t.hiddenIdle = idle;
        t.paused = paused_;
        t.stuck = stuck_;
        t.stuckAt = stuckAt_;
        if (!cadence_.Kept()) t.lateScan = cadence_.Took();
        return t;
    }

    void DrawDetail(const std::vector<Row>& rows, const std::vector<std::string>& keys, const TitleInfo& title) {
        const size_t cols = term_.Columns(), screenRows = term_.Rows();
        std::vector<std::string> lines = {TitleLine(title, cols)};
        DetailInput in;
        in.width = cols;
        in.utf8 = Utf8Marks();
        in.rawBytes = layout_.rawBytes;
        in.graphRows = screenRows >= 40 ? 6 : screenRows >= 30 ? 4 : 2;
        // The LUN as the last sample has it, wherever the sort put it.
        auto it = std::find(keys.begin(), keys.end(), detailKey_);
        if (it == keys.end()) {
            lines.push_back(CutAtWord("the LUN is not in the last sample (filtered out, or gone); Esc: back", cols));
            term_.Draw(lines);
            return;
        }
        in.row = rows[static_cast<size_t>(it - keys.begin())];
        in.history = history_.Of(detailKey_);
        std::vector<std::string> before = LunKeys(prevRows_);
        auto b = std::find(before.begin(), before.end(), detailKey_);
        if (b != before.end()) {
            in.before = &prevRows_[static_cast<size_t>(b - before.begin())].lun;
            in.seconds = last_.at - prevAt_;
        }
        std::vector<std::string> body = DetailLines(in);
        size_t room = screenRows > 2 ? screenRows - 2 : 1;
        if (body.size() <= room)
            detailTop_ = 0;
        else
            detailTop_ = std::min(detailTop_, body.size() - room);
        std::string status = message_.empty() ? "Esc: back  Up Down: scroll  q: quit" : message_;
        lines.push_back(CutAtWord(status, cols));
        for (size_t i = detailTop_; i < body.size() && lines.size() < screenRows; ++i) lines.push_back(body[i]);
        term_.Draw(lines);
    }

    friend struct Keys;
    enum class Input { None, Filter, Delay, Columns };
    Sampler& sampler_;
    Clock& clock_;
    Terminal term_;
    TableLayout layout_;
    double interval_;
    // The scan under way has not ended yet; stuck_: past its deadline, for
    // so many seconds, at stuckAt_.
    bool scanning_ = false;
    double stuck_ = 0;
    std::string stuckAt_;
    Cadence cadence_;
    double gap_ = 0;  // seconds from this sample to the next, for the fake clock
    bool loop_;
    size_t taken_ = 0;
    History history_;
    std::vector<Row> prevRows_;  // the sample before: the detail view's counter rates
    double prevAt_ = 0;
    size_t selected_ = 0;
    std::string selectedKey_;
    bool follow_ = true;  // the selection follows its LUN (no key moved it)
    bool detail_ = false, sparks_ = false;
    std::string detailKey_;
    size_t detailTop_ = 0;
    static constexpr size_t kLogKept = 100;
    std::deque<std::string> log_;
    bool hideIdle_, colour_ = false;
    Colour colourAsked_;
    std::string saveTo_;  // where the settings go on quit; "": nowhere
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
         if (!v.paused_) v.cadence_.DueIn(Monotonic(), 0);
         return true;
     },
     "p", "pause / resume sampling", "p: pause", 7},
    {"z", Key::Char, [](LiveView& v) { return v.hideIdle_ = !v.hideIdle_, true; }, "z",
     "hide / show the LUNs without I/O in the interval", "z: idle", 8},
    {"o", Key::Char,
     [](LiveView& v) {
         v.input_ = LiveView::Input::Columns;
         v.buffer_ = ColumnList(v.layout_.columns);
         return true;
     },
     "o",
     "choose and order the columns by their --sort names (kind,device,read);\n"
     "text columns come first, an empty line shows all",
     "o: columns", 9},
    {"b", Key::Char, [](LiveView& v) { return v.layout_.rawBytes = !v.layout_.rawBytes, true; }, "b",
     "throughputs in bytes per second / in K, M, G", nullptr, 0},
    {"", Key::Up, [](LiveView& v) { return v.Select(-1), true; }, "Up Down PgUp PgDn Home End",
     "move the selected row (the rows scroll with it)", nullptr, 0},
    {"", Key::Down, [](LiveView& v) { return v.Select(1), true; }, nullptr, nullptr, nullptr, 0},
    {"", Key::PageUp, [](LiveView& v) { return v.Select(-static_cast<long>(v.PageRows())), true; }, nullptr, nullptr,
     nullptr, 0},
    {"", Key::PageDown, [](LiveView& v) { return v.Select(static_cast<long>(v.PageRows())), true; }, nullptr, nullptr,
     nullptr, 0},
    {"", Key::Home, [](LiveView& v) { return v.Select(-kFar), true; }, nullptr, nullptr, nullptr, 0},
    {"", Key::End, [](LiveView& v) { return v.Select(kFar), true; }, nullptr, nullptr, nullptr, 0},
    {"", Key::Enter,
     [](LiveView& v) {
         v.detail_ = !v.selectedKey_.empty();
         v.detailKey_ = v.selectedKey_;
         v.detailTop_ = 0;
         return true;
     },
     "Enter", "the selected LUN in whole: its counters and the graphs of its history", nullptr, 0},
    {"g", Key::Char, [](LiveView& v) { return v.sparks_ = !v.sparks_, true; }, "g",
     "show / hide a column of each LUN's recent throughput", "g: graph", 10},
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

int RunLiveView(const Options& given, Sampler& sampler, Clock& clock) {
    Options opt = given;
    std::vector<std::string> problems;
    if (!opt.noConfig) LoadSettings(SettingsPath(getenv("XDG_CONFIG_HOME"), getenv("HOME")), opt, problems);
    LiveView view(opt, sampler, clock);
    view.Problems(problems);
    return view.Run();
}

}  // namespace luntop
