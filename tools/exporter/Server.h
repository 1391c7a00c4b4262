// The HTTP side: libmicrohttpd daemons, one per listening socket, each with
// its own thread pool, and the one request handler behind all of them.
#ifndef EXPORTER_SERVER_H
#define EXPORTER_SERVER_H

#include <microhttpd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Scrapes.h"
#include "WebAccess.h"

namespace exporter {

struct ServerConfig {
    std::string telemetryPath = "/metrics";
    unsigned maxRequests = 40;  // 0: no limit
    WebAccess* access = nullptr;  // TLS and basic auth; null: plain HTTP, open to all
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
                               const char* version, const char* uploadData, size_t* uploadDataSize,
                               void** state);
    static void Completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode why);
    static void Log(void* cls, const char* fmt, va_list ap);

    // Every request comes through here, before anything is served.
    MHD_Result Answer(MHD_Connection* connection, const char* url, const char* method, size_t* uploadDataSize,
                      void** state);
    struct Request;
    MHD_Result Metrics(MHD_Connection* connection, Request& request);
    MHD_Result Send(MHD_Connection* connection, unsigned status, const char* type, std::string_view body,
                    const std::vector<std::pair<const char*, const char*>>& headers = {}) const;

    ServerConfig config_;
    Scrapes& scrapes_;
    std::string landingPage_;
    std::vector<MHD_Daemon*> daemons_;
};

}  // namespace exporter

#endif
