// SPDX-License-Identifier: Apache-2.0
#include "Server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "Gzip.h"
#include "Log.h"

namespace exporter {
namespace {

// Per daemon. A pool thread never blocks on a scan: a scrape's connection
// is suspended until the scan it waits for is done.
constexpr unsigned kPoolThreads = 4;
// Per connection, for the request line and headers: a request larger than
// this gets 414 or 431 from the library.
constexpr size_t kConnectionMemory = size_t{32} * 1024;

constexpr char kExpositionType[] = "text/plain; version=0.0.4; charset=utf-8";

// Clients cause most of the library's messages (a request cut short, a
// malformed one) and of the exporter's own about them (a wrong password, a
// connection refused): a flood of them must not flood the log. At most
// kPerSecond lines of a kind are shown a second; the count of the rest is
// told once their second is over, also when no line comes after them.
class LineLimit {
public:
    static constexpr unsigned kPerSecond = 20;

    // The count line is `before`, the count, `after`.
    LineLimit(const char* before, const char* after) noexcept : before_(before), after_(after) {}

    // Whether to show the line that comes now.
    bool Admit() {
        std::lock_guard<std::mutex> lock(mutex_);
        TellDropped(std::chrono::steady_clock::now(), false);
        if (shown_ >= kPerSecond) {
            ++dropped_;
            return false;
        }
        ++shown_;
        return true;
    }
    // The count of a second that is over; with `now`, whatever is held.
    void Flush(bool now = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        TellDropped(std::chrono::steady_clock::now(), now);
    }

private:
    void TellDropped(std::chrono::steady_clock::time_point at, bool now) {
        if (!now && at - window_ < std::chrono::seconds(1)) return;
        if (dropped_ > 0) exporter::Log(Level::Warn, before_ + std::to_string(dropped_) + after_);
        window_ = at;
        shown_ = 0;
        dropped_ = 0;
    }

    const char* before_;
    const char* after_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point window_;
    unsigned shown_ = 0;
    unsigned long dropped_ = 0;
};
LineLimit gLibraryLines("http: ", " more messages of the HTTP library not shown");
LineLimit gRoomLines("", " more connections refused or closed at their address's cap not shown");
LineLimit gCheckLines("", " more failed basic-auth checks not shown");

void FlushLines(bool now) {
    gLibraryLines.Flush(now);
    gRoomLines.Flush(now);
    gCheckLines.Flush(now);
}

std::string EscapeHtml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Queues `body` (which must outlive the response: static text, a member,
// or a shared exposition the request holds; or is copied), with the web
// configuration's headers.
MHD_Result Server::Send(MHD_Connection* connection, unsigned status, const char* type, std::string_view body,
                        const std::vector<std::pair<const char*, const char*>>& headers,
                        MHD_ResponseMemoryMode memory) const {
    const OwnedResponse response(MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), memory));
    if (!response.valid()) return MHD_NO;
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, type);
    for (const auto& h : headers) MHD_add_response_header(response.get(), h.first, h.second);
    if (config_.access != nullptr) config_.access->AddHeaders(response.get());
    return MHD_queue_response(connection, status, response.get());
}

namespace {

constexpr std::string_view kNotFound = "404 page not found\n";
constexpr std::string_view kNotAllowed = "405 method not allowed\n";
constexpr std::string_view kTooMany = "503 too many scrapes in flight (--web.max-requests)\n";
constexpr std::string_view kStopping = "503 shutting down\n";
constexpr std::string_view kChecksBusy = "503 too many password checks waiting\n";
constexpr std::string_view kChecksPaused = "429 too many failed password checks from this address\n";

bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
           });
}

std::string_view Trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// RFC 9110 token characters, those of a header's name.
bool TokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A host name, an IPv4 address or a bracketed IPv6 one, and a port.
bool HostChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("-._~!$&'()*+,;=:[]%", c) != nullptr;
}

struct HeaderScan {
    unsigned hosts = 0;
    bool badHost = false;
    bool badName = false;
    bool badValue = false;
    unsigned lengths = 0;
    std::string length;
    bool lengthsDiffer = false;
    unsigned codings = 0;
    bool unknownCoding = false;
};

MHD_Result ScanHeader(void* cls, MHD_ValueKind /*kind*/, const char* key, size_t keySize, const char* value,
                      size_t valueSize) {
    auto& h = *static_cast<HeaderScan*>(cls);
    std::string_view name(key, keySize), v(value != nullptr ? value : "", value != nullptr ? valueSize : 0);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return TokenChar(c); })) h.badName = true;
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) h.badValue = true;
    }
    if (SameWord(name, "Host")) {
        ++h.hosts;
        if (!std::all_of(v.begin(), v.end(), [](char c) { return HostChar(c); })) h.badHost = true;
    } else if (SameWord(name, "Content-Length")) {
        if (h.lengths++ > 0 && Trimmed(v) != h.length) h.lengthsDiffer = true;
        h.length = Trimmed(v);
    } else if (SameWord(name, "Transfer-Encoding")) {
        ++h.codings;
        if (!SameWord(Trimmed(v), "chunked")) h.unknownCoding = true;
    }
    return MHD_YES;
}

struct Refusal {
    unsigned status = 0;  // 0: none
    const char* why = "";
};

// What the library lets through and a strict server refuses, from the
// headers as the library parsed them and the request target as sent.
Refusal Malformed(MHD_Connection* connection, const char* version, const std::string& target, size_t targetBytes) {
    HeaderScan h;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &ScanHeader, &h);
    if (h.hosts == 0 && version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0)
        return {MHD_HTTP_BAD_REQUEST, "no Host header"};
    if (h.hosts > 1) return {MHD_HTTP_BAD_REQUEST, "more than one Host header"};
    if (h.badHost) return {MHD_HTTP_BAD_REQUEST, "a malformed Host header"};
    if (h.badName) return {MHD_HTTP_BAD_REQUEST, "a malformed header name"};
    if (h.badValue) return {MHD_HTTP_BAD_REQUEST, "a control character in a header value"};
    if (h.lengthsDiffer) return {MHD_HTTP_BAD_REQUEST, "Content-Length headers that differ"};
    if (h.codings > 0 && h.lengths > 0) return {MHD_HTTP_BAD_REQUEST, "both Transfer-Encoding and Content-Length"};
    if (h.unknownCoding) return {MHD_HTTP_NOT_IMPLEMENTED, "a transfer coding other than chunked"};
    // Chunked applied twice is not allowed (RFC 9112, 6.1); the library
    // would decode it once.
    if (h.codings > 1) return {MHD_HTTP_BAD_REQUEST, "Transfer-Encoding given twice"};
    // The library takes the target as a C string: a NUL byte sent in it
    // would cut it short, so /metrics<NUL>.html would read as /metrics.
    if (targetBytes != target.size()) return {MHD_HTTP_BAD_REQUEST, "a NUL or a stray space in the request line"};
    // It decodes the path into a C string too: a %00 in it likewise.
    std::string path = target.substr(0, target.find('?'));
    size_t decoded = MHD_http_unescape(&path[0]);
    if (std::strlen(path.c_str()) != decoded) return {MHD_HTTP_BAD_REQUEST, "a NUL in the path"};
    return {};
}

// The path of a request in absolute form (http://host:port/path), as a
// proxy sends it; other targets as they are.
std::string PathOf(const char* url) {
    std::string path = url != nullptr ? url : "";
    size_t scheme = path.find("://");
    if (scheme == std::string::npos || path.compare(0, 1, "/") == 0) return path;
    if (!SameWord(std::string_view(path).substr(0, scheme), "http") &&
        !SameWord(std::string_view(path).substr(0, scheme), "https"))
        return path;
    size_t slash = path.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : path.substr(slash);
}

std::string PeerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "";
    char host[INET6_ADDRSTRLEN] = "";
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, host, sizeof host);
    else if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, host, sizeof host);
    return host;
}

// The soft open-file limit raised to the hard one, and the connections per
// listener that leaves room for: half of it, whatever it is, so that the
// rest holds the listeners, the library's own descriptors and the files a
// scan opens.
unsigned ConnectionsAllowed() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 512;
    if (rl.rlim_cur < rl.rlim_max) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    if (rl.rlim_cur == RLIM_INFINITY) return ServerLimits::kConnections;
    return static_cast<unsigned>(std::max<rlim_t>(1, std::min<rlim_t>(rl.rlim_cur / 2, ServerLimits::kConnections)));
}

// Ends a connection whose client does not read its response: the bytes
// still in the socket are dropped when the library closes it (a reset),
// not kept by the kernel for a client that will not take them.
void Cut(int fd) {
    linger drop{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
    shutdown(fd, SHUT_RDWR);
}

// What the client of a TCP socket has taken of what was sent (acknowledged
// bytes) and what still waits in the socket; false for another socket.
[[nodiscard]] bool Taken(int fd, uint64_t& acked, int& unsent) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return false;
    if (ioctl(fd, SIOCOUTQ, &unsent) != 0) return false;
    acked = info.tcpi_bytes_acked;
    return true;
}

}  // namespace

struct Server::Link {
    int fd = -1;
    std::string address;
    // Guarded by linksMutex_.
    std::chrono::steady_clock::time_point since;
    bool waiting = true;  // for a complete request
    bool shut = false;    // shut down by the server, closing
    // Of the response under way: what the client had taken when it last
    // took enough, and when that was.
    bool marked = false;
    uint64_t mark = 0;
    std::chrono::steady_clock::time_point markedAt;
    // The response under way: when it was handed to the library, and what
    // the client had taken by then.
    std::chrono::steady_clock::time_point answeredAt;
    uint64_t ackedBefore = 0;
    // The request target as sent, before the library decodes it, up to a
    // NUL; and where the library's copy of the request line holds it.
    std::string target;
    const char* rawTarget = nullptr;
    const Exposition* holding = nullptr;  // by the response under way
    void* accessContext = nullptr;        // the access control's hook's
};

// One request, from its first call to its completion; a scrape waits in it
// for its scan.
struct Server::Request final : Scrapes::Waiter {
    explicit Request(MHD_Connection* c) : connection(c) {}
    void Ready(std::shared_ptr<const Exposition> r) override {
        result = std::move(r);
        MHD_resume_connection(connection);
    }
    MHD_Connection* connection;
    std::shared_ptr<const Exposition> result;
    WebAccess::Check check;
    bool queued = false;     // counted in flight, waiting for or holding its scan's result
    bool delivered = false;  // its result handed to the connection
    bool complete = false;   // the whole request is in
    bool refused = false;    // malformed, answered at sight
    // Set by the checker instead of a check: 429 or 503, and Retry-After.
    unsigned throttled = 0;
    unsigned retryAfter = 0;
};

Server::Server(ServerConfig config, Scrapes& scrapes) : config_(std::move(config)), scrapes_(scrapes) {
    std::string path = EscapeHtml(config_.telemetryPath);
    landingPage_ =
        "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>tarniscsitop exporter</title></head>\n"
        "<body>\n<h1>tarniscsitop exporter</h1>\n<p>LUN statistics of this machine's SCSI target for "
        "Prometheus.</p>\n<p><a href=\"" +
        path + "\">" + path + "</a></p>\n</body>\n</html>\n";
    connections_ = ConnectionsAllowed();
    if (connections_ < ServerLimits::kConnections)
        exporter::Log(Level::Warn, "the open-file limit allows " + std::to_string(connections_) +
                                       " connections per listener, not " + std::to_string(ServerLimits::kConnections));
    watcher_ = std::thread([this] { Watch(); });
    if (config_.access != nullptr) checker_ = std::thread([this] { CheckPasswords(); });
}

Server::~Server() { Stop(); }

// The one place where a daemon is configured.
std::string Server::Start(int listenFd, int family) {
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (family == AF_INET6) flags |= MHD_USE_IPv6;
    if (config_.access != nullptr) flags |= config_.access->DaemonFlags();
    // The logger comes first, so that the library's messages about the
    // other options reach it too.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Server::Log), this},
        {MHD_OPTION_LISTEN_SOCKET, listenFd, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, kPoolThreads, nullptr},
        // The per-address cap and the deadlines are Notify's and Watch's:
        // the library's would refuse a scraper for its address's slow
        // connections and cut a response its client still reads.
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connections_), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Server::Completed), this},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Server::Notify), this},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Server::UriLog), this},
        // The library's strict level (1) answers a request without Host
        // with its status line and headers twice and drops one with a space
        // in its path without an answer; Malformed makes those checks.
    };
    if (config_.access != nullptr) {
        // The library takes one connection hook: Notify calls the access
        // control's, with a context slot of its own.
        for (const MHD_OptionItem& o : config_.access->DaemonOptions()) {
            if (o.option == MHD_OPTION_NOTIFY_CONNECTION) {
                // The option array carries callbacks as integers.
                // NOLINTNEXTLINE(performance-no-int-to-ptr)
                accessNotify_ = reinterpret_cast<MHD_NotifyConnectionCallback>(o.value);
                accessNotifyCls_ = o.ptr_value;
                continue;
            }
            options.push_back(o);
        }
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Server::Dispatch, this, MHD_OPTION_ARRAY,
                                          options.data(), MHD_OPTION_END);
    if (daemon == nullptr) return "the HTTP library cannot serve on this socket";
    daemons_.emplace_back(daemon);
    return "";
}

void Server::Quiesce() {
    for (const OwnedDaemon& d : daemons_) {
        // The listening socket is handed back, ours to close.
        const tarn::OwnedFd listening(MHD_quiesce_daemon(d.get()));
    }
}

void Server::Stop() {
    {
        std::lock_guard<std::mutex> lock(linksMutex_);
        stopping_ = true;
    }
    linksWake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    // Connections waiting for a password check are suspended, and the
    // library cannot stop with those: the checker refuses them first.
    {
        std::lock_guard<std::mutex> lock(checksMutex_);
        checksStopping_ = true;
    }
    checksWake_.notify_all();
    if (checker_.joinable()) checker_.join();
    daemons_.clear();
    FlushLines(true);
}

MHD_Result Server::Dispatch(void* cls, MHD_Connection* connection, const char* url, const char* method,
                            const char* version, const char* /*uploadData*/, size_t* uploadDataSize, void** state) {
    return static_cast<Server*>(cls)->Answer(connection, url, method, version, uploadDataSize, state);
}

void Server::Completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode /*why*/) {
    auto* self = static_cast<Server*>(cls);
    // The next request's time starts now.
    self->Waiting(LinkOf(connection), true);
    auto* request = static_cast<Request*>(*state);
    if (request == nullptr) return;
    if (request->queued) self->scrapes_.Finished(request->delivered);
    if (request->delivered) {
        self->Release(LinkOf(connection));
        // The watcher gives freed memory back to the system.
        self->trim_ = true;
    }
    delete request;
    *state = nullptr;
}

Server::Link* Server::LinkOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<Link*>(info->socket_context);
}

void Server::Waiting(Link* link, bool waiting) {
    if (link == nullptr) return;
    std::lock_guard<std::mutex> lock(linksMutex_);
    link->waiting = waiting;
    link->since = std::chrono::steady_clock::now();
    link->marked = false;
}

void Server::Hold(Link* link, const Exposition* exposition) {
    if (link == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(linksMutex_);
    link->holding = exposition;
    link->answeredAt = now;
    int unsent = 0;
    if (!Taken(link->fd, link->ackedBefore, unsent)) link->ackedBefore = 0;
    Held& h = held_[exposition];
    if (h.readers++ == 0) {
        h.bytes = exposition->text.size() + exposition->gzip.size();
        h.since = now;
        heldBytes_ += h.bytes;
    }
    const size_t limit = config_.maxResponseBytes;
    if (limit == 0 || heldBytes_ <= limit) return;
    // The copies held longest go first, none held for less than a second:
    // a scraper that reads at once is done by then.
    size_t closed = 0;
    while (heldBytes_ > limit) {
        auto oldest = held_.end();
        for (auto it = held_.begin(); it != held_.end(); ++it)
            if (!it->second.cut && it->first != exposition && now - it->second.since >= std::chrono::seconds(1) &&
                (oldest == held_.end() || it->second.since < oldest->second.since))
                oldest = it;
        if (oldest == held_.end()) break;
        oldest->second.cut = true;
        heldBytes_ -= oldest->second.bytes;
        for (Link* other : links_) {
            if (other->holding != oldest->first || other->shut || other->fd < 0) continue;
            Cut(other->fd);
            other->shut = true;
            auto count = perAddress_.find(other->address);
            if (count != perAddress_.end() && count->second > 0) --count->second;
            ++closed;
        }
    }
    if (closed > 0 && gRoomLines.Admit())
        exporter::Log(Level::Warn,
                      "closed connections reading older expositions: the unfinished responses held more "
                      "than --web.max-response-memory",
                      {{"connections", std::to_string(closed)}, {"held_bytes", std::to_string(heldBytes_)}});
}

void Server::Release(Link* link) {
    if (link == nullptr) return;
    std::lock_guard<std::mutex> lock(linksMutex_);
    auto it = held_.find(link->holding);
    link->holding = nullptr;
    if (it == held_.end() || --it->second.readers > 0) return;
    if (!it->second.cut) heldBytes_ -= it->second.bytes;
    held_.erase(it);
}

bool Server::MakeRoom(const std::string& address) {
    const auto now = std::chrono::steady_clock::now();
    // In this order: the connection that has waited longest for a request
    // and sent nothing the library has yet to read (idle or slow), the
    // slowest reader, and last one whose request waits unread in the socket
    // (it may be a scraper's, come just before a flood of new connections).
    Link* oldest = nullptr;
    Link* unread = nullptr;
    for (Link* link : links_) {
        if (link->address != address || !link->waiting || link->shut || link->fd < 0) continue;
        int bytes = 0;
        Link*& pick = ioctl(link->fd, FIONREAD, &bytes) == 0 && bytes > 0 ? unread : oldest;
        if (pick == nullptr || link->since < pick->since) pick = link;
    }
    bool reader = false;
    if (oldest == nullptr) {
        // The slowest reader of an exposition with bytes waiting in the
        // socket, not one that waits for its scan or check, nor one whose
        // answer began less than 20 ms ago: by then a scraper that reads
        // has taken far more than a client that does not.
        double slowest = 0;
        for (Link* link : links_) {
            if (link->address != address || link->waiting || link->shut || link->fd < 0 || link->holding == nullptr)
                continue;
            const double seconds = std::chrono::duration<double>(now - link->answeredAt).count();
            uint64_t acked = 0;
            int unsent = 0;
            if (seconds < 0.02 || !Taken(link->fd, acked, unsent) || unsent == 0) continue;
            const double rate = static_cast<double>(acked - link->ackedBefore) / seconds;
            if (oldest == nullptr || rate < slowest) {
                oldest = link;
                slowest = rate;
            }
        }
        reader = oldest != nullptr;
        if (oldest == nullptr) oldest = unread;
    }
    if (oldest == nullptr) return false;
    if (reader)
        Cut(oldest->fd);
    else
        shutdown(oldest->fd, SHUT_RDWR);
    oldest->shut = true;
    --perAddress_[address];
    if (gRoomLines.Admit()) {
        const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(now - oldest->since);
        exporter::Log(Level::Warn,
                      reader ? "closed a connection reading its response slowly, to make room at its address's cap"
                             : "closed a connection waiting for its request, to make room at its address's cap",
                      {{"address", address},
                       {"connections", std::to_string(ServerLimits::kPerClient)},
                       {"seconds", std::to_string(static_cast<double>(held.count()) / 1000.0)}});
    }
    return true;
}

void Server::Notify(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Server*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* link = new (std::nothrow) Link;
        if (link == nullptr) {
            // Nothing to hold its limits by: not served.
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info != nullptr) shutdown(info->connect_fd, SHUT_RDWR);
        } else {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            link->fd = info != nullptr ? info->connect_fd : -1;
            link->address = PeerOf(connection);
            link->since = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(self->linksMutex_);
            const unsigned& count = self->perAddress_[link->address];
            if (count >= ServerLimits::kPerClient && !self->MakeRoom(link->address)) {
                if (link->fd >= 0) shutdown(link->fd, SHUT_RDWR);
                link->shut = true;
                if (gRoomLines.Admit())
                    exporter::Log(
                        Level::Warn, "refused a connection: its address's connections are all busy with requests",
                        {{"address", link->address}, {"connections", std::to_string(ServerLimits::kPerClient)}});
            } else {
                ++self->perAddress_[link->address];
            }
            self->links_.insert(link);
        }
        *socketContext = link;
    }
    auto* link = static_cast<Link*>(*socketContext);
    if (self->accessNotify_ != nullptr) {
        void* none = nullptr;
        self->accessNotify_(self->accessNotifyCls_, connection, link != nullptr ? &link->accessContext : &none, code);
    }
    if (code == MHD_CONNECTION_NOTIFY_STARTED || link == nullptr) return;
    // The library closes the socket after this returns, so the watcher,
    // which shuts sockets down under the same lock, never touches a
    // descriptor that is gone.
    {
        std::lock_guard<std::mutex> lock(self->linksMutex_);
        self->links_.erase(link);
        // A link shut down by the server was no longer counted.
        auto it = self->perAddress_.find(link->address);
        if (it != self->perAddress_.end()) {
            if (!link->shut && it->second > 0) --it->second;
            if (it->second == 0) self->perAddress_.erase(it);
        }
    }
    delete link;
    *socketContext = nullptr;
}

void* Server::UriLog(void* /*cls*/, const char* uri, MHD_Connection* connection) {
    Link* link = LinkOf(connection);
    if (link != nullptr && uri != nullptr) {
        link->target = uri;
        link->rawTarget = uri;
    }
    return nullptr;
}

// The deadlines of the connections, in place of the library's idle
// timeout: that one counts from the server's last write, and a client that
// reads a large response slowly through a full socket buffer gets no write
// for long. A request must be in within kRequestTime however slowly the
// client keeps sending; a response runs as long as its client takes
// enough of it. The library then sees the socket shut down and closes the
// connection itself.
void Server::Watch() {
    std::unique_lock<std::mutex> lock(linksMutex_);
    unsigned tick = 0;
    while (!stopping_) {
        linksWake_.wait_for(lock, std::chrono::milliseconds(250));
        FlushLines(false);
        // What the responses that ended freed goes back to the system, at
        // most four times a second: glibc keeps it otherwise, and slow
        // readers of large expositions would leave the process large.
        if (trim_.exchange(false)) {
            lock.unlock();
            malloc_trim(0);
            lock.lock();
        }
        const auto now = std::chrono::steady_clock::now();
        // Responses once a second: two system calls each.
        const bool responses = ++tick % 4 == 0;
        for (Link* link : links_) {
            if (link->shut || link->fd < 0) continue;
            if (link->waiting) {
                if (now - link->since < ServerLimits::kRequestTime) continue;
            } else {
                if (!responses) continue;
                uint64_t acked = 0;
                int unsent = 0;
                if (!Taken(link->fd, acked, unsent)) continue;
                // Nothing waiting for the client (a scan or a check runs,
                // or the library has yet to write): not its fault.
                if (!link->marked || unsent == 0 || acked - link->mark >= ServerLimits::kLeastTaken) {
                    link->marked = true;
                    link->mark = acked;
                    link->markedAt = now;
                    continue;
                }
                if (now - link->markedAt < ServerLimits::kIdleTime) continue;
            }
            if (link->waiting)
                shutdown(link->fd, SHUT_RDWR);
            else
                Cut(link->fd);
            link->shut = true;
            auto it = perAddress_.find(link->address);
            if (it != perAddress_.end() && it->second > 0) --it->second;
        }
    }
}

void Server::Throttle(Request& request, unsigned status, unsigned retryAfter) {
    request.throttled = status;
    request.retryAfter = retryAfter;
    WebAccess::Refuse(request.check);
    MHD_resume_connection(request.connection);
}

bool Server::Submit(const std::string& client, Request& request) {
    std::lock_guard<std::mutex> lock(checksMutex_);
    const auto now = std::chrono::steady_clock::now();
    Client& c = clients_[client];
    request.throttled = MHD_HTTP_SERVICE_UNAVAILABLE;
    request.retryAfter = 1;
    if (checksStopping_) return false;
    // In its pause a check could only wait in the queue, where it would
    // hold a place that others can use.
    if (c.notBefore > now) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(c.notBefore - now);
        request.throttled = MHD_HTTP_TOO_MANY_REQUESTS;
        request.retryAfter = static_cast<unsigned>(std::max<long>(1, static_cast<long>(left.count())));
        return false;
    }
    if (c.jobs.size() >= ServerLimits::kChecksPerClient) return false;
    if (checksWaiting_ >= ServerLimits::kChecksWaiting) {
        // A client with none waiting takes the last place of the one with
        // the most: many addresses each get their turn.
        if (!c.jobs.empty()) return false;
        auto most = clients_.end();
        for (auto it = clients_.begin(); it != clients_.end(); ++it)
            if (most == clients_.end() || it->second.jobs.size() > most->second.jobs.size()) most = it;
        if (most == clients_.end() || most->second.jobs.size() < 2) return false;
        Throttle(*most->second.jobs.back(), MHD_HTTP_SERVICE_UNAVAILABLE, 1);
        most->second.jobs.pop_back();
        --checksWaiting_;
    }
    request.throttled = 0;
    request.retryAfter = 0;
    // Suspended before the checker can see the job and resume it.
    MHD_suspend_connection(request.connection);
    c.jobs.push_back(&request);
    ++checksWaiting_;
    checksWake_.notify_one();
    return true;
}

// One thread: bcrypt never holds up a connection thread, and a flood of
// guesses costs one core. Clients take turns, and one whose last check
// failed has its checks answered 429 for its pause and waits behind the
// others after it, so guessers slow mostly themselves.
void Server::CheckPasswords() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(checksMutex_);
    for (;;) {
        if (checksStopping_) {
            for (const auto& entry : clients_)
                for (Request* job : entry.second.jobs) {
                    WebAccess::Refuse(job->check);
                    MHD_resume_connection(job->connection);
                }
            clients_.clear();
            checksWaiting_ = 0;
            return;
        }
        // In turn from the one after the client served last; first those
        // whose last check did not fail (a scraper after a restart or a
        // password change), then the others: a flood of guesses from many
        // addresses delays a scraper by about one check.
        auto next = clients_.end();
        for (const bool clean : {true, false}) {
            auto at = clients_.upper_bound(lastClient_);
            for (size_t i = 0; i < clients_.size() && next == clients_.end(); ++i, ++at) {
                if (at == clients_.end()) at = clients_.begin();
                if (!at->second.jobs.empty() && (!clean || at->second.pause.count() == 0)) next = at;
            }
            if (next != clients_.end()) break;
        }
        if (next == clients_.end()) {
            checksWake_.wait(lock);
            continue;
        }
        Request* job = next->second.jobs.front();
        next->second.jobs.erase(next->second.jobs.begin());
        --checksWaiting_;
        lastClient_ = next->first;
        const std::string client = next->first;
        lock.unlock();
        const bool passed = config_.access->Verify(job->check);
        if (!passed && gCheckLines.Admit())
            exporter::Log(Level::Warn, "basic auth failed: wrong user or password",
                          {{"address", client}, {"user", job->check.User()}});
        MHD_resume_connection(job->connection);
        lock.lock();
        Client& c = clients_[client];
        c.pause = passed ? std::chrono::milliseconds(0)
                         : std::min(ServerLimits::kFailurePauseMax,
                                    c.pause.count() == 0 ? ServerLimits::kFailurePause : 2 * c.pause);
        const auto now = Clock::now();
        c.notBefore = now + c.pause;
        if (!passed) {
            // Its other checks would only wait out the pause.
            const auto left = std::chrono::ceil<std::chrono::seconds>(c.pause);
            for (Request* other : c.jobs)
                Throttle(*other, MHD_HTTP_TOO_MANY_REQUESTS, static_cast<unsigned>(std::max<long>(1, left.count())));
            checksWaiting_ -= c.jobs.size();
            c.jobs.clear();
        }
        // Clients with nothing waiting and no pause left are forgotten.
        if (clients_.size() > 1024) {
            for (auto it = clients_.begin(); it != clients_.end();)
                it = it->second.jobs.empty() && it->second.notBefore <= now ? clients_.erase(it) : std::next(it);
        }
    }
}

void Server::Log(void* /*cls*/, const char* fmt, va_list ap) {
    if (!gLibraryLines.Admit()) return;
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, ap);
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    // The library's texts may quote what a client sent; the log escapes it.
    exporter::Log(Level::Warn, std::string("http: ") + line);
}

// The library calls this first when the headers are in, then once per
// piece of body, then with no data once the request is complete, and again
// after a suspended connection resumes. Answering before the request is
// complete would cost the connection its keep-alive, so the first call only
// takes note.
MHD_Result Server::Answer(MHD_Connection* connection, const char* url, const char* method, const char* version,
                          size_t* uploadDataSize, void** state) {
    if (*state == nullptr) {
        auto* request = new (std::nothrow) Request(connection);
        if (request == nullptr) return MHD_NO;
        *state = request;
        const Link* link = LinkOf(connection);
        // The library parses the request line in place: the version
        // follows the target and one space, so the bytes between them are
        // the target as sent, a NUL in it included.
        const std::string target = link != nullptr ? link->target : "";
        size_t targetBytes = target.size();
        if (link != nullptr && link->rawTarget != nullptr && version != nullptr) {
            const auto from = reinterpret_cast<uintptr_t>(link->rawTarget);
            const auto to = reinterpret_cast<uintptr_t>(version);
            if (to > from && to - from <= kConnectionMemory) targetBytes = to - from - 1;
        }
        Refusal bad = Malformed(connection, version, target, targetBytes);
        if (bad.status == 0) return MHD_YES;
        request->refused = true;
        std::string body = std::to_string(bad.status) +
                           (bad.status == MHD_HTTP_NOT_IMPLEMENTED ? " not implemented: " : " bad request: ") +
                           bad.why + "\n";
        return Send(connection, bad.status, "text/plain; charset=utf-8", body, {{MHD_HTTP_HEADER_CONNECTION, "close"}},
                    MHD_RESPMEM_MUST_COPY);
    }
    auto* request = static_cast<Request*>(*state);
    // A body sent with the request is read and dropped.
    if (*uploadDataSize != 0) {
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (request->refused) return MHD_YES;
    if (!request->complete) {
        request->complete = true;
        Waiting(LinkOf(connection), false);
    }
    if (request->queued) return Metrics(connection, *request);
    if (request->throttled != 0) return Throttled(connection, *request);
    // Credentials first: without them every path, even an unknown one, is a 401.
    if (config_.access != nullptr) {
        MHD_Result refused = MHD_NO;
        switch (config_.access->Admit(connection, refused, request->check)) {
            case WebAccess::Admission::Serve:
                break;
            case WebAccess::Admission::Refused:
                return refused;
            case WebAccess::Admission::Verify:
                // Called again once the checker resumes the connection.
                if (Submit(PeerOf(connection), *request)) return MHD_YES;
                return Throttled(connection, *request);
        }
    }
    std::string path = PathOf(url);
    bool metrics = path == config_.telemetryPath;
    if (!metrics && path != "/") return Send(connection, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", kNotFound);
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", kNotAllowed,
                    {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}});
    if (!metrics) return Send(connection, MHD_HTTP_OK, "text/html; charset=utf-8", landingPage_);
    return Metrics(connection, *request);
}

MHD_Result Server::Throttled(MHD_Connection* connection, const Request& request) const {
    const std::string retry = std::to_string(request.retryAfter);
    const bool paused = request.throttled == MHD_HTTP_TOO_MANY_REQUESTS;
    return Send(connection, paused ? MHD_HTTP_TOO_MANY_REQUESTS : MHD_HTTP_SERVICE_UNAVAILABLE,
                "text/plain; charset=utf-8", paused ? kChecksPaused : kChecksBusy,
                {{MHD_HTTP_HEADER_RETRY_AFTER, retry.c_str()}});
}

MHD_Result Server::Metrics(MHD_Connection* connection, Request& request) {
    if (!request.queued) {
        request.gzip =
            AcceptsGzip(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING));
        request.timeoutSeconds = ScrapeTimeout(
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds"));
        Scrapes::Admit admit = scrapes_.Enqueue(&request, config_.maxRequests, [&] {
            request.queued = true;
            MHD_suspend_connection(connection);
        });
        if (admit == Scrapes::Admit::TooMany)
            return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8", kTooMany);
        if (admit == Scrapes::Admit::Stopping)
            return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8", kStopping,
                        {{MHD_HTTP_HEADER_CONNECTION, "close"}});
        return MHD_YES;
    }
    if (request.result == nullptr) return MHD_YES;
    const Exposition& e = *request.result;
    bool gzip = request.gzip && !e.gzip.empty();
    std::vector<std::pair<const char*, const char*>> headers = {{MHD_HTTP_HEADER_VARY, "Accept-Encoding"}};
    if (gzip) headers.emplace_back(MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    // Handed over: a client that reads slowly holds its connection, not a
    // scrape slot.
    scrapes_.Delivered();
    request.delivered = true;
    Hold(LinkOf(connection), &e);
    return Send(connection, MHD_HTTP_OK, kExpositionType, gzip ? e.gzip : e.text, headers);
}

}  // namespace exporter
