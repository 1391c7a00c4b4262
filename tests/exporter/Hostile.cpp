// SPDX-License-Identifier: Apache-2.0
// Hostile clients of the exporter on loopback, and the normal scrapes that
// must get through while they run. Each attack is bounded: so many
// connections, for as long as the scrapes take.
//
//   exporter_hostile [OPTIONS] PORT
//     --attack KIND       slow-headers, slow-body, idle, no-read, bad-passwords
//                         or none
//     --connections N     attacking connections held open (kept at N:
//                         one the server closes is opened again)
//     --from ADDRESS      the attack's first source address (127.0.0.2);
//     --addresses N       the connections spread over N addresses from it
//     --passwords N       bad-passwords: guesses in all, then it stops
//     --scrapes N         normal scrapes, one every --interval-ms (100)
//     --within-ms MS      each must get 200 within this (1000)
//     --allow N           N of them may fail or be late (0)
//     --scrape-from ADDR  their source address (127.0.0.1)
//     --user U --password P   their basic-auth credentials
//     --path P            what they ask for (/metrics)
//   exporter_hostile --raw PORT
//     sends standard input as it is, prints each status line that comes
//     back, and "closed" or "open" (no byte for a second).
//   exporter_hostile --slow-read BYTES_PER_SECOND [--scrape-from ADDR]
//                    [--user U --password P] [--path P] PORT
//     one scrape through a 64 KiB receive buffer, read at that rate (for
//     --slow-for SECONDS, then at full speed); exit status 0 when the
//     whole answer came (200, as long as Content-Length).
//
// Exit status 0 when every scrape got 200 in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string attack = "none";
    int connections = 0;
    std::string from = "127.0.0.2";
    int addresses = 1;
    long passwords = 0;
    int scrapes = 0;
    int intervalMs = 100;
    int withinMs = 1000;
    int allow = 0;  // scrapes that may fail or be late, where a test says why
    std::string scrapeFrom = "127.0.0.1";
    std::string user;
    std::string password;
    std::string path = "/metrics";
    bool raw = false;
    long slowRead = 0;  // bytes a second
    int slowFor = 0;    // seconds; 0: to the end
    int port = 0;
};

std::string Base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (i + 1 == in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// A connected (or connecting, when non-blocking) TCP socket from `from` to
// 127.0.0.1:port, or -1.
int Connect(const std::string& from, int port, bool nonBlocking, int receiveBuffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!nonBlocking) {
        // Also bounds connect: a full backlog would have it retry for minutes.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string AddressPlus(const std::string& base, int n) {
    in_addr a{};
    inet_pton(AF_INET, base.c_str(), &a);
    a.s_addr = htonl(ntohl(a.s_addr) + static_cast<uint32_t>(n));
    char out[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, out, sizeof out);
    return out;
}

struct Attack {
    const Options& opt;
    std::atomic<bool> stop{false};
    long opened = 0;
    long closedByServer = 0;
    long guesses = 0;
    long refusedAtOnce = 0;  // closed before a byte of answer (connection limits)
    std::mt19937_64 random{std::random_device{}()};

    struct Conn {
        int fd = -1;
        bool answered = false;  // a byte came back
        Clock::time_point opened;
    };

    std::string Opening() const {
        const std::string& a = opt.attack;
        if (a == "slow-headers") return "GET /metrics HTTP/1.1\r\nHost: x\r\n";
        if (a == "slow-body") return "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n";
        if (a == "no-read") return "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        return "";
    }

    std::string Guess() {
        std::string password;
        for (int i = 0; i < 12; ++i) password += static_cast<char>('a' + random() % 26);
        std::string user = opt.user.empty() ? "prometheus" : opt.user;
        ++guesses;
        return "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
               Base64(user + ":" + password) + "\r\n\r\n";
    }

    bool Open(Conn& c, int index) {
        const bool noRead = opt.attack == "no-read";
        if (opt.attack == "bad-passwords" && opt.passwords > 0 && guesses >= opt.passwords) return false;
        c.fd = Connect(AddressPlus(opt.from, index % std::max(1, opt.addresses)), opt.port, true, noRead ? 4096 : 0);
        if (c.fd < 0) return false;
        ++opened;
        c.answered = false;
        c.opened = Clock::now();
        // Sent once the connection is up: the first tick.
        return true;
    }

    void Run() {
        std::vector<Conn> conns(static_cast<size_t>(opt.connections));
        std::vector<bool> started(conns.size(), false);
        const bool guessing = opt.attack == "bad-passwords";
        const auto tick = opt.attack == "slow-headers" || opt.attack == "slow-body" ? std::chrono::milliseconds(1000)
                                                                                    : std::chrono::milliseconds(100);
        for (size_t i = 0; i < conns.size(); ++i) Open(conns[i], static_cast<int>(i));
        auto nextTick = Clock::now();
        std::vector<pollfd> fds;
        char buf[65536];
        while (!stop) {
            auto now = Clock::now();
            if (now >= nextTick) {
                nextTick = now + tick;
                for (size_t i = 0; i < conns.size(); ++i) {
                    Conn& c = conns[i];
                    if (c.fd < 0) {
                        started[i] = false;
                        // A slow reader asks at once, as slowhttptest -X
                        // does; the others from the next tick.
                        if (!Open(c, static_cast<int>(i)) || opt.attack != "no-read") continue;
                    }
                    if (opt.attack == "no-read" && started[i]) continue;
                    std::string out;
                    if (!started[i]) {
                        out = guessing ? Guess() : Opening();
                        // Once connected: loopback connects at once, else
                        // this tick's try fails and the next one sends.
                        started[i] = opt.attack != "no-read" || send(c.fd, "", 0, MSG_NOSIGNAL) == 0;
                        if (!started[i]) continue;
                    } else if (opt.attack == "slow-headers") {
                        out = "X-Wait: 1\r\n";
                    } else if (opt.attack == "slow-body") {
                        out = "x";
                    }
                    if (!out.empty() && send(c.fd, out.data(), out.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
                        errno != ENOTCONN) {
                        Lost(c);
                        started[i] = false;
                    }
                }
            }
            fds.clear();
            // A reader that never reads still sees the server close.
            for (const Conn& c : conns)
                fds.push_back({c.fd, static_cast<short>(opt.attack == "no-read" ? POLLRDHUP : POLLIN), 0});
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
            poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long>(wait, 0, 100)));
            for (size_t i = 0; i < conns.size(); ++i) {
                if (conns[i].fd < 0 || fds[i].revents == 0) continue;
                ssize_t n = (fds[i].revents & POLLIN) ? recv(conns[i].fd, buf, sizeof buf, 0) : 0;
                if (n > 0) {
                    conns[i].answered = true;
                    continue;
                }
                if (n < 0 && errno == EAGAIN) continue;
                Lost(conns[i]);
                started[i] = false;
            }
        }
        for (Conn& c : conns)
            if (c.fd >= 0) close(c.fd);
    }

    void Lost(Conn& c) {
        ++closedByServer;
        if (!c.answered) ++refusedAtOnce;
        close(c.fd);
        c.fd = -1;
    }
};

struct Scrape {
    int status = 0;
    double seconds = 0;
};

Scrape ScrapeOnce(const Options& opt, const std::string& auth) {
    Scrape s;
    auto start = Clock::now();
    int fd = Connect(opt.scrapeFrom, opt.port, false);
    if (fd < 0) {
        s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return s;
    }
    std::string req = "GET " + opt.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + auth + "\r\n";
    std::string got;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (got.compare(0, 9, "HTTP/1.1 ") == 0) s.status = std::atoi(got.c_str() + 9);
    return s;
}

int Raw(const Options& opt) {
    std::string req((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    int fd = Connect("127.0.0.1", opt.port, false);
    if (fd < 0) return std::perror("connect"), 2;
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[65536];
    ssize_t n;
    bool closed = false;
    for (;;) {
        n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            continue;
        }
        closed = n == 0 || errno == ECONNRESET;
        break;
    }
    close(fd);
    for (size_t at = 0; (at = got.find("HTTP/1.", at)) != std::string::npos; ++at)
        if (at == 0 || got[at - 1] == '\n') std::cout << got.substr(at, got.find('\r', at) - at) << "\n";
    std::cout << (closed ? "closed" : "open") << "\n";
    return 0;
}

int SlowRead(const Options& opt, const std::string& auth) {
    const auto start = Clock::now();
    int fd = Connect(opt.scrapeFrom, opt.port, false, 65536);
    if (fd < 0) return std::perror("connect"), 2;
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string req = "GET " + opt.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + auth + "\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // A tenth of the rate every 100 ms.
    const size_t slice = static_cast<size_t>(std::max(1L, opt.slowRead / 10));
    std::string got;
    std::vector<char> buf(slice);
    bool eof = false;
    auto next = Clock::now();
    while (!eof) {
        next += std::chrono::milliseconds(100);
        const bool slow = opt.slowFor == 0 || Clock::now() - start < std::chrono::seconds(opt.slowFor);
        size_t taken = 0;
        while (!slow || taken < slice) {
            ssize_t n = recv(fd, buf.data(), slice - taken, 0);
            if (n <= 0) {
                eof = true;
                break;
            }
            got.append(buf.data(), static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
        }
        std::this_thread::sleep_until(next);
    }
    close(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t end = got.find("\r\n\r\n");
    const int status = got.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(got.c_str() + 9) : 0;
    long length = -1;
    const size_t at = got.find("\r\nContent-Length: ");
    if (at != std::string::npos && at < end) length = std::atol(got.c_str() + at + 18);
    const long body = end == std::string::npos ? 0 : static_cast<long>(got.size() - end - 4);
    std::printf("slow reader at %ld B/s: status %d, %ld of %ld bytes in %.1f s\n", opt.slowRead, status, body, length,
                seconds);
    return status == 200 && length >= 0 && body == length ? 0 : 1;
}

// The attack holds a descriptor for each connection, often more than a
// login's soft open-file limit (1024 on Debian): raise it as far as the
// hard limit allows, and fail loud when that is too low, rather than let
// refused connections pass for the server's fault.
bool RoomFor(int connections) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        std::perror("exporter_hostile: getrlimit");
        return false;
    }
    // The scrapes, the standard streams and a margin beside the attack.
    const rlim_t need = static_cast<rlim_t>(std::max(0, connections)) + 64;
    if (lim.rlim_cur >= need) return true;  // RLIM_INFINITY is the largest value
    if (lim.rlim_max < need) {
        std::fprintf(stderr,
                     "exporter_hostile: %d connections need %llu descriptors; the hard open-file limit is %llu\n",
                     connections, static_cast<unsigned long long>(need), static_cast<unsigned long long>(lim.rlim_max));
        return false;
    }
    lim.rlim_cur = need;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
        std::perror("exporter_hostile: setrlimit");
        return false;
    }
    return true;
}

int Usage() {
    std::cerr << "usage: exporter_hostile [--attack KIND --connections N ...] [--scrapes N ...] PORT\n"
                 "       exporter_hostile --raw PORT <request\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) std::exit(Usage());
            return argv[++i];
        };
        if (a == "--attack")
            opt.attack = value();
        else if (a == "--connections")
            opt.connections = std::atoi(value().c_str());
        else if (a == "--from")
            opt.from = value();
        else if (a == "--addresses")
            opt.addresses = std::atoi(value().c_str());
        else if (a == "--passwords")
            opt.passwords = std::atol(value().c_str());
        else if (a == "--scrapes")
            opt.scrapes = std::atoi(value().c_str());
        else if (a == "--interval-ms")
            opt.intervalMs = std::atoi(value().c_str());
        else if (a == "--within-ms")
            opt.withinMs = std::atoi(value().c_str());
        else if (a == "--allow")
            opt.allow = std::atoi(value().c_str());
        else if (a == "--scrape-from")
            opt.scrapeFrom = value();
        else if (a == "--user")
            opt.user = value();
        else if (a == "--password")
            opt.password = value();
        else if (a == "--path")
            opt.path = value();
        else if (a == "--raw")
            opt.raw = true;
        else if (a == "--slow-read")
            opt.slowRead = std::atol(value().c_str());
        else if (a == "--slow-for")
            opt.slowFor = std::atoi(value().c_str());
        else if (i + 1 == argc)
            opt.port = std::atoi(a.c_str());
        else
            return Usage();
    }
    if (opt.port <= 0) return Usage();
    if (opt.raw) return Raw(opt);
    std::string auth;
    if (!opt.user.empty()) auth = "Authorization: Basic " + Base64(opt.user + ":" + opt.password) + "\r\n";
    if (opt.slowRead > 0) return SlowRead(opt, auth);
    if (opt.attack != "none" && !RoomFor(opt.connections)) return 2;

    Attack attack{opt};
    std::thread attacker;
    if (opt.attack != "none") {
        attacker = std::thread([&] { attack.Run(); });
        // Let the attack take hold before the first scrape.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    std::vector<Scrape> scrapes;
    int bad = 0;
    for (int i = 0; i < opt.scrapes; ++i) {
        auto next = Clock::now() + std::chrono::milliseconds(opt.intervalMs);
        Scrape s = ScrapeOnce(opt, auth);
        if (s.status != 200 || s.seconds * 1000 > opt.withinMs) {
            ++bad;
            std::printf("scrape %d: status %d after %.3f s\n", i + 1, s.status, s.seconds);
        }
        scrapes.push_back(s);
        if (bad >= opt.allow + 5) break;  // failed: no need to wait for the rest
        std::this_thread::sleep_until(next);
    }
    attack.stop = true;
    if (attacker.joinable()) attacker.join();
    std::vector<double> times;
    for (const Scrape& s : scrapes) times.push_back(s.seconds);
    std::sort(times.begin(), times.end());
    double median = times.empty() ? 0 : times[times.size() / 2];
    double worst = times.empty() ? 0 : times.back();
    std::printf("scrapes: %zu, failed or late: %d, median %.4f s, max %.4f s\n", scrapes.size(), bad, median, worst);
    if (opt.attack != "none")
        std::printf("attack %s: %ld connections opened, %ld closed by the server (%ld before any answer)%s\n",
                    opt.attack.c_str(), attack.opened, attack.closedByServer, attack.refusedAtOnce,
                    opt.attack == "bad-passwords" ? (", " + std::to_string(attack.guesses) + " guesses").c_str() : "");
    return bad <= opt.allow ? 0 : 1;
}
