// luntop: the operator's view of the tarniscsitop plug-in, as a host of it.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
#include "Prometheus.h"
#include "Table.h"
#include "Terminal.h"

namespace luntop {
using tarntools::FindBesideExe;
using tarntools::Plugin;
using tarntools::PrometheusText;

namespace {

// Where the plug-in and the redirecting shim lie relative to the
// executable: installed, then in the build tree.
constexpr const char* kPluginPlaces[] = {LUNTOP_INSTALLED_PLUGIN, LUNTOP_BUILD_PLUGIN};
constexpr const char* kShimPlaces[] = {LUNTOP_INSTALLED_SHIM, LUNTOP_BUILD_SHIM};

constexpr const char kReportFailed[] =
    "luntop: the plug-in's report failed; it logged the details to the system log "
    "(journalctl -t luntop, or /var/log/syslog)\n";

int Usage(const std::string& why) {
    std::cerr << "luntop: " << why << "\n" << kUsage;
    return 2;
}

int Fail(const std::string& why) {
    std::cerr << "luntop: " << why << "\n";
    return 1;
}

std::string Absolute(const std::string& dir) {
    char buf[PATH_MAX];
    if (realpath(dir.c_str(), buf) == nullptr) return "";
    return buf;
}

// --root works through the replay library's redirection of "/config": the
// tool starts over with it preloaded, so that the plug-in, unchanged,
// reads the tree. Returns only on failure.
int Redirect(const Options& opt, char** argv) {
    std::vector<std::string> roots;
    for (const std::string& r : opt.roots) {
        struct stat st {};
        std::string abs = Absolute(r);
        if (abs.empty() || stat(abs.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Usage("--root " + r + ": no such directory");
        roots.push_back(abs);
    }
    for (const std::string& abs : roots) {
        struct stat st {};
        if (stat((abs + "/target/core").c_str(), &st) != 0)
            std::cerr << "luntop: warning: " << abs << " has no target/core; --root wants the directory that stands for /config\n";
    }
    std::string tried;
    std::string shim = FindBesideExe(kShimPlaces, 2, tried);
    if (shim.empty()) return Fail("--root needs libtarniscsitop_replay.so, not found (tried " + tried + ")");
    std::string root = roots[0];
    if (roots.size() > 1 && !opt.capture && opt.format == Format::Table) {
        // Successive trees: "/config" maps to a directory whose "target"
        // link is moved to the next tree before each sample.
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
    execv("/proc/self/exe", argv);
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

// The replay directory of several --root trees (see Redirect).
class Replay {
public:
    Replay(const char* stage, const std::vector<std::string>& roots) {
        if (stage == nullptr) return;
        stage_ = stage;
        for (const std::string& r : roots) roots_.push_back(Absolute(r) + "/target");
    }
    ~Replay() {
        if (stage_.empty()) return;
        unlink((stage_ + "/target").c_str());
        rmdir(stage_.c_str());
    }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // False when the link cannot be moved: the sample would read the wrong tree.
    bool Select(size_t sample) {
        if (stage_.empty() || roots_.empty()) return true;
        std::string fresh = stage_ + "/target.next", link = stage_ + "/target";
        unlink(fresh.c_str());
        return symlink(roots_[sample % roots_.size()].c_str(), fresh.c_str()) == 0 &&
               rename(fresh.c_str(), link.c_str()) == 0;
    }

private:
    std::string stage_;
    std::vector<std::string> roots_;
};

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
    bool Fake() const { return fake_; }
    double Now() const {
        if (fake_) return fakeElapsed_;
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    time_t Wall() const { return fake_ ? static_cast<time_t>(fakeEpoch_ + fakeElapsed_) : time(nullptr); }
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

class Sampler {
public:
    Sampler(Plugin::JsonFn fn, Replay& replay) : fn_(fn), replay_(replay) {}
    bool Take(std::vector<Lun>& luns) {
        if (!replay_.Select(taken_++)) {
            why_ = "luntop: cannot switch the replay to the next tree: " + std::string(strerror(errno)) + "\n";
            return false;
        }
        Json::Value report;
        if (fn_(report) == 0) {
            why_ = kReportFailed;
            return false;
        }
        luns = LunsFromReport(report);
        return true;
    }
    // Why the last Take() failed.
    const std::string& Why() const { return why_; }

private:
    Plugin::JsonFn fn_;
    Replay& replay_;
    size_t taken_ = 0;
    std::string why_;
};

std::vector<std::string> Screen(const Options& opt, const Clock& clock, std::vector<Row> rows) {
    SortRows(rows, opt.sort);
    char when[64] = "";
    time_t t = clock.Wall();
    struct tm tm {};
    if (localtime_r(&t, &tm) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    char head[160];
    std::snprintf(head, sizeof head, "luntop  %s  every %gs  %zu LUNs  sort %s", when, opt.interval, rows.size(),
                  SortKeyName(opt.sort));
    std::vector<std::string> lines = {head};
    for (std::string& l : RenderRows(rows)) lines.push_back(std::move(l));
    return lines;
}

int PlainSamples(const Options& opt, Sampler& sampler, Clock& clock) {
    std::vector<Lun> before, now;
    if (!sampler.Take(before)) return std::cerr << sampler.Why(), 1;
    double then = clock.Now();
    long count = opt.count > 0 ? opt.count : 1;
    for (long i = 0; i < count; ++i) {
        clock.Sleep(opt.interval);
        if (!sampler.Take(now)) return std::cerr << sampler.Why(), 1;
        double at = clock.Now();
        if (i > 0) std::cout << "\n";
        for (const std::string& line : Screen(opt, clock, ComputeRows(before, now, at - then))) std::cout << line << "\n";
        std::cout.flush();
        before.swap(now);
        then = at;
    }
    return 0;
}

int LiveView(const Options& opt, Sampler& sampler, Clock& clock) {
    Terminal term;
    std::vector<Lun> before, now;
    if (!sampler.Take(before)) return std::cerr << sampler.Why(), 1;
    double then = clock.Now();
    term.Enter();
    std::vector<Row> rows = ComputeRows({}, before, 0);
    auto draw = [&] {
        std::vector<std::string> lines = Screen(opt, clock, rows);
        lines.insert(lines.begin() + 1, "q: quit");
        term.Draw(lines);
    };
    draw();
    while (true) {
        Terminal::Event e = term.Wait(opt.interval);
        if (e == Terminal::Event::Quit) return 0;
        if (e == Terminal::Event::Stop) {
            int sig = term.StopSignal();
            term.Leave();
            return 128 + sig;
        }
        if (e == Terminal::Event::Suspend) term.Suspend();
        if (e == Terminal::Event::Resize || e == Terminal::Event::Suspend) {
            draw();
            continue;
        }
        clock.Passed(opt.interval);
        if (!sampler.Take(now)) {
            term.Leave();
            return std::cerr << sampler.Why(), 1;
        }
        double at = clock.Now();
        rows = ComputeRows(before, now, at - then);
        before.swap(now);
        then = at;
        draw();
    }
}

int OneReport(const Options& opt, Plugin& plugin) {
    std::string err;
    if (opt.format == Format::Records) {
        Plugin::StructsFn fn = plugin.Structs(err);
        if (fn == nullptr) return Fail(err);
        int count = -1;
        _tag_LunIostatInfo* block = fn(&count);
        if (block == nullptr || count < 0) {
            free(block);
            return std::cerr << kReportFailed, 1;
        }
        std::cout << (opt.csv ? RecordsCsv(block, count) : RecordsTable(block, count));
        free(block);
        return 0;
    }
    Plugin::JsonFn fn = plugin.Json(err);
    if (fn == nullptr) return Fail(err);
    Json::Value report;
    if (fn(report) == 0) return std::cerr << kReportFailed, 1;
    std::cout << (opt.format == Format::Json ? JsonText(report) : PrometheusText(report));
    return 0;
}

int Run(int argc, char** argv) {
    Options opt;
    std::string problem = ParseOptions(argc, argv, opt);
    if (!problem.empty()) return Usage(problem);
    if (opt.help) return std::cout << kUsage, 0;
    if (opt.version) return std::cout << "luntop " LUNTOP_VERSION "\n", 0;
    if (!opt.roots.empty() && getenv("LUNTOP_REDIRECTED") == nullptr) return Redirect(opt, argv);

    if (!opt.roots.empty() && !Redirected()) return Fail("the redirection of /config did not take effect");
    Replay replay(getenv("LUNTOP_STAGE"), opt.roots);
    if (opt.capture) {
        std::string out, err;
        int rc = Capture(opt.captureDir, out, err);
        std::cerr << err;
        std::cout << out;
        return rc;
    }

    std::string path = opt.plugin;
    if (path.empty()) {
        std::string tried;
        path = FindBesideExe(kPluginPlaces, 2, tried);
        if (path.empty()) return Fail("no plug-in beside luntop (tried " + tried + "); name one with --plugin PATH");
    }
    Plugin plugin;
    std::string err = plugin.Open(path);
    if (!err.empty()) return Fail(err);
    if (opt.format != Format::Table) return OneReport(opt, plugin);

    Plugin::JsonFn fn = plugin.Json(err);
    if (fn == nullptr) return Fail(err);
    Sampler sampler(fn, replay);
    Clock clock;
    if (opt.count == 0 && isatty(STDOUT_FILENO) != 0) return LiveView(opt, sampler, clock);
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
