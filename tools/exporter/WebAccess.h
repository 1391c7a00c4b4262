// SPDX-License-Identifier: Apache-2.0
// Access control of the HTTP server from the web configuration file: TLS
// through libmicrohttpd's own GnuTLS support, client certificate policy at
// the handshake, basic auth on every request, and reloads on SIGHUP.
#ifndef EXPORTER_WEBACCESS_H
#define EXPORTER_WEBACCESS_H

#include <microhttpd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PasswordCache.h"
#include "WebConfig.h"

namespace exporter {

class WebAccess {
public:
    // Reads the file; "" or the one line that says why the server must not
    // start. Without a call to Open everything is admitted over plain HTTP.
    [[nodiscard]] std::string Open(const std::string& path);

    // MHD_start_daemon flags to add (MHD_USE_TLS or nothing).
    unsigned int DaemonFlags() const;
    // Options to pass through MHD_OPTION_ARRAY (without the end marker):
    // the first certificate and key, the protocol versions, and the
    // connection hook that applies the current configuration to each new
    // TLS connection. Valid as long as this object.
    std::vector<MHD_OptionItem> DaemonOptions();

    // A request's credentials from Admit to Verify and back; the password
    // is wiped when it goes.
    class Check {
    public:
        Check() = default;
        ~Check();
        Check(const Check&) = delete;
        Check& operator=(const Check&) = delete;
        // The user name given, for the log; kept after the check.
        const std::string& User() const { return user; }

    private:
        friend class WebAccess;
        std::shared_ptr<const WebConfig> config;
        std::string user;
        std::string password;
        bool done = false;
        bool passed = false;
    };

    enum class Admission { Serve, Refused, Verify };

    // First thing for each request. Serve: serve it. Refused: `result` is
    // what the access handler returns; a 401 asking for basic auth has
    // been queued, or (a client certificate not acceptable under the
    // current policy) the connection is to be closed without a response.
    // Verify: the credentials are not among those verified before; call
    // Verify with `check` away from the connection threads, then Admit
    // again with it.
    [[nodiscard]] Admission Admit(MHD_Connection* connection, MHD_Result& result, Check& check) const;
    // The bcrypt check of what Admit took into `check`; whether it passed.
    [[nodiscard]] bool Verify(Check& check);
    // Marks `check` as failed without a check.
    static void Refuse(Check& check);

    // Adds the current configuration's http_server_config.headers.
    void AddHeaders(MHD_Response* response) const;

    // Re-reads the file given to Open. "" when the new configuration is in
    // force; otherwise one line saying why not, and the running
    // configuration stays.
    [[nodiscard]] std::string Reload();

    // WebConfig::sources of the configuration in force ("" before Open):
    // the same before and after a Reload when no file changed.
    std::string Sources() const;

private:
    std::shared_ptr<const WebConfig> Current() const;

    // The connection hook that DaemonOptions hands out: a TLS connection
    // holds the configuration it started under until it closes.
    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    void ConnectionStarted(MHD_Connection* connection, void** socketContext);
    static void ConnectionClosed(void** socketContext);

    std::string path_;
    bool tls_ = false;
    mutable std::mutex mutex_;
    std::shared_ptr<const WebConfig> current_;
    // The daemon was started with this one's certificate and key texts.
    // Other earlier configurations live as long as a connection holds them.
    std::shared_ptr<const WebConfig> initial_;
    PasswordCache verified_;
};

}  // namespace exporter

#endif
