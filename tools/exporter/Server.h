// SPDX-License-Identifier: Apache-2.0
// The HTTP side: libmicrohttpd daemons, one per listening socket, each with
// its own thread pool, and the one request handler behind all of them.
#ifndef EXPORTER_SERVER_H
#define EXPORTER_SERVER_H

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Scrapes.h"
#include "WebAccess.h"

namespace exporter {

// From the options, whose defaults these are not.
struct ServerConfig {
    std::string telemetryPath;
    unsigned maxRequests;  // 0: no limit
    WebAccess* access;     // TLS and basic auth; null: plain HTTP, open to all
};

// What one client can hold. A client is one peer address.
struct ServerLimits {
    // Connections per listener; fewer where the open-file limit would not
    // allow them.
    static constexpr unsigned kConnections = 8192;
    static constexpr unsigned kPerClient = 64;
    // A request line, headers and body must be in this long after the
    // connection opens or its previous response went out.
    static constexpr std::chrono::seconds kRequestTime{10};
    // A connection that neither sends nor takes a byte for this long is
    // closed, also one whose client stopped reading its response.
    static constexpr unsigned kIdleSeconds = 10;
    // Password checks waiting for the bcrypt worker, in all and per client;
    // beyond them a request gets 503 at once.
    static constexpr size_t kChecksWaiting = 64;
    static constexpr size_t kChecksPerClient = 4;
    // After a failed check a client's next one waits, from this long,
    // doubling up to the maximum, until one passes.
    static constexpr std::chrono::milliseconds kFailurePause{100};
    static constexpr std::chrono::milliseconds kFailurePauseMax{3200};
};

class Server {
public:
    Server(ServerConfig config, Scrapes& scrapes);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves on `listenFd` (bound and listening, non-blocking, of address
    // family `family`); "" or the reason it cannot.
    std::string Start(int listenFd, int family);
    // Stops accepting connections; requests in flight go on.
    void Quiesce();
    // Closes every connection and ends the daemons' threads.
    void Stop();

private:
    static MHD_Result Dispatch(void* cls, MHD_Connection* connection, const char* url, const char* method,
                               const char* version, const char* uploadData, size_t* uploadDataSize, void** state);
    static void Completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode why);
    static void Log(void* cls, const char* fmt, va_list ap);
    static void Notify(void* cls, MHD_Connection* connection, void** socketContext,
                       MHD_ConnectionNotificationCode code);
    static void* UriLog(void* cls, const char* uri, MHD_Connection* connection);

    // Every request comes through here, before anything is served.
    MHD_Result Answer(MHD_Connection* connection, const char* url, const char* method, const char* version,
                      size_t* uploadDataSize, void** state);
    struct Request;
    MHD_Result Metrics(MHD_Connection* connection, Request& request);
    MHD_Result Send(MHD_Connection* connection, unsigned status, const char* type, std::string_view body,
                    const std::vector<std::pair<const char*, const char*>>& headers = {},
                    MHD_ResponseMemoryMode memory = MHD_RESPMEM_PERSISTENT) const;

    // One connection, from its opening to its close.
    struct Link;
    static Link* LinkOf(MHD_Connection* connection);
    void Waiting(Link* link, bool waiting);
    // Closes the connections whose request is late.
    void Watch();

    // The bcrypt worker: one thread, taking the clients in turn.
    struct Job {
        MHD_Connection* connection;
        WebAccess::Check* check;
    };
    struct Client {
        std::vector<Job> jobs;
        std::chrono::steady_clock::time_point notBefore;
        std::chrono::milliseconds pause{0};
    };
    bool Submit(const std::string& client, Job job);
    void CheckPasswords();

    ServerConfig config_;
    Scrapes& scrapes_;
    std::string landingPage_;
    std::vector<MHD_Daemon*> daemons_;
    unsigned connections_ = ServerLimits::kConnections;
    MHD_NotifyConnectionCallback accessNotify_ = nullptr;
    void* accessNotifyCls_ = nullptr;

    std::mutex linksMutex_;
    std::condition_variable linksWake_;
    std::unordered_set<Link*> links_;
    bool stopping_ = false;
    std::thread watcher_;

    std::mutex checksMutex_;
    std::condition_variable checksWake_;
    std::map<std::string, Client> clients_;
    std::string lastClient_;
    size_t checksWaiting_ = 0;
    bool checksStopping_ = false;
    std::thread checker_;
};

}  // namespace exporter

#endif
