// SPDX-License-Identifier: Apache-2.0
#include "WebAccess.h"

#include <gnutls/gnutls.h>
#include <string.h>

#include <cstdlib>
#include <utility>

#include "LibraryOwners.h"
#include "WebTls.h"

namespace exporter {
namespace {

// Holds the web configuration in force as a shared pointer under a mutex and applies it to TLS
// connections and to requests. Open has to succeed before the daemon is given its flags and
// options, since both derive from what Open stored. A TLS connection keeps a reference to the
// configuration that set up its session, while a request is judged by the current one, so a reload
// also reaches connections already open. A request with a password not verified before goes from
// Admit to Verify and back to Admit, and its Check carries the outcome between them.
constexpr char kRealm[] = "tarniscsitop_exporter";
constexpr char kUnauthorized[] = "Unauthorized\n";

void AddHeadersOf(const WebConfig& cfg, MHD_Response* response) {
    for (const auto& [name, value] : cfg.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
}

// Null when the connection has no GnuTLS session; both callers test for that before they use it.
gnutls_session_t SessionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    return info == nullptr ? nullptr : static_cast<gnutls_session_t>(info->tls_session);
}

// The credentials from the request, wiped before they are freed.
struct BasicCredentials {
    char* user = nullptr;
    char* password = nullptr;
    // libmicrohttpd allocates both strings and leaves them to the caller. Without a basic auth
    // header both stay null.
    explicit BasicCredentials(MHD_Connection* c) { user = MHD_basic_auth_get_username_password(c, &password); }
    ~BasicCredentials() {
        if (password != nullptr) {
            // A plain memset just before free could be optimised away.
            explicit_bzero(password, strlen(password));
            std::free(password);
        }
        std::free(user);
    }
    // A copy would free both strings a second time.
    BasicCredentials(const BasicCredentials&) = delete;
    BasicCredentials& operator=(const BasicCredentials&) = delete;
};

}  // namespace

std::string WebAccess::Open(const std::string& path) {
    auto cfg = std::make_shared<WebConfig>();
    std::string err = LoadWebConfig(path, *cfg);
    // Nothing in the object has changed yet, so a failed Open leaves it as it was.
    if (!err.empty()) return err;
    // Runs before the lock is taken: bcrypt is slow, and Current() would have to wait for it. It
    // also has to come before the configuration is shared as const.
    TimeFailedChecks(*cfg);
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    tls_ = cfg->tls != nullptr;
    current_ = std::move(cfg);
    // DaemonOptions hands out raw pointers into this configuration. Holding it here keeps them
    // valid after a reload has replaced current_.
    initial_ = current_;
    return "";
}

// Copies the pointer under the lock, so a caller works with one configuration to the end even if
// Reload swaps it meanwhile.
std::shared_ptr<const WebConfig> WebAccess::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

std::string WebAccess::Sources() const {
    const auto cfg = Current();
    return cfg == nullptr ? "" : cfg->sources;
}

// Reload cannot make this stale: ReloadProblem refuses a configuration that turns TLS on or off.
unsigned int WebAccess::DaemonFlags() const { return tls_ ? MHD_USE_TLS : 0; }

std::vector<MHD_OptionItem> WebAccess::DaemonOptions() {
    std::vector<MHD_OptionItem> out;
    // Not Current(): the pointers below must go into the configuration that this object keeps.
    const auto cfg = initial_;
    if (!tls_ || cfg == nullptr) return out;
    const TlsCredentials& tls = *cfg->tls;
    // libmicrohttpd wants a certificate and key of its own to start with
    // TLS; each connection then gets the current ones in the hook.
    out.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls.KeyPem().c_str())});
    out.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls.CertPem().c_str())});
    out.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(tls.Priorities())});
    // `this` travels as the hook's `cls`, which OnConnection casts back.
    out.push_back({MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&OnConnection), this});
    return out;
}

void WebAccess::OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        static_cast<WebAccess*>(cls)->ConnectionStarted(connection, socketContext);
    else if (code == MHD_CONNECTION_NOTIFY_CLOSED)
        ConnectionClosed(socketContext);
}

void WebAccess::ConnectionStarted(MHD_Connection* connection, void** socketContext) {
    gnutls_session_t session = SessionOf(connection);
    if (session == nullptr) return;
    const auto cfg = Current();
    // Without the configuration's own setup the handshake must not succeed
    // on the library's defaults, which check no client certificate.
    if (cfg == nullptr || cfg->tls == nullptr || cfg->tls->PrepareSession(session) != 0) {
        // Without credentials the session has no certificate to offer and the handshake fails.
        gnutls_credentials_clear(session);
        return;
    }
    // The session points at this configuration's GnuTLS credentials: the
    // connection holds it until it closes.
    *socketContext = new std::shared_ptr<const WebConfig>(cfg);
}

void WebAccess::ConnectionClosed(void** socketContext) {
    // Drops this connection's reference; whoever drops the last one frees the configuration.
    // Deleting null does nothing, which covers a connection that was given none.
    delete static_cast<std::shared_ptr<const WebConfig>*>(*socketContext);
    *socketContext = nullptr;
}

// Needed for a check that reaches neither Verify nor Refuse, such as one Admit serves from
// verified_. Those two have already cleared the password.
WebAccess::Check::~Check() {
    if (!password.empty()) explicit_bzero(&password[0], password.size());
}

WebAccess::Admission WebAccess::Admit(MHD_Connection* connection, MHD_Result& result, Check& check) const {
    const auto cfg = Current();
    if (cfg == nullptr) return Admission::Serve;
    // The peer is judged again on each request, so a policy tightened by a reload also applies to
    // connections that finished their handshake before it.
    if (cfg->tls != nullptr) {
        gnutls_session_t session = SessionOf(connection);
        if (session == nullptr || !cfg->tls->AdmitPeer(session)) {
            result = MHD_NO;
            return Admission::Refused;
        }
    }
    if (cfg->users.empty()) return Admission::Serve;
    // The second call for a request: the password is wiped by now and the stored outcome decides.
    // A failed check falls through to the 401.
    if (check.done) {
        if (check.passed) return Admission::Serve;
    } else {
        BasicCredentials given(connection);
        if (given.user != nullptr && given.password != nullptr) {
            check.user = given.user;
            check.password = given.password;
            if (verified_.Known(*cfg, check.user, check.password)) return Admission::Serve;
            // Verify uses this same configuration even if a reload replaces the current one while
            // the request waits.
            check.config = cfg;
            return Admission::Verify;
        }
    }
    // The size leaves out the terminating NUL: 13 bytes of 14. The text is static, so
    // libmicrohttpd may point at it without copying or freeing it.
    const OwnedResponse response(MHD_create_response_from_buffer(
        sizeof kUnauthorized - 1, const_cast<char*>(kUnauthorized), MHD_RESPMEM_PERSISTENT));
    if (!response.valid()) {
        result = MHD_NO;
        return Admission::Refused;
    }
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    AddHeadersOf(*cfg, response.get());
    // The queue takes its own reference, so the response outlives `response` here.
    result = MHD_queue_basic_auth_fail_response(connection, kRealm, response.get());
    return Admission::Refused;
}

bool WebAccess::Verify(Check& check) {
    // A check without a configuration, because Admit never filled it or it was settled already,
    // fails without a bcrypt run.
    const bool passed = check.config != nullptr && verified_.Verify(*check.config, check.user, check.password);
    // Wipes the password and marks the check failed, so the real outcome has to be stored after
    // it.
    Refuse(check);
    check.passed = passed;
    return passed;
}

void WebAccess::Refuse(Check& check) {
    check.done = true;
    check.passed = false;
    // clear() alone would leave the bytes in the string's buffer.
    if (!check.password.empty()) explicit_bzero(&check.password[0], check.password.size());
    check.password.clear();
    check.config.reset();
}

void WebAccess::AddHeaders(MHD_Response* response) const {
    const auto cfg = Current();
    if (cfg != nullptr) AddHeadersOf(*cfg, response);
}

std::string WebAccess::Reload() {
    auto cfg = std::make_shared<WebConfig>();
    std::string err = LoadWebConfig(path_, *cfg);
    // Reloads come from the one signal thread: the running configuration
    // cannot change under this comparison.
    const auto running = Current();
    if (err.empty() && running != nullptr) {
        const std::string problem = ReloadProblem(*running, *cfg);
        if (!problem.empty()) err = path_ + ": " + problem;
    }
    if (!err.empty()) return err + "; keeping the running web configuration";
    // Requests go on under the running configuration during these runs; the lock is held just for
    // the swap.
    TimeFailedChecks(*cfg);
    std::lock_guard<std::mutex> lock(mutex_);
    // The running configuration is freed with `running` unless a
    // connection still holds it.
    current_ = std::move(cfg);
    return "";
}

}  // namespace exporter
