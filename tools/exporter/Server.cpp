#include "Server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "Log.h"

namespace exporter {
namespace {

// Per daemon. A pool thread never blocks on a scan: a scrape's connection
// is suspended until the scan it waits for is done.
constexpr unsigned kPoolThreads = 4;
constexpr unsigned kConnectionLimit = 512;
// Seconds a connection may stay idle (slow or half-open clients).
constexpr unsigned kConnectionTimeout = 10;
// Per connection, for the request line and headers: a request larger than
// this gets 414 or 431 from the library.
constexpr size_t kConnectionMemory = size_t{32} * 1024;

constexpr char kExpositionType[] = "text/plain; version=0.0.4; charset=utf-8";

std::string EscapeHtml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Queues `body` (which must outlive the response: static text, a member,
// or a shared exposition the request holds).
MHD_Result Send(MHD_Connection* connection, unsigned status, const char* type, std::string_view body,
                const std::vector<std::pair<const char*, const char*>>& headers = {}) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    for (const auto& h : headers) MHD_add_response_header(response, h.first, h.second);
    MHD_Result rc = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return rc;
}

constexpr std::string_view kNotFound = "404 page not found\n";
constexpr std::string_view kNotAllowed = "405 method not allowed\n";
constexpr std::string_view kTooMany = "503 too many scrapes in flight (--web.max-requests)\n";
constexpr std::string_view kStopping = "503 shutting down\n";

}  // namespace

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
    bool queued = false;  // counted in flight, waiting for or holding its scan's result
};

Server::Server(ServerConfig config, Scrapes& scrapes) : config_(std::move(config)), scrapes_(scrapes) {
    std::string path = EscapeHtml(config_.telemetryPath);
    landingPage_ =
        "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>tarniscsitop exporter</title></head>\n"
        "<body>\n<h1>tarniscsitop exporter</h1>\n<p>LUN statistics of this machine's SCSI target for "
        "Prometheus.</p>\n<p><a href=\"" + path + "\">" + path + "</a></p>\n</body>\n</html>\n";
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
        {MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeout, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Server::Completed), this},
    };
    if (config_.access != nullptr) {
        std::vector<MHD_OptionItem> tls = config_.access->DaemonOptions();
        options.insert(options.end(), tls.begin(), tls.end());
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
    for (MHD_Daemon* d : daemons_) MHD_stop_daemon(d);
    daemons_.clear();
}

MHD_Result Server::Dispatch(void* cls, MHD_Connection* connection, const char* url, const char* method,
                            const char* /*version*/, const char* /*uploadData*/, size_t* uploadDataSize,
                            void** state) {
    return static_cast<Server*>(cls)->Answer(connection, url, method, uploadDataSize, state);
}

void Server::Completed(void* cls, MHD_Connection* /*connection*/, void** state, MHD_RequestTerminationCode /*why*/) {
    auto* request = static_cast<Request*>(*state);
    if (request == nullptr) return;
    if (request->queued) static_cast<Server*>(cls)->scrapes_.Finished();
    delete request;
    *state = nullptr;
}

void Server::Log(void* /*cls*/, const char* fmt, va_list ap) {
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
MHD_Result Server::Answer(MHD_Connection* connection, const char* url, const char* method, size_t* uploadDataSize,
                          void** state) {
    if (*state == nullptr) {
        *state = new Request(connection);
        return MHD_YES;
    }
    auto* request = static_cast<Request*>(*state);
    // A body sent with the request is read and dropped.
    if (*uploadDataSize != 0) {
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (request->queued) return Metrics(connection, *request);
    // Credentials first: without them every path, even an unknown one, is a 401.
    MHD_Result refused = MHD_NO;
    if (config_.access != nullptr && !config_.access->Admit(connection, refused)) return refused;
    std::string path = url != nullptr ? url : "";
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
        request.gzip = AcceptsGzip(MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                               MHD_HTTP_HEADER_ACCEPT_ENCODING));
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
    return Send(connection, MHD_HTTP_OK, kExpositionType, gzip ? e.gzip : e.text, headers);
}

}  // namespace exporter
