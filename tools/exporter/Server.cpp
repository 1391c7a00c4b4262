// SPDX-License-Identifier: Apache-2.0
#include "Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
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
// malformed one): a flood of them must not flood the log. At most
// kPerSecond a second are shown; the count of the rest is told once their
// second is over, also when no message comes after them.
class LibraryLines {
public:
    static constexpr unsigned kPerSecond = 20;

    LibraryLines() noexcept = default;

    // Whether to show the message that arrives now.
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
        if (dropped_ > 0)
            exporter::Log(Level::Warn,
                          "http: " + std::to_string(dropped_) + " more messages of the HTTP library not shown");
        window_ = at;
        shown_ = 0;
        dropped_ = 0;
    }

    std::mutex mutex_;
    std::chrono::steady_clock::time_point window_;
    unsigned shown_ = 0;
    unsigned long dropped_ = 0;
};
LibraryLines gLibraryLines;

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
    MHD_Response* response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), memory);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    for (const auto& h : headers) MHD_add_response_header(response, h.first, h.second);
    if (config_.access != nullptr) config_.access->AddHeaders(response);
    MHD_Result rc = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return rc;
}

namespace {

constexpr std::string_view kNotFound = "404 page not found\n";
constexpr std::string_view kNotAllowed = "405 method not allowed\n";
constexpr std::string_view kTooMany = "503 too many scrapes in flight (--web.max-requests)\n";
constexpr std::string_view kStopping = "503 shutting down\n";
constexpr std::string_view kChecksBusy = "503 too many password checks waiting\n";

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
    bool codings = false;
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
        h.codings = true;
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
Refusal Malformed(MHD_Connection* connection, const char* version, const std::string& target) {
    HeaderScan h;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &ScanHeader, &h);
    if (h.hosts == 0 && version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0)
        return {MHD_HTTP_BAD_REQUEST, "no Host header"};
    if (h.hosts > 1) return {MHD_HTTP_BAD_REQUEST, "more than one Host header"};
    if (h.badHost) return {MHD_HTTP_BAD_REQUEST, "a malformed Host header"};
    if (h.badName) return {MHD_HTTP_BAD_REQUEST, "a malformed header name"};
    if (h.badValue) return {MHD_HTTP_BAD_REQUEST, "a control character in a header value"};
    if (h.lengthsDiffer) return {MHD_HTTP_BAD_REQUEST, "Content-Length headers that differ"};
    if (h.codings && h.lengths > 0) return {MHD_HTTP_BAD_REQUEST, "both Transfer-Encoding and Content-Length"};
    if (h.unknownCoding) return {MHD_HTTP_NOT_IMPLEMENTED, "a transfer coding other than chunked"};
    // The library decodes the path into a C string: a %00 in it would cut
    // the path short, so /metrics%00.html would read as /metrics.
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
// listener that leaves room for: half of it, for two listeners and the
// files a scan opens.
unsigned ConnectionsAllowed() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 512;
    if (rl.rlim_cur < rl.rlim_max) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    if (rl.rlim_cur == RLIM_INFINITY) return ServerLimits::kConnections;
    rlim_t half = rl.rlim_cur > 256 ? (rl.rlim_cur - 128) / 2 : 64;
    return static_cast<unsigned>(std::min<rlim_t>(half, ServerLimits::kConnections));
}

}  // namespace

struct Server::Link {
    int fd = -1;
    // Guarded by linksMutex_.
    std::chrono::steady_clock::time_point since;
    bool waiting = true;  // for a complete request
    // The request target as sent, before the library decodes it.
    std::string target;
    void* accessContext = nullptr;  // the access control's hook's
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
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connections_), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, ServerLimits::kPerClient, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, ServerLimits::kIdleSeconds, nullptr},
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
    daemons_.push_back(daemon);
    return "";
}

void Server::Quiesce() {
    for (MHD_Daemon* d : daemons_) {
        MHD_socket fd = MHD_quiesce_daemon(d);
        if (fd != MHD_INVALID_SOCKET) close(fd);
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
    for (MHD_Daemon* d : daemons_) MHD_stop_daemon(d);
    daemons_.clear();
    gLibraryLines.Flush(true);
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
}

void Server::Notify(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Server*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* link = new (std::nothrow) Link;
        if (link != nullptr) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            link->fd = info != nullptr ? info->connect_fd : -1;
            link->since = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(self->linksMutex_);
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
    }
    delete link;
    *socketContext = nullptr;
}

void* Server::UriLog(void* /*cls*/, const char* uri, MHD_Connection* connection) {
    Link* link = LinkOf(connection);
    if (link != nullptr && uri != nullptr) link->target = uri;
    return nullptr;
}

// The idle timeout does not close a client that keeps sending a byte now
// and then; this does, once its request is late. The library then sees the
// socket shut down and closes the connection itself.
void Server::Watch() {
    std::unique_lock<std::mutex> lock(linksMutex_);
    while (!stopping_) {
        linksWake_.wait_for(lock, std::chrono::milliseconds(250));
        gLibraryLines.Flush();
        auto now = std::chrono::steady_clock::now();
        for (Link* link : links_) {
            if (!link->waiting || now - link->since < ServerLimits::kRequestTime || link->fd < 0) continue;
            shutdown(link->fd, SHUT_RDWR);
            link->waiting = false;
        }
    }
}

bool Server::Submit(const std::string& client, Job job) {
    std::lock_guard<std::mutex> lock(checksMutex_);
    if (checksStopping_ || checksWaiting_ >= ServerLimits::kChecksWaiting) return false;
    Client& c = clients_[client];
    if (c.jobs.size() >= ServerLimits::kChecksPerClient) return false;
    // Suspended before the checker can see the job and resume it.
    MHD_suspend_connection(job.connection);
    c.jobs.push_back(job);
    ++checksWaiting_;
    checksWake_.notify_one();
    return true;
}

// One thread: bcrypt never holds up a connection thread, and a flood of
// guesses costs one core. Clients take turns, and one whose last check
// failed waits its pause, so a guesser from one address slows only itself.
void Server::CheckPasswords() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(checksMutex_);
    for (;;) {
        if (checksStopping_) {
            for (const auto& entry : clients_)
                for (const Job& job : entry.second.jobs) {
                    WebAccess::Refuse(*job.check);
                    MHD_resume_connection(job.connection);
                }
            clients_.clear();
            checksWaiting_ = 0;
            return;
        }
        auto now = Clock::now();
        auto next = clients_.end();
        auto earliest = Clock::time_point::max();
        // In turn from the one after the client served last.
        auto start = clients_.upper_bound(lastClient_);
        for (size_t i = 0; i < clients_.size() && next == clients_.end(); ++i, ++start) {
            if (start == clients_.end()) start = clients_.begin();
            if (start->second.jobs.empty()) continue;
            if (start->second.notBefore <= now)
                next = start;
            else
                earliest = std::min(earliest, start->second.notBefore);
        }
        if (next == clients_.end()) {
            if (earliest == Clock::time_point::max())
                checksWake_.wait(lock);
            else
                checksWake_.wait_until(lock, earliest);
            continue;
        }
        Job job = next->second.jobs.front();
        next->second.jobs.erase(next->second.jobs.begin());
        --checksWaiting_;
        lastClient_ = next->first;
        const std::string client = next->first;
        lock.unlock();
        const bool passed = config_.access->Verify(*job.check);
        MHD_resume_connection(job.connection);
        lock.lock();
        Client& c = clients_[client];
        c.pause = passed ? std::chrono::milliseconds(0)
                         : std::min(ServerLimits::kFailurePauseMax,
                                    c.pause.count() == 0 ? ServerLimits::kFailurePause : 2 * c.pause);
        c.notBefore = Clock::now() + c.pause;
        // Clients with nothing waiting and no pause left are forgotten.
        if (clients_.size() > 1024) {
            now = Clock::now();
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
        Refusal bad = Malformed(connection, version, link != nullptr ? link->target : "");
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
                if (Submit(PeerOf(connection), {connection, &request->check})) return MHD_YES;
                return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8", kChecksBusy,
                            {{MHD_HTTP_HEADER_RETRY_AFTER, "1"}});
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
    return Send(connection, MHD_HTTP_OK, kExpositionType, gzip ? e.gzip : e.text, headers);
}

}  // namespace exporter
