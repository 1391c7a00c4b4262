// SPDX-License-Identifier: Apache-2.0
#include "LiveView.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
#include "ViewState.h"

namespace luntop {
namespace {

// The end of safe text in at most `width` cells: what is being typed stays
// in sight, its start given up first.
std::string TailSafe(const std::string& safe, size_t width) {
    // Text that fits is returned whole, without an ellipsis.
    if (SafeWidth(safe) <= width) return safe;
    const std::string ellipsis = MarkText(Mark::Ellipsis);
    size_t room = width > SafeWidth(ellipsis) ? width - SafeWidth(ellipsis) : 0;
    // Walks back from the end one character at a time, stepping over UTF-8 continuation bytes
    // (10xxxxxx) so that no character is split. With "abcdef", a width of 4 and an ellipsis one
    // cell wide, room is 3 and "def" is kept after the ellipsis.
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
    // The "_" stands for the cursor and counts towards the width.
    std::string line = whole + typed + "_";
    if (SafeWidth(line) <= width) return line;
    // The short explanation is kept whole; the typed text gets the cells left of it, or 1 if there
    // are none.
    return brief + TailSafe(typed + "_", width > SafeWidth(brief) ? width - SafeWidth(brief) : 1);
}

// Seconds for measuring spans and due times. Unlike the wall clock, this one does not jump when
// the system time is set.
double Monotonic() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs the view in one thread of control: Loop draws, waits for a key, a signal or the next due
// time, and then samples or lets the key change view_. Sample replaces rows_, last_ and the
// history; Draw leaves those alone and works on a filtered, sorted copy of the rows. What has to
// outlast a redraw, such as the selection and the scroll positions, lives in view_ and is brought
// back into range by the drawing methods. The sampler and the clock are held by reference and must
// outlive the view.
class LiveView {
public:
    LiveView(const Options& opt, Sampler& sampler, Clock& clock)
        : sampler_(sampler),
          clock_(clock),
          cadence_(opt.interval),
          loop_(opt.loop),
          colourAsked_(opt.colour),
          saveTo_(opt.noConfig ? "" : SettingsPath(getenv("XDG_CONFIG_HOME"), getenv("HOME"))) {
        view_.interval = opt.interval;
        view_.hideIdle = opt.hideIdle;
        view_.layout.sort = opt.sort;
        view_.layout.reverse = opt.reverse;
        view_.layout.columns = opt.columns;
        view_.layout.rawBytes = opt.rawBytes;
        view_.layout.totals = true;
        view_.layout.revealSort = true;
        // The outcome for this terminal. colourAsked_ keeps the option as it was given, and that
        // is what Run saves, so a run without colour does not change the setting.
        colour_ = UseColour(opt.colour, isatty(STDOUT_FILENO) != 0, getenv("NO_COLOR"), getenv("TERM"));
    }

    // The settings file's problems, shown once the view is up.
    void Problems(const std::vector<std::string>& problems) {
        // Each problem goes to the log, the first one also to the status line: three problems show
        // the first and "(and 2 more: ? shows them)".
        for (const std::string& p : problems) Log(p);
        if (!problems.empty())
            view_.message =
                problems[0] +
                (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more: ? shows them)" : "");
    }

    int Run() {
        int status = Loop();
        // The terminal is left before a failed save is told.
        term_.Leave();
        // Settings are saved after a normal quit, status 0; a stop by signal has status 128 or
        // more and skips this. A save that fails does not change the exit status.
        if (status == 0 && !saveTo_.empty()) {
            Options now;
            now.sort = view_.layout.sort;
            now.reverse = view_.layout.reverse;
            now.columns = view_.layout.columns;
            now.interval = view_.interval;
            now.hideIdle = view_.hideIdle;
            now.colour = colourAsked_;
            std::string why = SaveSettings(saveTo_, SettingsOf(now));
            if (!why.empty()) Tell("settings not saved: " + why);
        }
        return status;
    }

private:
    int Loop() {
        term_.Enter();
        // The first sample comes before the first draw, so a quick scan shows its table at once; a
        // slow one leaves the table empty until it ends.
        Sample();
        while (true) {
            Draw();
            // While paused, a timeout just leads to a redraw: the test for Timeout below takes no
            // sample then.
            double wait = view_.paused ? 3600 : cadence_.Wait(Monotonic());
            Key key;
            Terminal::Event e = term_.Wait(std::max(0.0, wait), key);
            if (e == Terminal::Event::Quit) return 0;
            // The shell's convention for an end by signal: 128 plus its number, so 143 for
            // SIGTERM.
            if (e == Terminal::Event::Stop) return 128 + term_.StopSignal();
            if (e == Terminal::Event::Suspend) term_.Suspend();
            // A new width can push the sorted column out of the window, so the next render is
            // asked to reveal it again.
            if (e == Terminal::Event::Resize) view_.layout.revealSort = true;
            if (e == Terminal::Event::Key && !OnKey(key)) return 0;
            if (e == Terminal::Event::Timeout && !view_.paused) {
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
        // Sample is called again for every slice of a slow scan. Begin runs on the first call
        // alone, so that the time taken covers the whole scan.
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
        // Counted after the test above, and only for finished scans: with three trees, `wrapped`
        // is first true when taken_ is 3, at the fourth sample.
        ++taken_;
        std::vector<Row> rows = RowsBetween(have_ ? &last_ : nullptr, s);
        // Must come before rows_ is moved away below, since it reads the rates from there.
        if (wrapped) CarryRates(rows_, rows);
        // prevRows_ and prevAt_ belong together: DrawDetail divides by the time between the two
        // samples. prevAt_ has to be read before last_ is replaced.
        prevRows_ = std::move(rows_);
        prevAt_ = last_.at;
        rows_ = std::move(rows);
        view_.places = std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return !r.lun.backstore.empty(); });
        history_.Add(rows_);
        if (!s.complete) Log("incomplete sample: " + TerminalSafe(s.reason));
        last_ = std::move(s);
        cadence_.End(Monotonic());
        // Rates need a second sample: it comes soon, then the period.
        gap_ = have_ ? view_.interval : std::min(view_.interval, kFirstInterval);
        // Puts the shorter first gap in place of the regular period. have_ is set after this,
        // since the lines above ask whether this sample is the first.
        if (!have_) cadence_.DueIn(Monotonic(), gap_);
        have_ = true;
    }

    // The text must be fit for the terminal already: DrawHelp wraps it but does not escape it. The
    // time is that of last_, or the clock's while last_ has none.
    void Log(const std::string& safe) {
        log_.push_back(TimeWithZone(last_.wall > 0 ? last_.wall : clock_.Wall(), true) + "  " + safe);
        if (log_.size() > kLogKept) log_.pop_front();
    }

    // False: quit.
    bool OnKey(const Key& k) {
        // Refreshed for each key, since the window may have changed size since the last one.
        view_.pageRows = PageRows();
        switch (ApplyKey(view_, k)) {
            case Action::Quit:
                return false;
            case Action::Resume:
                // Due at once: the table on the screen may be as old as the pause.
                cadence_.DueIn(Monotonic(), 0);
                break;
            case Action::NewDelay:
                // gap_ goes along with the cadence's period, because Loop reports gap_ to the
                // clock as the time passed.
                gap_ = view_.interval;
                cadence_.SetPeriod(view_.interval);
                break;
            case Action::None:
                break;
        }
        return true;
    }

    // An estimate of the rows a page holds, five lines being left for what surrounds them: 19 on a
    // screen of 24. Draw works out the exact room itself.
    size_t PageRows() const {
        size_t rows = term_.Rows();
        return rows > 5 ? rows - 5 : 1;
    }

    void DrawHelp() {
        std::vector<std::string> help = HelpScreen();
        // The messages in whole: the line under the title holds one, cut.
        help.emplace_back();
        help.push_back(log_.empty() ? "Messages: none yet" : "Messages (the last " + std::to_string(kLogKept) + "):");
        // At least 20 columns, so that taking off the indent of 4 below cannot wrap below 0.
        size_t cols = std::max<size_t>(term_.Columns(), 20);
        for (const std::string& m : log_) {
            std::string rest = m;
            std::string indent;
            while (!rest.empty()) {
                std::string part = CutSafe(rest, cols - indent.size());
                // Cuts a message into lines of the screen's width, the later ones indented. An
                // empty part means that not even the next character fits; without the break the
                // loop would not end.
                if (part.empty()) break;
                help.push_back(indent + part);
                rest.erase(0, part.size());
                indent = "    ";
            }
        }
        // At least 2, one line of text and one for the arrows.
        size_t rows = std::max<size_t>(term_.Rows(), 2);
        if (help.size() <= rows) {
            view_.helpTop = 0;
        } else {
            // The last row is kept for the arrows. With 50 lines on 24 rows, 23 are shown, helpTop
            // goes up to 27, and at the top the last row says "+27 more".
            view_.helpTop = std::min(view_.helpTop, help.size() - (rows - 1));
            std::vector<std::string> shown(help.begin() + static_cast<std::ptrdiff_t>(view_.helpTop),
                                           help.begin() + static_cast<std::ptrdiff_t>(view_.helpTop + rows - 1));
            size_t below = help.size() - view_.helpTop - (rows - 1);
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
        // Each path through here adds exactly one line, below the title, which is already
        // lines[0]. A prompt goes before everything else, so that typing stays visible whatever
        // the scan does.
        if (view_.input == ViewState::Input::Filter) {
            std::string now = view_.filter.empty() ? "" : "now \"" + TerminalSafe(view_.filter) + "\"; ";
            lines.push_back(Prompt("filter by name or UUID (" + now + "Enter applies, Esc cancels): ", "filter: ",
                                   TerminalSafe(view_.buffer), cols));
            return;
        }
        if (view_.input == ViewState::Input::Columns) {
            std::string now = view_.layout.columns.empty() ? "all" : ColumnList(view_.layout.columns);
            lines.push_back(Prompt("columns, comma apart (now " + now + "; empty: all; Enter applies, Esc cancels): ",
                                   "columns: ", TerminalSafe(view_.buffer), cols));
            return;
        }
        if (view_.input == ViewState::Input::Delay) {
            lines.push_back(
                Prompt("delay in seconds (now " + RoundedSeconds(view_.interval) + "; Enter applies, Esc cancels): ",
                       "delay: ", TerminalSafe(view_.buffer), cols));
            return;
        }
        // One line: the whole text is in the help screen's messages.
        std::string line;
        // From here the first that applies wins: a stuck scan, an incomplete sample, a message,
        // the end of the replay, the sampler's note, the key hints. The two about bad data are set
        // off with inverse 1, the index of this line.
        if (stuck_ > 0) {
            line = "scan stuck for " + std::to_string(static_cast<long>(stuck_)) + " s at " + stuckAt_;
            inverse = 1;
            inverseLines = 1;
        } else if (!last_.complete) {
            line = "incomplete sample: " + TerminalSafe(last_.reason);
            inverse = 1;
            inverseLines = 1;
        } else if (!view_.message.empty()) {
            line = view_.message;
        } else if (sampler_.Ended()) {
            line = sampler_.EndNote();
        } else if (!sampler_.Note().empty() && !view_.keyed) {
            line = "note: " + TerminalSafe(sampler_.Note());
        } else {
            line = HintLine(cols);
        }
        lines.push_back(CutAtWord(line, cols));
    }

    // What the window leaves out: rows above and below, columns to either side.
    static std::string Footer(const RenderedTable& table, size_t total, size_t top, size_t room) {
        std::string f;
        // For 50 rows from row 10 in a room of 20 this gives "+20 more, 10 above" and the keys.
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
        if (view_.help) {
            DrawHelp();
            return;
        }
        std::vector<Row> rows;
        size_t idle = 0, unreadable = 0;
        for (const Row& r : rows_) {
            // Counted before the filter, so the title tells of unreadable LUNs even when they are
            // filtered out. Idle rows are counted after it, among the matches.
            if (r.lun.failed) ++unreadable;
            if (!view_.filter.empty() && !RowMatches(r, view_.filter)) continue;
            if (view_.hideIdle && RowIdle(r)) {
                ++idle;
                continue;
            }
            rows.push_back(r);
        }
        SortRows(rows, view_.layout.sort, view_.layout.reverse);
        view_.shownRows = rows.size();
        // Taken after the sort, because keys[i] has to belong to rows[i] in everything below.
        std::vector<std::string> keys = LunKeys(rows);
        if (view_.detail) {
            DrawDetail(rows, keys, TitleOf(rows, idle, unreadable));
            return;
        }
        // The selection stays on its LUN while the order changes.
        if (view_.follow) {
            auto it = std::find(keys.begin(), keys.end(), view_.selectedKey);
            // If the LUN is no longer shown, the index stays where it was and the next lines bring
            // it back into range.
            if (it != keys.end()) view_.selected = static_cast<size_t>(it - keys.begin());
        }
        if (view_.selected >= rows.size()) view_.selected = rows.empty() ? 0 : rows.size() - 1;
        view_.selectedKey = rows.empty() ? "" : keys[view_.selected];
        // A draw that finds follow false takes the index as it stands, notes the key of that row,
        // and from here on follows that LUN.
        view_.follow = true;
        const size_t cols = term_.Columns();
        // A quarter of the window, 30 cells at most, none below 60 columns. At 80 columns the
        // history gets 20 and the table 58, the other 2 being the gap that `pad` adds.
        const size_t sparkWidth = view_.sparks && cols >= 60 ? std::min<size_t>(30, cols / 4) : 0;
        view_.layout.width = sparkWidth > 0 ? cols - sparkWidth - 2 : cols;
        RenderedTable table = RenderTable(rows, view_.layout);
        if (sparkWidth > 0) {
            // The column of history, right of the table: total bytes per second.
            size_t width = 0;
            for (const std::string& line : table.lines) width = std::max(width, SafeWidth(line));
            auto pad = [&](std::string& line) { line += std::string(width - SafeWidth(line) + 2, ' '); };
            pad(table.lines[0]);
            table.lines[0] += "B/s HISTORY";
            // Counts on one table line per row after the header lines, in the order of `rows`; the
            // selection and scrolling below do too.
            for (size_t i = table.headerLines; i < table.lines.size(); ++i) {
                const std::deque<Point>& h = history_.Of(keys[i - table.headerLines]);
                pad(table.lines[i]);
                table.lines[i] += Sparkline(Series(h, [](const Point& p) { return p.readBytes + p.writeBytes; }),
                                            sparkWidth, Utf8Marks());
            }
        }
        view_.layout.firstNumber = table.firstNumber;
        // Good for one render: left set, it would bring the sorted column back into the window on
        // every draw.
        view_.layout.revealSort = false;

        std::vector<std::string> lines = {TitleLine(TitleOf(rows, idle, unreadable), term_.Columns())};
        // The largest size_t means that no line stands out; StatusLines sets a real index when one
        // should.
        size_t inverse = static_cast<size_t>(-1), inverseLines = 1;
        StatusLines(lines, inverse, inverseLines);
        // Parallel to `lines`: the title and status get empty entries, and each table line is
        // pushed together with its spans. Filler and footer come last and have none.
        std::vector<std::vector<Span>> spans(lines.size());
        const size_t head = table.headerLines;
        for (size_t i = 0; i < head; ++i) {
            lines.push_back(table.lines[i]);
            spans.push_back(table.spans[i]);
        }
        size_t screenRows = term_.Rows();
        size_t room = screenRows > lines.size() ? screenRows - lines.size() : 0;
        size_t total = table.lines.size() - head;
        // Hidden columns need a footer too, even when all rows fit. It takes one row off the room,
        // so the scrolling below has to be worked out after it.
        bool footer = total > room || table.hiddenLeft > 0 || table.hiddenRight > 0;
        if (footer && room > 0) --room;
        // The selected row in sight.
        if (view_.selected < view_.top) view_.top = view_.selected;
        // Scrolls just far enough: with row 30 selected and a room of 19, top becomes 12 and rows
        // 12 to 30 are shown.
        if (room > 0 && view_.selected >= view_.top + room) view_.top = view_.selected - room + 1;
        if (total <= room)
            view_.top = 0;
        else if (view_.top > total - room)
            view_.top = total - room;
        // An index into `lines`, not into the rows, and set only if the selected row is drawn.
        size_t selectedLine = static_cast<size_t>(-1);
        for (size_t i = view_.top; i < total && i < view_.top + room; ++i) {
            if (i == view_.selected) selectedLine = lines.size();
            lines.push_back(table.lines[i + head]);
            spans.push_back(table.spans[i + head]);
        }
        if (footer) {
            // Blank lines fill a short table up, so that the footer sits on the bottom row of the
            // screen.
            std::string f = Footer(table, total, view_.top, room);
            while (lines.size() + 1 < screenRows) lines.emplace_back();
            lines.push_back(f);
        }
        term_.Draw(lines, spans, colour_, inverse, inverseLines, selectedLine);
    }

    TitleInfo TitleOf(const std::vector<Row>& rows, size_t idle, size_t unreadable) const {
        TitleInfo t;
        // Before the first sample is in: now.
        t.wall = last_.wall > 0 ? last_.wall : clock_.Wall();
        // A capture's own interval goes first; the view's delay stands in where the sample has
        // none.
        t.interval = last_.captured > 0 ? last_.captured : view_.interval;
        t.luns = rows_.size();
        t.unreadable = unreadable;
        t.sort = SortKeyName(view_.layout.sort);
        t.reversed = view_.layout.reverse;
        t.filtered = !view_.filter.empty();
        t.filter = TerminalSafe(view_.filter);
        // All that passed the filter, hidden or not: with 6 matches of which 2 are idle and
        // hidden, rows has 4, shown is 6 and hiddenIdle 2.
        t.shown = rows.size() + idle;
        t.hiddenIdle = idle;
        t.paused = view_.paused;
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
        in.rawBytes = view_.layout.rawBytes;
        in.graphRows = screenRows >= 40 ? 6 : screenRows >= 30 ? 4 : 2;
        // The LUN as the last sample has it, wherever the sort put it.
        auto it = std::find(keys.begin(), keys.end(), view_.detailKey);
        // `rows` has been through the filter and the hiding of idle LUNs, so a LUN that is merely
        // hidden ends here too. detailKey is kept, and the details return once the LUN is back.
        if (it == keys.end()) {
            lines.push_back(CutAtWord("the LUN is not in the last sample (filtered out, or gone); Esc: back", cols));
            term_.Draw(lines);
            return;
        }
        in.row = rows[static_cast<size_t>(it - keys.begin())];
        in.history = history_.Of(view_.detailKey);
        std::vector<std::string> before = LunKeys(prevRows_);
        auto b = std::find(before.begin(), before.end(), view_.detailKey);
        if (b != before.end()) {
            // Set only for a LUN that the sample before had as well. The pointer goes into
            // prevRows_, which the next finished sample replaces, so `in` must not outlive this
            // call.
            in.before = &prevRows_[static_cast<size_t>(b - before.begin())].lun;
            in.seconds = last_.at - prevAt_;
        }
        std::vector<std::string> body = DetailLines(in);
        // Two lines are taken, by the title and the status.
        size_t room = screenRows > 2 ? screenRows - 2 : 1;
        if (body.size() <= room)
            view_.detailTop = 0;
        else
            view_.detailTop = std::min(view_.detailTop, body.size() - room);
        std::string status = view_.message.empty() ? "Esc: back  Up Down: scroll  q: quit" : view_.message;
        lines.push_back(CutAtWord(status, cols));
        for (size_t i = view_.detailTop; i < body.size() && lines.size() < screenRows; ++i) lines.push_back(body[i]);
        term_.Draw(lines);
    }

    Sampler& sampler_;
    Clock& clock_;
    Terminal term_;
    ViewState view_;  // what the keys change
    // The scan under way has not ended yet; stuck_: past its deadline, for
    // so many seconds, at stuckAt_.
    bool scanning_ = false;
    double stuck_ = 0;
    std::string stuckAt_;
    Cadence cadence_;
    double gap_ = 0;  // seconds from this sample to the next, for the fake clock
    bool loop_;
    // Finished samples; the slices of a scan still running are not counted.
    size_t taken_ = 0;
    History history_;
    std::vector<Row> prevRows_;  // the sample before: the detail view's counter rates
    double prevAt_ = 0;
    static constexpr size_t kLogKept = 100;
    std::deque<std::string> log_;
    bool colour_ = false;
    Colour colourAsked_;
    std::string saveTo_;  // where the settings go on quit; "": nowhere
    bool have_ = false;
    // The last finished sample; its wall time is 0 until there is one.
    luntop::Sample last_;
    // Every LUN of the last sample, in the order RowsBetween gave; filter and sort work on a copy.
    std::vector<Row> rows_;
};

}  // namespace

int RunLiveView(const Options& given, Sampler& sampler, Clock& clock) {
    // A copy, since the settings file is read into it and the caller's options are const.
    Options opt = given;
    std::vector<std::string> problems;
    if (!opt.noConfig) LoadSettings(SettingsPath(getenv("XDG_CONFIG_HOME"), getenv("HOME")), opt, problems);
    LiveView view(opt, sampler, clock);
    // Before Run, so that the first draw already shows the message.
    view.Problems(problems);
    return view.Run();
}

}  // namespace luntop
