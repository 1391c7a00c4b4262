#include "Terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace luntop {
namespace {

volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gSuspend = 0;

extern "C" void OnStop(int sig) { gStop = sig; }
extern "C" void OnResize(int) { gResized = 1; }
extern "C" void OnSuspend(int) { gSuspend = 1; }

void WriteAll(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void Handle(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: poll() must wake up
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void Terminal::Enter() {
    Handle(SIGINT, OnStop);
    Handle(SIGTERM, OnStop);
    Handle(SIGHUP, OnStop);
    Handle(SIGWINCH, OnResize);
    Handle(SIGTSTP, OnSuspend);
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
    struct sigaction ttou {}, old {};
    ttou.sa_handler = SIG_IGN;
    sigemptyset(&ttou.sa_mask);
    sigaction(SIGTTOU, &ttou, &old);
    if (rawKeys_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    sigaction(SIGTTOU, &old, nullptr);
    rawKeys_ = false;
    entered_ = false;
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGWINCH, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
}

void Terminal::Suspend() {
    Leave();
    raise(SIGTSTP);  // stops here until the shell continues us
    Enter();
}

int Terminal::StopSignal() const { return gStop; }

Terminal::Event Terminal::Wait(double seconds) {
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (true) {
        if (gStop != 0) return gStop == SIGINT ? Event::Quit : Event::Stop;
        if (gSuspend != 0) {
            gSuspend = 0;
            return Event::Suspend;
        }
        if (gResized != 0) {
            gResized = 0;
            return Event::Resize;
        }
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        double left = seconds - (static_cast<double>(now.tv_sec - start.tv_sec) +
                                 static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9);
        if (left <= 0) return Event::Timeout;
        struct pollfd p {};
        p.fd = keysOpen_ ? STDIN_FILENO : -1;
        p.events = POLLIN;
        int rc = poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
        if (rc <= 0) continue;  // timeout or a signal: looked at above
        char c = 0;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) keysOpen_ = false;  // no more keys; keep refreshing
        else if (c == 'q' || c == 'Q') return Event::Quit;
    }
}

void Terminal::Draw(const std::vector<std::string>& lines) {
    struct winsize ws {};
    size_t cols = 80, rows = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    std::string screen = "\x1b[H";
    for (size_t i = 0; i < lines.size() && i < rows; ++i) {
        screen += lines[i].substr(0, cols);
        screen += "\x1b[K";
        if (i + 1 < rows && i + 1 < lines.size()) screen += "\r\n";
    }
    screen += "\x1b[J";
    WriteAll(screen);
}

}  // namespace luntop
