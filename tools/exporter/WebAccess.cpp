#include "WebAccess.h"

#include <gnutls/gnutls.h>
#include <string.h>

#include <cstdlib>
#include <utility>

#include "WebTls.h"

namespace exporter {
namespace {

constexpr char kRealm[] = "tarniscsitop_exporter";
constexpr char kUnauthorized[] = "Unauthorized\n";

void OnConnection(void* cls, MHD_Connection* connection, void** /*socket_context*/,
                  MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        static_cast<WebAccess*>(cls)->ConnectionStarted(connection);
}

gnutls_session_t SessionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    return info == nullptr ? nullptr : static_cast<gnutls_session_t>(info->tls_session);
}

// The credentials from the request, wiped before they are freed.
struct BasicCredentials {
    char* user = nullptr;
    char* password = nullptr;
    explicit BasicCredentials(MHD_Connection* c) { user = MHD_basic_auth_get_username_password(c, &password); }
    ~BasicCredentials() {
        if (password != nullptr) {
            explicit_bzero(password, strlen(password));
            std::free(password);
        }
        std::free(user);
    }
    BasicCredentials(const BasicCredentials&) = delete;
    BasicCredentials& operator=(const BasicCredentials&) = delete;
};

}  // namespace

std::string WebAccess::Open(const std::string& path) {
    auto cfg = std::make_shared<WebConfig>();
    std::string err = LoadWebConfig(path, *cfg);
    if (!err.empty())
        return err;
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    tls_ = cfg->tls != nullptr;
    current_ = std::move(cfg);
    return "";
}

std::shared_ptr<const WebConfig> WebAccess::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

std::string WebAccess::Sources() const {
    const auto cfg = Current();
    return cfg == nullptr ? "" : cfg->sources;
}

unsigned int WebAccess::DaemonFlags() const { return tls_ ? MHD_USE_TLS : 0; }

std::vector<MHD_OptionItem> WebAccess::DaemonOptions() {
    std::vector<MHD_OptionItem> out;
    const auto cfg = Current();
    if (!tls_ || cfg == nullptr)
        return out;
    const TlsCredentials& tls = *cfg->tls;
    // libmicrohttpd wants a certificate and key of its own to start with
    // TLS; each connection then gets the current ones in the hook.
    out.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls.KeyPem().c_str())});
    out.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls.CertPem().c_str())});
    out.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(tls.Priorities())});
    out.push_back({MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&OnConnection), this});
    return out;
}

void WebAccess::ConnectionStarted(MHD_Connection* connection) {
    gnutls_session_t session = SessionOf(connection);
    if (session == nullptr)
        return;
    const auto cfg = Current();
    // Without the configuration's own setup the handshake must not succeed
    // on the library's defaults, which check no client certificate.
    if (cfg == nullptr || cfg->tls == nullptr || cfg->tls->PrepareSession(session) != 0)
        gnutls_credentials_clear(session);
}

bool WebAccess::Admit(MHD_Connection* connection, MHD_Result& result) const {
    const auto cfg = Current();
    if (cfg == nullptr)
        return true;
    if (cfg->tls != nullptr) {
        gnutls_session_t session = SessionOf(connection);
        if (session == nullptr || !cfg->tls->AdmitPeer(session)) {
            result = MHD_NO;
            return false;
        }
    }
    if (cfg->users.empty())
        return true;
    {
        BasicCredentials given(connection);
        if (given.user != nullptr && given.password != nullptr && CheckUser(*cfg, given.user, given.password))
            return true;
    }
    MHD_Response* response = MHD_create_response_from_buffer(sizeof kUnauthorized - 1,
                                                             const_cast<char*>(kUnauthorized), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) {
        result = MHD_NO;
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    result = MHD_queue_basic_auth_fail_response(connection, kRealm, response);
    MHD_destroy_response(response);
    return false;
}

std::string WebAccess::Reload() {
    auto cfg = std::make_shared<WebConfig>();
    std::string err = LoadWebConfig(path_, *cfg);
    if (err.empty() && (cfg->tls != nullptr) != tls_)
        err = Printable(path_) + ": tls_server_config: turning TLS " + (tls_ ? "off" : "on") +
              " needs a restart of the listener";
    if (!err.empty())
        return err + "; keeping the running web configuration";
    std::lock_guard<std::mutex> lock(mutex_);
    earlier_.push_back(std::move(current_));
    current_ = std::move(cfg);
    return "";
}

}  // namespace exporter
