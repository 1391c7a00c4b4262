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

#include "WebConfig.h"

namespace exporter {

class WebAccess {
public:
    // Reads the file; "" or the one line that says why the server must not
    // start. Without a call to Open everything is admitted over plain HTTP.
    std::string Open(const std::string& path);

    // Whether the listener speaks TLS; fixed from Open on.
    bool Tls() const { return tls_; }

    // MHD_start_daemon flags to add (MHD_USE_TLS or nothing).
    unsigned int DaemonFlags() const;
    // Options to pass through MHD_OPTION_ARRAY (without the end marker):
    // the first certificate and key, the protocol versions, and the
    // connection hook that applies the current configuration to each new
    // TLS connection. Valid as long as this object.
    std::vector<MHD_OptionItem> DaemonOptions();

    // The connection hook, for a server that has its own
    // MHD_OPTION_NOTIFY_CONNECTION callback and calls this from it.
    void ConnectionStarted(MHD_Connection* connection);

    // First thing for each request. True: serve it. False: `result` is
    // what the access handler returns; a 401 asking for basic auth has
    // been queued, or (a client certificate not acceptable under the
    // current policy) the connection is to be closed without a response.
    bool Admit(MHD_Connection* connection, MHD_Result& result) const;

    // Re-reads the file given to Open. "" when the new configuration is in
    // force; otherwise one line saying why not, and the running
    // configuration stays.
    std::string Reload();

    // WebConfig::sources of the configuration in force ("" before Open):
    // the same before and after a Reload when no file changed.
    std::string Sources() const;

private:
    std::shared_ptr<const WebConfig> Current() const;

    std::string path_;
    bool tls_ = false;
    mutable std::mutex mutex_;
    std::shared_ptr<const WebConfig> current_;
    // Connections made under an earlier configuration still point at its
    // GnuTLS credentials, so those are kept for the life of the process.
    std::vector<std::shared_ptr<const WebConfig>> earlier_;
};

}  // namespace exporter

#endif
