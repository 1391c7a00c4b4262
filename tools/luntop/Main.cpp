// luntop: the operator's view of the tarniscsitop plug-in, as a host of it.
#include <glob.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Capture.h"
#include "Formats.h"
#include "Options.h"
#include "Plugin.h"
#include "PluginLog.h"
#include "Prometheus.h"
#include "Report.h"
#include "Table.h"
#include "Terminal.h"
#include "Text.h"

namespace luntop {
using tarntools::FindBesideExe;
using tarntools::Plugin;
using tarntools::PrometheusText;
using tarntools::TakePluginLog;

namespace {

// Where the plug-in and the redirecting shim lie relative to the
// executable: installed, then in the build tree.
constexpr const char* kPluginPlaces[] = {LUNTOP_INSTALLED_PLUGIN, LUNTOP_BUILD_PLUGIN};
constexpr const char* kShimPlaces[] = {LUNTOP_INSTALLED_SHIM, LUNTOP_BUILD_SHIM};

// Messages carry paths, names and the plug-in's lines: bytes from the tree
// or the command line, escaped like the table's names.
int Usage(const std::string& why) {
    std::cerr << "luntop: " << TerminalSafe(why) << " (try 'luntop --help')\n";
    return 2;
}

int Fail(const std::string& why) {
    std::cerr << "luntop: " << TerminalSafe(why) << "\n";
    return 1;
}

// Each line of `text` to standard error, behind "luntop: ".
void Tell(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::cerr << "luntop: " << TerminalSafe(text.substr(start, nl - start)) << "\n";
        start = nl + 1;
    }
}

std::string Absolute(const std::string& dir) {
    char buf[PATH_MAX];
    if (realpath(dir.c_str(), buf) == nullptr) return "";
    return buf;
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A capture series (DIR/0001, DIR/0002, ...) stands for its captures in turn.
std::vector<std::string> ExpandRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (const std::string& r : roots) {
        if (IsDir(r + "/target") || !IsDir(r + "/0001")) {
            out.push_back(r);
            continue;
        }
        for (int i = 1; i <= 9999; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "/%04d", i);
            if (!IsDir(r + name)) break;
            out.push_back(r + name);
        }
    }
    return out;
}

// The source of a sample tree keeps its binary iostat reports as text
// (iostat.txt), which the build turns into them: read as it is, every LUN
// would fail.
bool SampleSource(const std::string& root) {
    glob_t g {};
    std::string pattern = root + "/target/core/*/LUN_*/statistics/scsi_lu/iostat.txt";
    bool source = false;
    if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc && !source; ++i) {
            std::string binary = g.gl_pathv[i];
            binary.resize(binary.size() - 4);
            struct stat st {};
            source = lstat(binary.c_str(), &st) != 0;
        }
    }
    globfree(&g);
    return source;
}

// The replay directory of several --root trees: "/config" maps to it, and
// its "target" link is moved to the next tree before each sample. A signal
// that ends luntop removes it on the way.
char gStageDir[PATH_MAX];
char gStageLink[PATH_MAX + 16];
char gStageNext[PATH_MAX + 16];

extern "C" void RemoveStageAndDie(int sig) {
    unlink(gStageNext);
    unlink(gStageLink);
    rmdir(gStageDir);
    signal(sig, SIG_DFL);
    raise(sig);
}

class Replay {
public:
    Replay(const char* stage, const std::vector<std::string>& roots) : given_(roots) {
        for (const std::string& r : roots) roots_.push_back(Absolute(r));
        if (stage == nullptr || std::strlen(stage) >= sizeof gStageDir) return;
        stage_ = stage;
        std::snprintf(gStageDir, sizeof gStageDir, "%s", stage);
        std::snprintf(gStageLink, sizeof gStageLink, "%s/target", stage);
        std::snprintf(gStageNext, sizeof gStageNext, "%s/target.next", stage);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction sa {};
            sa.sa_handler = RemoveStageAndDie;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
    }
    ~Replay() {
        if (stage_.empty()) return;
        unlink(gStageNext);
        unlink(gStageLink);
        rmdir(gStageDir);
    }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    size_t Trees() const { return roots_.size(); }
    const std::string& Tree(size_t sample) const { return roots_[sample % roots_.size()]; }
    // What stands for /config in messages: the tree as the operator named it.
    std::string Shown(size_t sample) const { return given_.empty() ? "/config" : given_[sample % given_.size()]; }

    // False when the link cannot be moved: the sample would read the wrong tree.
    bool Select(size_t sample) {
        if (stage_.empty() || roots_.empty()) return true;
        unlink(gStageNext);
        return symlink((Tree(sample) + "/target").c_str(), gStageNext) == 0 && rename(gStageNext, gStageLink) == 0;
    }

private:
    std::string stage_;
    std::vector<std::string> roots_;
    std::vector<std::string> given_;
};

// --root works through the replay library's redirection of "/config": the
// tool starts over with it preloaded, so that the plug-in, unchanged,
// reads the tree.
// Returns only on failure.
int Redirect(const Options& opt, const std::vector<std::string>& given, char** argv) {
    std::vector<std::string> roots;
    for (const std::string& r : given) {
        struct stat st {};
        if (stat(r.c_str(), &st) != 0) return Usage("--root " + r + ": no such directory");
        if (!S_ISDIR(st.st_mode)) return Usage("--root " + r + ": not a directory");
        std::string abs = Absolute(r);
        if (abs.empty()) return Usage("--root " + r + ": " + strerror(errno));
        if (!opt.capture && !IsDir(abs + "/target")) {
            if (IsDir(abs + "/core")) return Fail("--root " + r + " has no target/; it looks like target/ itself: give the directory that stands for /config");
            return Fail("--root " + r + " has no target/: --root wants the directory that stands for /config (or a capture series)");
        }
        if (SampleSource(abs))
            return Fail("--root " + r + " is the source of a sample tree: its iostat reports are text (iostat.txt) "
                        "that the build makes binary; give the built tree, <build>/examples/" +
                        abs.substr(abs.rfind('/') + 1) + " (bash scripts/run-sample.sh makes build/sample/examples/)");
        roots.push_back(abs);
    }
    std::string tried;
    std::string shim = FindBesideExe(kShimPlaces, 2, tried);
    if (shim.empty()) return Fail("--root needs libtarniscsitop_replay.so, not found (tried " + tried + ")");
    std::string root = roots[0];
    if (roots.size() > 1) {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/luntop-replay.XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) return Fail("cannot make a replay directory: " + std::string(strerror(errno)));
        root = buf.data();
        setenv("LUNTOP_STAGE", root.c_str(), 1);
    }
    const char* preload = getenv("LD_PRELOAD");
    std::string libs = shim + (preload != nullptr && *preload != '\0' ? ":" + std::string(preload) : "");
    // A sanitizer runtime insists on coming first; the shim is ours to put there.
    const char* asan = getenv("ASAN_OPTIONS");
    std::string asanOpts = std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                           "verify_asan_link_order=0";
    setenv("LD_PRELOAD", libs.c_str(), 1);
    setenv("ASAN_OPTIONS", asanOpts.c_str(), 1);
    setenv("TARNISCSITOP_REPLAY_ROOT", root.c_str(), 1);
    setenv("LUNTOP_REDIRECTED", "1", 1);
    // By its own file name, so that the process is still called luntop
    // (the kernel names it after the file executed).
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : "/proc/self/exe";
    execv(exe.c_str(), argv);
    std::string why = strerror(errno);
    if (root != roots[0]) rmdir(root.c_str());
    return Fail("cannot restart with the redirection: " + why);
}

// Had the shim not loaded, the plug-in would read the machine's own tree
// and pass it off as the one asked for.
bool Redirected() {
    const char* root = getenv("TARNISCSITOP_REPLAY_ROOT");
    struct stat config {}, want {};
    return root != nullptr && stat("/config", &config) == 0 && stat(root, &want) == 0 &&
           config.st_dev == want.st_dev && config.st_ino == want.st_ino;
}

// Real time, or with LUNTOP_FAKE_CLOCK=<epoch seconds> a clock that starts
// there and moves only by the intervals slept, so that rates and headers
// come out the same on every run.
class Clock {
public:
    Clock() {
        const char* fake = getenv("LUNTOP_FAKE_CLOCK");
        if (fake != nullptr && *fake != '\0') {
            fake_ = true;
            fakeEpoch_ = std::strtod(fake, nullptr);
        }
    }
    double Now() const {
        if (fake_) return fakeElapsed_;
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    double Wall() const {
        if (fake_) return fakeEpoch_ + fakeElapsed_;
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    void Sleep(double seconds) {
        if (fake_) {
            fakeElapsed_ += seconds;
            return;
        }
        struct timespec ts {};
        ts.tv_sec = static_cast<time_t>(seconds);
        ts.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    // The terminal view waits for keys itself; its clock just follows.
    void Passed(double seconds) {
        if (fake_) fakeElapsed_ += seconds;
    }

private:
    bool fake_ = false;
    double fakeEpoch_ = 0;
    double fakeElapsed_ = 0;
};

struct Sample {
    Json::Value report;
    std::vector<Lun> luns;
    bool complete = true;
    std::string reason;            // why not complete: raw bytes, escaped where shown
    std::vector<std::string> log;  // the plug-in's lines during the sample
    double at = 0;                 // on the clock that rates are computed with
    double wall = 0;               // epoch seconds the sample stands for
    double captured = 0;           // seconds between the captures replayed; 0: none known
};

class Sampler {
public:
    Sampler(Plugin::JsonFn fn, Replay& replay, Clock& clock, double interval, bool loop)
        : fn_(fn), replay_(replay), clock_(clock), interval_(interval), loop_(loop) {
        // Successive captures are as far apart as their own times say.
        if (replay_.Trees() < 2) return;
        for (size_t i = 0; i < replay_.Trees(); ++i) {
            double t = 0;
            if (!CaptureTime(replay_.Tree(i), t)) {
                times_.clear();
                char buf[64];
                std::snprintf(buf, sizeof buf, "%gs", interval);
                note_ = "the capture in " + replay_.Tree(i) + " has no time; rates assume --interval (" + buf + ")";
                return;
            }
            times_.push_back(t);
        }
    }

    void Take(Sample& s) {
        size_t index = taken_++;
        s = Sample();
        if (!times_.empty()) {
            // Rates between captures use their times; from the last capture
            // back to the first, time runs backwards and no rate is shown.
            size_t at = index % times_.size();
            s.at = times_[at];
            s.wall = times_[at];
            s.captured = at > 0 ? times_[at] - times_[at - 1] : times_[1] - times_[0];
        } else if (replay_.Trees() > 1) {
            s.at = static_cast<double>(index) * interval_;
            s.wall = clock_.Wall();
        } else {
            s.at = clock_.Now();
            s.wall = clock_.Wall();
        }
        if (!replay_.Select(index)) {
            s.complete = false;
            s.reason = "cannot switch the replay to the next tree: " + std::string(strerror(errno));
            return;
        }
        tarntools::ReportRun run = tarntools::RunReport(fn_);
        s.report.swap(run.report);
        s.complete = run.complete;
        s.log = std::move(run.log);
        s.luns = LunsFromReport(s.report);
        if (!run.targetCore) {
            s.reason = tarntools::NoTargetCore(replay_.Shown(index));
        } else if (!s.complete) {
            s.reason = "the report failed after " + std::to_string(s.luns.size()) + " LUN" +
                       (s.luns.size() == 1 ? "" : "s") + ": ";
            std::string at = tarntools::FailedAt(s.log, replay_.Shown(index));
            if (!at.empty()) s.reason += at;
            else if (s.log.empty()) s.reason += "the plug-in logged no reason here (see the system log)";
            for (size_t i = 0; at.empty() && i < s.log.size(); ++i) s.reason += (i > 0 ? "; " : "") + s.log[i];
        }
    }

    // "" or why rates assume --interval rather than the captures' times.
    const std::string& Note() const { return note_; }
    size_t Trees() const { return replay_.Trees(); }
    // A replay has shown its last capture and does not start over.
    bool Ended() const { return replay_.Trees() > 1 && !loop_ && taken_ >= replay_.Trees(); }
    std::string EndNote() const {
        return "the replay ends at its last capture (" + std::to_string(replay_.Trees()) +
               " of them); --loop starts it over";
    }

private:
    Plugin::JsonFn fn_;
    Replay& replay_;
    Clock& clock_;
    double interval_;
    bool loop_;
    size_t taken_ = 0;
    std::vector<double> times_;
    std::string note_;
};

std::vector<Row> RowsBetween(const Sample* before, const Sample& now) {
    if (before == nullptr) return ComputeRows({}, now.luns, 0);
    return ComputeRows(before->luns, now.luns, now.at - before->at);
}

std::string When(double epoch) {
    char when[64] = "";
    time_t t = static_cast<time_t>(epoch);
    struct tm tm {};
    if (localtime_r(&t, &tm) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    return when;
}

// A replay's captures are as far apart as they were taken, whatever
// --interval says.
std::string Title(const Sample& s, double interval, size_t luns, const std::string& extra) {
    char head[256];
    std::snprintf(head, sizeof head, "luntop  %s  every %gs  %zu LUN%s", When(s.wall).c_str(),
                  s.captured > 0 ? s.captured : interval, luns, luns == 1 ? "" : "s");
    return head + extra;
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

// Plain samples: the first at once (rates need a second), then one per
// interval. A failed sample is printed as far as it got; the exit status
// says that one was incomplete.
int PlainSamples(const Options& opt, Sampler& sampler, Clock& clock) {
    long count = opt.count > 0 ? opt.count : static_cast<long>(std::max<size_t>(1, sampler.Trees()));
    if (!sampler.Note().empty() && opt.format == Format::Table) Tell("note: " + sampler.Note());
    Sample before, now;
    bool failed = false;
    // Like iostat with an interval: --interval without --count streams.
    bool forever = (opt.format == Format::Jsonl || opt.intervalGiven || opt.loop) && opt.count == 0 &&
                   (sampler.Trees() < 2 || opt.loop);
    for (long i = 0; forever || i < count; ++i) {
        if (sampler.Ended()) {
            Tell(sampler.EndNote());
            break;
        }
        if (i > 0) clock.Sleep(opt.interval);
        sampler.Take(now);
        std::vector<Row> rows = RowsBetween(i > 0 ? &before : nullptr, now);
        for (const std::string& line : now.log) Tell("plug-in: " + line);
        if (!now.complete) {
            failed = true;
            Tell("incomplete sample: " + now.reason);
        }
        if (opt.format == Format::Jsonl) {
            JsonlSample js;
            js.epoch = now.wall;
            js.seconds = i > 0 ? now.at - before.at : 0;
            js.complete = now.complete;
            js.reason = now.reason;
            js.report = &now.report;
            std::cout << JsonlLine(js, rows);
        } else {
            SortRows(rows, opt.sort);
            if (i > 0) std::cout << "\n";
            std::cout << Title(now, opt.interval, rows.size(), std::string("  sort ") + SortKeyName(opt.sort)) << "\n";
            if (!now.complete) std::cout << "incomplete sample: " << TerminalSafe(now.reason) << "\n";
            TableLayout layout;
            layout.sort = opt.sort;
            layout.rawBytes = opt.rawBytes;
            for (const std::string& line : RenderTable(rows, layout).lines) std::cout << line << "\n";
        }
        std::cout.flush();
        std::swap(before, now);
    }
    return failed ? 1 : 0;
}

std::vector<std::string> HelpScreen() {
    std::vector<std::string> lines = {
        "luntop: keys (any key closes this screen)",
        "",
        "  ? h        this help",
        "  q Ctrl-C   quit",
        "  < >        sort by the column to the left / right (the marked header)",
        "  r          reverse the order",
        "  d          set the delay between samples, in seconds",
        "  /          show only LUNs whose name or UUID holds a text, in any case",
        "             (Enter applies, empty: all; Ctrl-U clears the line; Esc cancels)",
        "  p          pause / resume sampling",
        "  b          throughputs in bytes per second / in K, M, G",
        "  Up Down PgUp PgDn Home End   scroll the rows",
        "  Left Right                   scroll the columns that do not fit",
        "",
        "Columns:",
    };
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
    static double Monotonic() {
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }

    void Sample() {
        if (sampler_.Ended()) {
            // The last capture stays on the screen, with why it does not
            // change (the line under the title).
            due_ = Monotonic() + 3600;
            return;
        }
        luntop::Sample s;
        sampler_.Take(s);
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
            help_ = false;
            return !(k.name == Key::Char && (k.c == 'q' || k.c == 'Q'));
        }
        message_.clear();
        keyed_ = true;
        size_t page = PageRows();
        switch (k.name) {
        case Key::Up: top_ = top_ > 0 ? top_ - 1 : 0; return true;
        case Key::Down: ++top_; return true;
        case Key::PageUp: top_ = top_ > page ? top_ - page : 0; return true;
        case Key::PageDown: top_ += page; return true;
        case Key::Home: top_ = 0; return true;
        case Key::End: top_ = static_cast<size_t>(-1) / 2; return true;
        case Key::Left: layout_.firstNumber = layout_.firstNumber > 0 ? layout_.firstNumber - 1 : 0; return true;
        case Key::Right: ++layout_.firstNumber; return true;
        case Key::Escape: filter_.clear(); return true;
        case Key::Char: break;
        default: return true;
        }
        const int keys = static_cast<int>(SortKey::Queue) + 1;
        switch (k.c) {
        case 'q': case 'Q': return false;
        case '?': case 'h': help_ = true; break;
        case '<': layout_.sort = static_cast<SortKey>((static_cast<int>(layout_.sort) + keys - 1) % keys); break;
        case '>': layout_.sort = static_cast<SortKey>((static_cast<int>(layout_.sort) + 1) % keys); break;
        case 'r': layout_.reverse = !layout_.reverse; break;
        case 'p':
            paused_ = !paused_;
            if (!paused_) due_ = Monotonic();
            break;
        case 'b': layout_.rawBytes = !layout_.rawBytes; break;
        case 'd': input_ = Input::Delay; buffer_.clear(); break;
        case '/': input_ = Input::Filter; buffer_.clear(); break;
        default: message_ = "unknown key; ? shows the keys"; break;
        }
        return true;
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

    void Draw() {
        if (help_) {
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
        char every[32];
        std::snprintf(every, sizeof every, "%g", interval_);
        std::vector<std::string> lines = {CutAtParts(Title(last_, interval_, rows_.size(), extra), term_.Columns())};
        size_t inverse = static_cast<size_t>(-1), inverseLines = 1;
        if (input_ == Input::Filter) {
            std::string now = filter_.empty() ? "" : "now \"" + TerminalSafe(filter_) + "\"; ";
            lines.push_back("filter by name or UUID (" + now + "Enter applies, Esc cancels): " + TerminalSafe(buffer_) +
                            "_");
        } else if (input_ == Input::Delay) {
            lines.push_back(std::string("delay in seconds (now ") + every + "; Enter applies, Esc cancels): " +
                            TerminalSafe(buffer_) + "_");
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
        } else if (!last_.log.empty()) {
            lines.push_back("plug-in: " + TerminalSafe(last_.log.back()));
        } else if (!sampler_.Note().empty() && !keyed_) {
            lines.push_back("note: " + TerminalSafe(sampler_.Note()));
        } else {
            // As many of the keys as the width takes, the most needed first.
            static const char* const kHints[] = {"q: quit", "?: help", "< >: sort", "r: reverse",
                                                 "/: filter", "d: delay", "p: pause"};
            std::string hint;
            for (const char* h : kHints) {
                std::string next = hint.empty() ? h : hint + "  " + h;
                if (SafeWidth(next) > term_.Columns()) break;
                hint = next;
            }
            lines.push_back(hint);
        }
        lines.push_back(table.lines[0]);
        size_t screenRows = term_.Rows();
        size_t room = screenRows > lines.size() ? screenRows - lines.size() : 0;
        size_t total = table.lines.size() - 1;
        bool footer = total > room || table.hiddenLeft > 0 || table.hiddenRight > 0;
        if (footer && room > 0) --room;
        if (total <= room) top_ = 0;
        else if (top_ > total - room) top_ = total - room;
        for (size_t i = top_; i < total && i < top_ + room; ++i) lines.push_back(table.lines[i + 1]);
        if (footer) {
            std::string f;
            size_t below = total > top_ + room ? total - top_ - room : 0;
            if (below > 0) f += "+" + std::to_string(below) + " more";
            if (top_ > 0) f += std::string(f.empty() ? "" : ", ") + std::to_string(top_) + " above";
            if (below > 0 || top_ > 0) f += std::string(" (") + MarkText(Mark::UpDown) + " PgUp PgDn)";
            if (table.hiddenLeft > 0 || table.hiddenRight > 0) {
                if (!f.empty()) f += "  ";
                if (table.hiddenLeft > 0)
                    f += std::string(MarkText(Mark::Left)) + " " + std::to_string(table.hiddenLeft) + " columns";
                if (table.hiddenLeft > 0 && table.hiddenRight > 0) f += ", ";
                if (table.hiddenRight > 0)
                    f += std::to_string(table.hiddenRight) + " columns " + MarkText(Mark::Right);
            }
            while (lines.size() + 1 < screenRows) lines.emplace_back();
            lines.push_back(f);
        }
        term_.Draw(lines, inverse, inverseLines);
    }

    enum class Input { None, Filter, Delay };
    Sampler& sampler_;
    Clock& clock_;
    Terminal term_;
    TableLayout layout_;
    double interval_;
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

// Why a record report failed: a name or UUID too long for its field is the
// one cause an operator can see from here, given the JSON entry point.
void ExplainRecords(Plugin& plugin) {
    std::string err;
    Plugin::JsonFn fn = plugin.Json(err);
    if (fn == nullptr) return;
    Json::Value report;
    fn(report);
    TakePluginLog();
    for (const Lun& l : LunsFromReport(report)) {
        // FitWidth escapes already: straight to standard error.
        if (l.device.size() + 1 > sizeof(_tag_LunIostatInfo::LunName))
            std::cerr << "luntop: the name of LUN " << FitWidth(l.device, 40) << " is " << l.device.size()
                      << " bytes: the record entry point refuses names of 256 bytes or more (its LunName field); "
                         "--format json shows it\n";
        if (l.uuid.size() + 1 > sizeof(_tag_LunIostatInfo::Uuid))
            std::cerr << "luntop: the UUID of LUN " << FitWidth(l.device, 40) << " is " << l.uuid.size()
                      << " bytes: the record entry point refuses UUIDs of 42 bytes or more (its Uuid field)\n";
    }
}

int OneReport(const Options& opt, Plugin& plugin) {
    std::string err;
    if (opt.format == Format::Records) {
        Plugin::StructsFn fn = plugin.Structs(err);
        if (fn == nullptr) return Fail(err);
        int count = -1;
        _tag_LunIostatInfo* block = fn(&count);
        std::vector<std::string> log = TakePluginLog();
        for (const std::string& line : log) Tell("plug-in: " + line);
        if (block == nullptr || count < 0) {
            free(block);
            ExplainRecords(plugin);
            return Fail(log.empty() ? "the record report failed; the plug-in logged no reason here (see the system log)"
                                    : "the record report failed, and gives no records");
        }
        std::cout << (opt.csv ? RecordsCsv(block, count) : RecordsTable(block, count, opt.rawBytes));
        free(block);
        return 0;
    }
    Plugin::JsonFn fn = plugin.Json(err);
    if (fn == nullptr) return Fail(err);
    tarntools::ReportRun run = tarntools::RunReport(fn);
    const Json::Value& report = run.report;
    const std::vector<std::string>& log = run.log;
    // What the report holds is printed even when it is incomplete; the
    // Prometheus text says whether it is, as the exporter's does.
    std::string text = opt.format == Format::Json ? JsonText(report) : PrometheusText(report);
    if (opt.format == Format::Prometheus) tarntools::AppendScrapeSuccess(text, run.complete);
    std::cout << text;
    std::cout.flush();
    for (const std::string& line : log) Tell("plug-in: " + line);
    if (run.complete) return 0;
    std::string config = opt.roots.empty() ? "/config" : opt.roots[0];
    if (!run.targetCore) return Fail(tarntools::NoTargetCore(config));
    size_t n = LunsFromReport(report).size();
    std::string at = tarntools::FailedAt(log, config);
    return Fail("incomplete report: the plug-in failed after " + std::to_string(n) + " LUN" + (n == 1 ? "" : "s") +
                (at.empty() ? "" : ", at " + at) +
                (log.empty() ? "; it logged no reason here (see the system log)" : ""));
}

// One capture, or with --count a series DIR/0001, DIR/0002, ...
int CaptureRun(const Options& opt, Clock& clock) {
    if (opt.count == 0) {
        std::string out, err;
        int rc = Capture(opt.captureDir, clock.Wall(), LUNTOP_VERSION, out, err);
        Tell(err);
        std::cout << out;
        return rc;
    }
    std::string problem = PrepareDest(opt.captureDir);
    if (!problem.empty()) return Fail(problem);
    for (long i = 1; i <= opt.count; ++i) {
        if (i > 1) clock.Sleep(opt.interval);
        char name[24];
        std::snprintf(name, sizeof name, "/%04ld", i);
        std::string out, err;
        int rc = Capture(opt.captureDir + name, clock.Wall(), LUNTOP_VERSION, out, err);
        Tell(err);
        std::cout << out << std::flush;
        if (rc != 0) {
            if (i == 1) rmdir(opt.captureDir.c_str());
            return rc;
        }
    }
    return 0;
}


int Run(int argc, char** argv) {
    UseLocaleMarks();
    Options opt;
    std::string problem = ParseOptions(argc, argv, opt);
    if (!problem.empty()) return Usage(problem);
    if (opt.help) return std::cout << kUsage, 0;
    if (opt.version) return std::cout << "luntop " LUNTOP_VERSION "\n", 0;
    std::vector<std::string> roots = ExpandRoots(opt.roots);
    if (roots.size() > 1 && (opt.capture || (opt.format != Format::Table && opt.format != Format::Jsonl)))
        return Usage("a replay of several trees goes with the table or --format jsonl");
    if (opt.loop && roots.size() < 2) return Usage("--loop goes with a replay of several trees");
    if (!roots.empty() && getenv("LUNTOP_REDIRECTED") == nullptr) return Redirect(opt, roots, argv);

    if (!roots.empty() && !Redirected()) return Fail("the redirection of /config did not take effect");
    Replay replay(getenv("LUNTOP_STAGE"), roots);
    Clock clock;
    if (opt.capture) return CaptureRun(opt, clock);

    std::string path = opt.plugin;
    if (path.empty()) {
        std::string tried;
        path = FindBesideExe(kPluginPlaces, 2, tried);
        if (path.empty()) return Fail("no plug-in beside luntop (tried " + tried + "); name one with --plugin PATH");
    }
    Plugin plugin;
    std::string err = plugin.Open(path);
    if (!err.empty()) return Fail(err);
    if (roots.empty() && !IsDir("/config/target"))
        return Fail("no /config/target: is configfs mounted on /config, with the target core loaded?");
    if (opt.format != Format::Table && opt.format != Format::Jsonl) return OneReport(opt, plugin);

    Plugin::JsonFn fn = plugin.Json(err);
    if (fn == nullptr) return Fail(err);
    Sampler sampler(fn, replay, clock, opt.interval, opt.loop);
    if (opt.format == Format::Table && opt.count == 0 && isatty(STDOUT_FILENO) != 0) {
        LiveView view(opt, sampler, clock);
        return view.Run();
    }
    return PlainSamples(opt, sampler, clock);
}

}  // namespace
}  // namespace luntop

int main(int argc, char** argv) {
    // Caught, so that the stack unwinds and the terminal is put back.
    try {
        return luntop::Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "luntop: " << e.what() << "\n";
        return 1;
    }
}
