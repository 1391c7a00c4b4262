// SPDX-License-Identifier: Apache-2.0
#include "Terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>

#include "Signals.h"
#include "Text.h"
#include "WholeFile.h"

namespace luntop {
namespace {

volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gSuspend = 0;

extern "C" void OnResize(int) { gResized = 1; }
extern "C" void OnSuspend(int) { gSuspend = 1; }

// SIGINT, SIGTERM and SIGHUP belong to Signals.h.
constexpr int kSignals[] = {SIGWINCH, SIGTSTP};

void WriteAll(const std::string& s) {
    if (tarntools::WriteAll(STDOUT_FILENO, s) != 0) {
        // Lost: every frame is drawn whole, so the next one mends the
        // screen, and a terminal that is gone ends the view by its hangup.
    }
}

void Handle(int sig, void (*fn)(int), struct sigaction* old) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: poll() must wake up
    sigaction(sig, &sa, old);
}

}  // namespace

std::vector<Key> ParseKeys(std::string& pending, bool flush) {
    std::vector<Key> keys;
    size_t i = 0;
    auto named = [&](Key::Name n) {
        Key k;
        k.name = n;
        keys.push_back(k);
    };
    while (i < pending.size()) {
        char c = pending[i];
        if (c != '\x1b') {
            if (c == '\r' || c == '\n')
                named(Key::Enter);
            else if (c == '\x7f' || c == '\b')
                named(Key::Backspace);
            else {
                Key k;
                k.c = c;
                keys.push_back(k);
            }
            ++i;
            continue;
        }
        if (i + 1 >= pending.size()) {
            if (!flush) break;  // the rest of a sequence may still come
            named(Key::Escape);
            ++i;
            continue;
        }
        char intro = pending[i + 1];
        if (intro != '[' && intro != 'O') {
            named(Key::Escape);
            ++i;
            continue;
        }
        // CSI or SS3: parameters, then one final byte from '@' to '~'.
        size_t j = i + 2;
        while (j < pending.size() && (pending[j] < '@' || pending[j] > '~')) ++j;
        if (j >= pending.size()) {
            if (!flush) break;
            named(Key::Escape);
            i = pending.size();
            continue;
        }
        std::string params = pending.substr(i + 2, j - i - 2);
        switch (pending[j]) {
            case 'A':
                named(Key::Up);
                break;
            case 'B':
                named(Key::Down);
                break;
            case 'C':
                named(Key::Right);
                break;
            case 'D':
                named(Key::Left);
                break;
            case 'H':
                named(Key::Home);
                break;
            case 'F':
                named(Key::End);
                break;
            case '~':
                if (params == "5")
                    named(Key::PageUp);
                else if (params == "6")
                    named(Key::PageDown);
                else if (params == "1" || params == "7")
                    named(Key::Home);
                else if (params == "4" || params == "8")
                    named(Key::End);
                break;
            default:
                break;
        }
        i = j + 1;
    }
    pending.erase(0, i);
    return keys;
}

Edited EditLine(std::string& line, const Key& k, size_t limit) {
    if (k.name == Key::Escape) return Edited::Cancelled;
    if (k.name == Key::Enter) return Edited::Applied;
    if (k.name == Key::Char && k.c == '\x15') {  // Ctrl-U
        line.clear();
    } else if (k.name == Key::Backspace) {
        // Whole characters, not bytes of one.
        while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xc0) == 0x80) line.pop_back();
        if (!line.empty()) line.pop_back();
    } else if (k.name == Key::Char && (static_cast<unsigned char>(k.c) >= 0x20 || k.c < 0) && k.c != '\x7f' &&
               line.size() < limit) {
        line += k.c;
    }
    return Edited::Typing;
}

void Terminal::Enter() {
    CatchStops(true);
    Handle(SIGWINCH, OnResize, &old_[0]);
    Handle(SIGTSTP, OnSuspend, &old_[1]);
    keysOpen_ = isatty(STDIN_FILENO) != 0;
    if (keysOpen_ && tcgetattr(STDIN_FILENO, &saved_) == 0) {
        struct termios raw = saved_;
        // Keys arrive one by one and unechoed; ISIG stays, so Ctrl-C is
        // still a signal, and OPOST, so "\n" still returns the carriage.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        rawKeys_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
    }
    WriteAll("\x1b[?1049h\x1b[?25l");  // alternate screen, cursor hidden
    entered_ = true;
}

void Terminal::Leave() {
    if (!entered_) return;
    WriteAll("\x1b[?25h\x1b[?1049l");
    // After Ctrl-Z a wrapping shell may have taken the terminal already;
    // the modes must be put back all the same, not stop us on SIGTTOU.
    struct sigaction ttou {
    }, old{};
    ttou.sa_handler = SIG_IGN;
    sigemptyset(&ttou.sa_mask);
    sigaction(SIGTTOU, &ttou, &old);
    if (rawKeys_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    sigaction(SIGTTOU, &old, nullptr);
    rawKeys_ = false;
    entered_ = false;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    CatchStops(false);
}

// Leave has to come first: with OnSuspend still installed, raise() would only set gSuspend again
// and the process would not stop.
void Terminal::Suspend() {
    Leave();
    raise(SIGTSTP);  // stops here until the shell continues us
    Enter();
}

int Terminal::StopSignal() const { return Caught(); }

Terminal::Event Terminal::Wait(double seconds, Key& key) {
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (true) {
        if (Caught() != 0) return Caught() == SIGINT ? Event::Quit : Event::Stop;
        if (gSuspend != 0) {
            gSuspend = 0;
            return Event::Suspend;
        }
        if (gResized != 0) {
            gResized = 0;
            return Event::Resize;
        }
        if (!keys_.empty()) {
            key = keys_.front();
            keys_.erase(keys_.begin());
            return Event::Key;
        }
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        double left = seconds - (static_cast<double>(now.tv_sec - start.tv_sec) +
                                 static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9);
        // The keys are looked at even with no time left: a view whose scans
        // take longer than the interval is never left without them (q).
        // A lone ESC is the Escape key once nothing follows it for a moment.
        int wait = left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
        if (!pending_.empty() && wait > 50) wait = 50;
        struct pollfd p {};
        p.fd = keysOpen_ ? STDIN_FILENO : -1;
        p.events = POLLIN;
        int rc = poll(&p, 1, wait);
        if (rc < 0) continue;  // a signal: looked at above
        if (rc == 0) {
            if (!pending_.empty()) keys_ = ParseKeys(pending_, true);
            if (left <= 0 && keys_.empty()) return Event::Timeout;
            continue;
        }
        char buf[64];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;  // a signal: looked at above
        if (n <= 0) {
            keysOpen_ = false;  // no more keys; keep refreshing
            if (left <= 0) return Event::Timeout;
            continue;
        }
        pending_.append(buf, static_cast<size_t>(n));
        for (const Key& k : ParseKeys(pending_, false)) keys_.push_back(k);
    }
}

size_t Terminal::Columns() const {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

size_t Terminal::Rows() const {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
    return 24;
}

void Terminal::Draw(const std::vector<std::string>& lines, size_t inverse, size_t count) {
    Draw(lines, {}, false, inverse, count);
}

namespace {
const char* StyleOn(Style s) {
    switch (s) {
        case Style::Sorted:
            return "\x1b[1;36m";  // bold cyan
        case Style::Marked:
            return "\x1b[1;33m";  // bold yellow
        case Style::Failed:
            return "\x1b[31m";  // red
        case Style::Total:
            return "\x1b[1m";  // bold
    }
    return "";
}
}  // namespace

std::string StyledLine(const std::string& safe, const std::vector<Span>& spans, bool colour) {
    if (!colour || spans.empty()) return safe;
    std::string out;
    size_t at = 0;
    for (const Span& s : spans) {
        if (s.begin < at || s.begin >= safe.size()) continue;
        size_t end = std::min(s.end, safe.size());
        out.append(safe, at, s.begin - at);
        out += StyleOn(s.style);
        out.append(safe, s.begin, end - s.begin);
        out += "\x1b[22;39m";
        at = end;
    }
    return out + safe.substr(at);
}

void Terminal::Draw(const std::vector<std::string>& lines, const std::vector<std::vector<Span>>& spans, bool colour,
                    size_t inverse, size_t count, size_t selected) {
    size_t cols = Columns(), rows = Rows();
    std::string screen = "\x1b[H";
    for (size_t i = 0; i < lines.size() && i < rows; ++i) {
        bool reverse = (i >= inverse && i - inverse < count) || i == selected;
        if (reverse) screen += "\x1b[7m";
        std::string cut = CutSafe(lines[i], cols);
        screen += i < spans.size() ? StyledLine(cut, spans[i], colour) : cut;
        if (reverse) screen += "\x1b[27m";
        screen += "\x1b[K";
        if (i + 1 < rows && i + 1 < lines.size()) screen += "\r\n";
    }
    screen += "\x1b[J";
    WriteAll(screen);
}

}  // namespace luntop
