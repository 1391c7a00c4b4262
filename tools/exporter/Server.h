// SPDX-License-Identifier: Apache-2.0
// The HTTP side: libmicrohttpd daemons, one per listening socket, each with
// its own thread pool, and the one request handler behind all of them.
#ifndef EXPORTER_SERVER_H
#define EXPORTER_SERVER_H

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "LibraryOwners.h"
#include "Scrapes.h"
#include "WebAccess.h"

namespace exporter {

// From the options, whose defaults these are not.
struct ServerConfig {
    std::string telemetryPath;
    unsigned maxRequests;  // 0: no limit
    WebAccess* access;     // TLS and basic auth; null: plain HTTP, open to all
    // Bytes of the expositions that unfinished responses hold (each scan's
    // once, however many read it); past it the readers of the copies held
    // longest are cut. 0: no limit.
    size_t maxResponseBytes = 0;
};

// What one client can hold. A client is one peer address.
struct ServerLimits {
    // Connections per listener; fewer where the open-file limit would not
    // allow them.
    static constexpr unsigned kConnections = 8192;
    // Per address. At the cap a new connection closes one of the
    // address's (see MakeRoom) so that a scraper behind the same address as
    // slow clients (a NAT gateway, a proxy) still gets in. Only when all of
    // them wait for a scan or a password check is the new one refused.
    static constexpr unsigned kPerClient = 64;
    // A request line, headers and body must be in this long after the
    // connection opens or its previous response went out.
    static constexpr std::chrono::seconds kRequestTime{10};
    // While a response waits for its client, the client must take at least
    // kLeastTaken bytes of it in each kIdleTime (1 KiB/s), or the
    // connection is closed; it may take them at any pace within that.
    static constexpr std::chrono::seconds kIdleTime{10};
    static constexpr uint64_t kLeastTaken = uint64_t{10} * 1024;
    // Password checks waiting for the bcrypt worker, in all and per client;
    // beyond them a request gets 503 at once. A client with none waiting
    // takes a place from the one with the most.
    static constexpr size_t kChecksWaiting = 64;
    static constexpr size_t kChecksPerClient = 4;
    // After a failed check a client's checks are answered 429 at once for
    // this long, doubling up to the maximum, until one passes.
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
    [[nodiscard]] std::string Start(int listenFd, int family);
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
    [[nodiscard]] MHD_Result Answer(MHD_Connection* connection, const char* url, const char* method,
                                    const char* version, size_t* uploadDataSize, void** state);
    struct Request;
    [[nodiscard]] MHD_Result Metrics(MHD_Connection* connection, Request& request);
    // The 429 or 503 the checker gave instead of a check.
    [[nodiscard]] MHD_Result Throttled(MHD_Connection* connection, const Request& request) const;
    [[nodiscard]] MHD_Result Send(MHD_Connection* connection, unsigned status, const char* type, std::string_view body,
                                  const std::vector<std::pair<const char*, const char*>>& headers = {},
                                  MHD_ResponseMemoryMode memory = MHD_RESPMEM_PERSISTENT) const;

    // One connection, from its opening to its close.
    struct Link;
    static Link* LinkOf(MHD_Connection* connection);
    void Waiting(Link* link, bool waiting);
    // Closes the connections whose request is late.
    void Watch();

    // An exposition held by a response under way, and let go.
    void Hold(Link* link, const Exposition* exposition);
    void Release(Link* link);
    // Closes a connection of the address for a new one at its cap (see
    // kPerClient); false when none may go.
    [[nodiscard]] bool MakeRoom(const std::string& address);

    // The bcrypt worker: one thread, taking the clients in turn. Only checks
    // that may run now wait for it.
    struct Client {
        std::vector<Request*> jobs;
        std::chrono::steady_clock::time_point notBefore;
        std::chrono::milliseconds pause{0};
    };
    // Queues the request's check (true), or sets its answer (429 during
    // the client's pause, 503 when no place is left).
    [[nodiscard]] bool Submit(const std::string& client, Request& request);
    // Has a queued check answered `status` at once; under checksMutex_.
    static void Throttle(Request& request, unsigned status, unsigned retryAfter);
    void CheckPasswords();

    ServerConfig config_;
    Scrapes& scrapes_;
    std::string landingPage_;
    std::vector<OwnedDaemon> daemons_;
    unsigned connections_ = ServerLimits::kConnections;
    MHD_NotifyConnectionCallback accessNotify_ = nullptr;
    void* accessNotifyCls_ = nullptr;

    std::mutex linksMutex_;
    std::condition_variable linksWake_;
    std::unordered_set<Link*> links_;
    std::map<std::string, unsigned> perAddress_;  // links not yet shut down
    struct Held {
        size_t bytes = 0;
        unsigned readers = 0;
        std::chrono::steady_clock::time_point since;
        bool cut = false;  // its readers are being closed
    };
    std::map<const Exposition*, Held> held_;
    size_t heldBytes_ = 0;  // of held_, those not cut
    std::atomic<bool> trim_{false};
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
