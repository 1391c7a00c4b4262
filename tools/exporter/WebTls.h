// SPDX-License-Identifier: Apache-2.0
// TLS material of the web configuration, held as GnuTLS objects. Each new
// connection is given the credentials of the configuration current when it
// arrived, so that a reload changes certificates, client checks and the
// minimum version without restarting the listener.
#ifndef EXPORTER_WEBTLS_H
#define EXPORTER_WEBTLS_H

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "LibraryOwners.h"
#include "WebConfig.h"

namespace exporter {

struct TlsMaterial {
    std::string certPem;
    std::string keyPem;
    std::string caPem;  // empty: no client CA
    ClientAuth clientAuth = ClientAuth::NoClientCert;
    TlsVersion minVersion = TlsVersion::Tls12;
    TlsVersion maxVersion = TlsVersion::Tls13;
    // Names as Go's crypto/tls spells them, so that one file serves
    // exporters of both kinds; empty: the defaults.
    std::vector<std::string> cipherSuites;
    std::vector<std::string> curves;
    // Names one of which a client certificate must carry as a subject
    // alternative name (DNS, IP, e-mail or URI); empty: any.
    std::vector<std::string> allowedSans;
    bool preferServerCiphers = true;
};

class TlsCredentials {
public:
    // Which configuration key a failure of Build belongs to.
    enum class Field { CertFile, KeyFile, ClientCaFile, MinVersion, CipherSuites, CurvePreferences };

    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    // Checks and loads `m` (certificate and key parse and match, the CA
    // holds at least one certificate). Returns "" and sets `out`, or the
    // problem and the key it belongs to.
    [[nodiscard]] static std::string Build(TlsMaterial m, std::shared_ptr<const TlsCredentials>& out, Field& field);

    // Sets up a server session before its handshake: credentials,
    // protocol versions, and whether a client certificate is requested,
    // required and checked. Returns a GnuTLS error code (0 on success).
    [[nodiscard]] int PrepareSession(gnutls_session_t session) const;

    // Whether the connection's client certificate satisfies this
    // configuration's policy: in the handshake, and again at each request,
    // which also holds connections made under an earlier configuration to
    // the current one.
    [[nodiscard]] bool AdmitPeer(gnutls_session_t session) const;

    // The PEM texts, for the HTTP library's own start-up options.
    const std::string& CertPem() const { return material_.certPem; }
    const std::string& KeyPem() const { return material_.keyPem; }
    // GnuTLS priority string: versions, suites, groups, order.
    const char* Priorities() const { return priorities_.c_str(); }
    ClientAuth Auth() const { return material_.clientAuth; }
    const std::vector<std::string>& AllowedSans() const { return material_.allowedSans; }
    TlsVersion MinVersion() const { return material_.minVersion; }

private:
    TlsCredentials() = default;
    TlsMaterial material_;
    std::string priorities_;
    OwnedCredentials cred_;
    OwnedPriority priority_;
};

}  // namespace exporter

#endif
