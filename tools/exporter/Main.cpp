// SPDX-License-Identifier: Apache-2.0
// tarniscsitop_exporter: serves the plug-in's LUN statistics to Prometheus.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Log.h"
#include "Options.h"
#include "Plugin.h"
#include "Prometheus.h"
#include "Scan.h"
#include "Scrapes.h"
#include "Server.h"
#include "WebAccess.h"
#include "internal/Layout.h"
#include "internal/Owned.h"

namespace exporter {
namespace {

// In-flight responses get this long after SIGTERM; the whole exit stays
// within five seconds.
constexpr auto kDrainTime = std::chrono::seconds(4);

// Before the log is configured (a bad flag): one plain line.
[[nodiscard]] int Usage(const std::string& why) {
    std::cerr << "tarniscsitop_exporter: " << why << " (try --help)\n";
    return 2;
}

[[nodiscard]] int Fail(const std::string& why) {
    Log(Level::Error, why);
    return 1;
}

// Its socket is closed with it unless a daemon has taken it.
struct Listener {
    tarn::OwnedFd<> fd;
    int family = 0;
    std::string shown;  // the address actually bound, port included
    bool fromSystemd = false;
};

std::string Shown(const sockaddr_storage& ss) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
}

// A bound, listening, non-blocking socket for `addr`, or -1 with the reason.
[[nodiscard]] int Listen(const ListenAddress& addr, int& family, std::string& shown, std::string& err) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    // All interfaces: IPv6 and IPv4 on one socket where the kernel has IPv6.
    const char* host = addr.host.empty() ? "::" : addr.host.c_str();
    int rc = getaddrinfo(host, addr.port.c_str(), &hints, &found);
    if (rc != 0 && addr.host.empty()) rc = getaddrinfo("0.0.0.0", addr.port.c_str(), &hints, &found);
    if (rc != 0) {
        err = gai_strerror(rc);
        return -1;
    }
    const tarn::Owned<tarn::FreedBy<addrinfo*, freeaddrinfo>> addresses(found);
    tarn::OwnedFd fd;
    for (addrinfo* ai = found; ai != nullptr && !fd.valid(); ai = ai->ai_next) {
        fd.Reset(socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd.valid()) {
            err = strerror(errno);
            continue;
        }
        int one = 1, v6only = addr.host.empty() ? 0 : 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (ai->ai_family == AF_INET6) setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        if (bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd.get(), 128) != 0) {
            err = strerror(errno);
            fd.Reset();
            continue;
        }
        family = ai->ai_family;
    }
    if (!fd.valid()) return -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    shown = getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0 ? Shown(ss) : addr.text;
    return fd.release();
}

// The listening sockets that systemd passed (a .socket unit, or
// systemd-socket-activate), or false with the reason in `err`. They must be TCP
// stream sockets already listening: the exporter binds nothing itself then.
[[nodiscard]] bool SystemdListeners(std::vector<Listener>& out, std::string& err) {
    int n = sd_listen_fds(1);
    if (n < 0) {
        err = std::string("--web.systemd-socket: ") + strerror(-n);
        return false;
    }
    if (n == 0) {
        err =
            "--web.systemd-socket: systemd passed no socket (no LISTEN_FDS for this process); "
            "start it through tarniscsitop-exporter.socket";
        return false;
    }
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + n; ++fd) {
        std::string which =
            "--web.systemd-socket: socket " + std::to_string(fd - SD_LISTEN_FDS_START + 1) + " of " + std::to_string(n);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
            (ss.ss_family != AF_INET && ss.ss_family != AF_INET6)) {
            err = which + " is not a listening TCP socket (ListenStream= wants an address and port)";
            return false;
        }
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            err = which + ": " + strerror(errno);
            return false;
        }
        Listener l;
        l.fd.Reset(fd);
        l.family = ss.ss_family;
        l.shown = Shown(ss);
        l.fromSystemd = true;
        out.push_back(std::move(l));
    }
    return true;
}

// What a reload that found every file as it was says. systemd copies a
// unit's credentials (LoadCredential=) once, at the start: files changed
// where they came from show only after a restart.
std::string Unchanged(const std::string& path) {
    std::string line = "web configuration unchanged: " + path + " and the files it names hold what they held";
    const char* credentials = getenv("CREDENTIALS_DIRECTORY");
    if (credentials != nullptr && *credentials != '\0' && path.rfind(std::string(credentials) + "/", 0) == 0)
        line +=
            "; they are systemd's copies of the unit's credentials, made at its start: "
            "restart the service to take changed ones";
    return line;
}

// The tree the scans read: --root, checked as a tree that stands for
// /config (a warning, not a refusal: the target core may come later), or
// /config itself.
tarntools::ScanRoot ScanRootOf(const Options& opt) {
    if (opt.root.empty()) return {tarn::layout::kConfigDir, tarn::layout::kConfigDir};
    struct stat st {};
    if (stat((opt.root + "/target/core").c_str(), &st) != 0)
        Log(Level::Warn, opt.root + " has no target/core; --root wants the directory that stands for /config");
    return {opt.root, opt.root};
}

// The one owner of SIGTERM, SIGINT and SIGHUP in the process: blocked
// before the first thread of the server starts, so that every thread
// inherits the mask, and taken by Next on the main thread alone.
class Signals {
public:
    Signals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        signal(SIGPIPE, SIG_IGN);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    int Next() {
        int sig = 0;
        while (sigwait(&set_, &sig) != 0) {
        }
        return sig;
    }

private:
    sigset_t set_;
};

// The plug-in's JSON report for --plugin; "" or why not.
[[nodiscard]] std::string OpenReport(const Options& opt, tarntools::Plugin& plugin, tarntools::Plugin::JsonFn& report) {
    std::string err = plugin.Open(opt.plugin);
    if (!err.empty()) return err;
    report = plugin.Json(err);
    return report == nullptr ? err : "";
}

// The sockets to serve on: systemd's, or one per --web.listen-address (all
// interfaces on the default port without one); "" or why not, with none
// left open.
[[nodiscard]] std::string OpenListeners(const Options& opt, std::vector<Listener>& listeners) {
    std::string err;
    if (opt.systemdSocket) return SystemdListeners(listeners, err) ? "" : err;
    std::vector<ListenAddress> addresses = opt.listen;
    if (addresses.empty()) addresses.push_back({"", std::to_string(kDefaultPort), ":" + std::to_string(kDefaultPort)});
    for (const ListenAddress& a : addresses) {
        Listener l;
        l.fd.Reset(Listen(a, l.family, l.shown, err));
        if (!l.fd.valid()) {
            listeners.clear();
            return "cannot listen on " + a.text + ": " + err;
        }
        listeners.push_back(std::move(l));
    }
    return "";
}

// SIGHUP: the web configuration re-read, fail-closed.
void Reload(const Options& opt, WebAccess& access) {
    if (opt.webConfigFile.empty()) {
        Log(Level::Warn, "SIGHUP: no --web.config.file to re-read");
        return;
    }
    std::string before = access.Sources();
    std::string err = access.Reload();
    if (!err.empty()) {
        Log(Level::Error, err);
    } else if (access.Sources() != before) {
        Log(Level::Info, "web configuration re-read from " + opt.webConfigFile);
    } else {
        Log(Level::Info, Unchanged(opt.webConfigFile));
    }
}

// Serves until SIGTERM or SIGINT, then lets the requests in flight finish.
int Serve(const Options& opt, tarntools::Plugin::JsonFn report, WebAccess& access, std::vector<Listener>& listeners) {
    Signals signals;
    ScrapeSource source;
    source.root = ScanRootOf(opt);
    source.plugin = report;
    source.timeout = std::chrono::milliseconds(static_cast<long>(opt.scrapeTimeout * 1000));
    source.omittedFamilies = (opt.collectThroughput ? 0 : tarntools::kThroughputFamilies) |
                             (opt.collectIops ? 0 : tarntools::kIopsFamilies) |
                             (opt.collectCommandSize ? 0 : tarntools::kCommandSizeFamilies) |
                             (opt.collectRxTxLatency ? 0 : tarntools::kRxTxLatencyFamilies);
    Scrapes scrapes(source, EXPORTER_VERSION);
    const ServerConfig config{opt.telemetryPath, opt.maxRequests, opt.webConfigFile.empty() ? nullptr : &access,
                              size_t{opt.maxResponseMiB} << 20};
    Server server(config, scrapes);
    for (Listener& l : listeners) {
        // The daemon's from now on, to close when it stops; one that
        // cannot start ends the process.
        std::string err = server.Start(l.fd.release(), l.family);
        if (!err.empty()) return Fail("cannot serve on " + l.shown + ": " + err);
        if (l.fromSystemd) {
            Log(Level::Info, "listening on " + l.shown, {{"socket", "systemd"}});
        } else {
            Log(Level::Info, "listening on " + l.shown);
        }
    }

    int sig = 0;
    while ((sig = signals.Next()) == SIGHUP) Reload(opt, access);
    Log(Level::Info, std::string(strsignal(sig)) + ", finishing the requests in flight");
    server.Quiesce();
    if (!scrapes.Drain(kDrainTime) || !scrapes.Stop(std::chrono::milliseconds(500))) {
        // A report that does not return holds its scrapes; the library
        // cannot stop with connections suspended.
        Log(Level::Warn, "a report still runs; exiting without it");
        _exit(0);
    }
    server.Stop();
    return 0;
}

int Run(int argc, char** argv) {
    Options opt;
    std::string problem = ParseOptions(argc, argv, opt);
    if (!problem.empty()) return Usage(problem);
    if (opt.help) return std::cout << UsageText(), 0;
    if (opt.version) return std::cout << "tarniscsitop_exporter " EXPORTER_VERSION "\n", 0;
    ConfigureLog(opt.logLevel, opt.logFormat);
    if (!opt.root.empty()) {
        struct stat st {};
        if (stat(opt.root.c_str(), &st) != 0) return Usage("--root " + opt.root + ": no such directory");
        if (!S_ISDIR(st.st_mode)) return Usage("--root " + opt.root + ": not a directory");
    }

    tarntools::Plugin plugin;
    tarntools::Plugin::JsonFn report = nullptr;
    std::string err;
    if (!opt.plugin.empty()) {
        err = OpenReport(opt, plugin, report);
        if (!err.empty()) return Fail(err);
    }

    // A file that asks for protection and cannot give it stops the start:
    // never serve open in its place.
    WebAccess access;
    if (!opt.webConfigFile.empty()) {
        err = access.Open(opt.webConfigFile);
        if (!err.empty()) return Fail(err);
    }

    std::vector<Listener> listeners;
    err = OpenListeners(opt, listeners);
    if (!err.empty()) return Fail(err);
    return Serve(opt, report, access, listeners);
}

}  // namespace
}  // namespace exporter

int main(int argc, char** argv) {
    try {
        return exporter::Run(argc, argv);
    } catch (const std::exception& e) {
        exporter::Log(exporter::Level::Error, e.what());
        return 1;
    }
}
