/*
 * Turns PEM text and a client-certificate policy into GnuTLS objects, then applies them to server
 * sessions. Build must succeed first, since it creates the credentials and priorities that
 * PrepareSession installs before a handshake. During the handshake GnuTLS calls VerifyClient where
 * the policy asks for verification; AdmitPeer later judges the same peer chain against whichever
 * credentials object it is called on. The finished object is handed out as shared and const, so
 * sessions share it without changing it.
 */
#include "WebTls.h"

#include <string.h>

#include <utility>

namespace exporter {
namespace {

// The result only borrows the bytes of `s`, so the string must outlive each use of the datum and
// stay unmodified meanwhile.
gnutls_datum_t Datum(const std::string& s) {
    // GnuTLS takes the bytes as unsigned and does not write to them.
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())),
                          static_cast<unsigned>(s.size())};
}

// Runs in the handshake, after the client's certificate message: a
// certificate that does not chain to the client CA, is out of its validity
// or is not for client use fails the handshake. No certificate at all is
// refused by GnuTLS itself where one is required.
int VerifyClient(gnutls_session_t session) {
    unsigned count = 0;
    if (gnutls_certificate_get_peers(session, &count) == nullptr || count == 0)
        return 0;
    gnutls_typed_vdata_st purpose{};
    purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
    purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_CLIENT));
    unsigned status = 0;
    // The return code tells whether verification could run at all, and `status` holds its
    // findings. Both must be good, because a call that succeeds can still report an untrusted
    // chain.
    if (gnutls_certificate_verify_peers(session, &purpose, 1, &status) < 0)
        return -1;
    return status == 0 ? 0 : -1;
}

}  // namespace

const char* TlsPriorities(TlsVersion min) {
    // The string first drops every protocol version from NORMAL and then adds back the wanted
    // ones, so the library's default versions have no say. Tls12 thus yields 1.3 and 1.2, Tls13
    // yields 1.3 alone.
    return min == TlsVersion::Tls13 ? "NORMAL:-VERS-ALL:+VERS-TLS1.3"
                                    : "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
}

const char* TlsCredentials::Priorities() const { return TlsPriorities(material_.minVersion); }

TlsCredentials::~TlsCredentials() {
    if (priority_ != nullptr)
        gnutls_priority_deinit(priority_);
    if (cred_ != nullptr)
        gnutls_certificate_free_credentials(cred_);
    // The key stays out of freed memory.
    explicit_bzero(&material_.keyPem[0], material_.keyPem.size());
}

std::string TlsCredentials::Build(TlsMaterial m, std::shared_ptr<const TlsCredentials>& out, Field& field) {
    std::shared_ptr<TlsCredentials> c(new TlsCredentials());
    c->material_ = std::move(m);
    // The datums below point into these strings, so they are taken after the move, from the copy
    // that `c` owns.
    const TlsMaterial& mat = c->material_;

    gnutls_datum_t cert = Datum(mat.certPem);
    gnutls_x509_crt_t* crts = nullptr;
    unsigned ncrts = 0;
    // This parse is only a check, and its result is freed at once. It lets a bad certificate be
    // reported against its own key before the pair is loaded together below.
    int rc = gnutls_x509_crt_list_import2(&crts, &ncrts, &cert, GNUTLS_X509_FMT_PEM, 0);
    if (rc < 0 || ncrts == 0) {
        field = Field::CertFile;
        return std::string("no usable PEM certificate: ") + (rc < 0 ? gnutls_strerror(rc) : "none found");
    }
    for (unsigned i = 0; i < ncrts; ++i)
        gnutls_x509_crt_deinit(crts[i]);
    gnutls_free(crts);

    gnutls_datum_t key = Datum(mat.keyPem);
    gnutls_x509_privkey_t pk = nullptr;
    if ((rc = gnutls_x509_privkey_init(&pk)) < 0) {
        field = Field::KeyFile;
        return gnutls_strerror(rc);
    }
    // No password is passed, so an encrypted key fails here and is reported as a problem of the
    // key file.
    rc = gnutls_x509_privkey_import2(pk, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    gnutls_x509_privkey_deinit(pk);
    if (rc < 0) {
        field = Field::KeyFile;
        return std::string("no usable unencrypted PEM private key: ") + gnutls_strerror(rc);
    }

    // From here on an early return needs no cleanup of its own: dropping `c` runs the destructor,
    // which frees whatever was set.
    if ((rc = gnutls_certificate_allocate_credentials(&c->cred_)) < 0) {
        field = Field::CertFile;
        return gnutls_strerror(rc);
    }
    rc = gnutls_certificate_set_x509_key_mem2(c->cred_, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (rc == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) {
        field = Field::KeyFile;
        return "the key does not match the certificate of cert_file";
    }
    if (rc < 0) {
        field = Field::CertFile;
        return gnutls_strerror(rc);
    }
    gnutls_certificate_set_known_dh_params(c->cred_, GNUTLS_SEC_PARAM_MEDIUM);

    if (!mat.caPem.empty()) {
        gnutls_datum_t ca = Datum(mat.caPem);
        // The call returns the number of certificates taken, so 0 is a failure too, though not an
        // error code; gnutls_strerror is used for negative values only.
        rc = gnutls_certificate_set_x509_trust_mem(c->cred_, &ca, GNUTLS_X509_FMT_PEM);
        if (rc <= 0) {
            field = Field::ClientCaFile;
            return std::string("no usable PEM certificate: ") + (rc < 0 ? gnutls_strerror(rc) : "none found");
        }
    }
    // RequireAnyClientCert gets no verify function, so its certificate has to be present but its
    // chain is not checked.
    if (mat.clientAuth == ClientAuth::VerifyClientCertIfGiven || mat.clientAuth == ClientAuth::RequireAndVerifyClientCert)
        gnutls_certificate_set_verify_function(c->cred_, VerifyClient);

    const char* errPos = nullptr;
    if ((rc = gnutls_priority_init(&c->priority_, c->Priorities(), &errPos)) < 0) {
        c->priority_ = nullptr;
        field = Field::MinVersion;
        return std::string("this GnuTLS refuses the protocol versions: ") + gnutls_strerror(rc);
    }
    // `out` is assigned only here, so a failed Build leaves the caller's previous credentials in
    // place.
    out = std::move(c);
    return "";
}

bool TlsCredentials::AdmitPeer(gnutls_session_t session) const {
    const ClientAuth mode = material_.clientAuth;
    if (mode == ClientAuth::NoClientCert)
        return true;
    unsigned count = 0;
    const gnutls_datum_t* der = gnutls_certificate_get_peers(session, &count);
    // With no certificate, only the "if given" mode admits the peer; both requiring modes refuse
    // it.
    if (der == nullptr || count == 0)
        return mode == ClientAuth::VerifyClientCertIfGiven;
    if (mode == ClientAuth::RequireAnyClientCert)
        return true;

    // A client sends its certificate and at most a few intermediates.
    constexpr unsigned kMaxChain = 16;
    if (count > kMaxChain)
        return false;
    // Zeroed so that the cleanup can tell which entries were made. If the second of three
    // certificates fails to import, the third stays null and is skipped.
    gnutls_x509_crt_t chain[kMaxChain] = {};
    bool ok = true;
    for (unsigned i = 0; ok && i < count; ++i)
        ok = gnutls_x509_crt_init(&chain[i]) >= 0 && gnutls_x509_crt_import(chain[i], &der[i], GNUTLS_X509_FMT_DER) >= 0;
    gnutls_x509_trust_list_t trust = nullptr;
    if (ok) {
        // The trust list comes from this object's credentials, not from those the session was set
        // up with. It is still owned by `cred_` and must not be freed here.
        gnutls_certificate_get_trust_list(cred_, &trust);
        ok = trust != nullptr;
    }
    if (ok) {
        gnutls_typed_vdata_st purpose{};
        purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
        purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_CLIENT));
        unsigned status = 0;
        ok = gnutls_x509_trust_list_verify_crt2(trust, chain, count, &purpose, 1, 0, &status, nullptr) >= 0 && status == 0;
    }
    for (unsigned i = 0; i < count; ++i)
        if (chain[i] != nullptr)
            gnutls_x509_crt_deinit(chain[i]);
    return ok;
}

int TlsCredentials::PrepareSession(gnutls_session_t session) const {
    // GnuTLS keeps a pointer to the credentials rather than a copy, so this object must outlive
    // the session.
    int rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred_);
    if (rc < 0)
        return rc;
    if ((rc = gnutls_priority_set(session, priority_)) < 0)
        return rc;
    // REQUEST lets a client go on without a certificate, while REQUIRE fails the handshake without
    // one. Whether a certificate is also verified depends on the function installed in Build.
    gnutls_certificate_request_t req = GNUTLS_CERT_IGNORE;
    switch (material_.clientAuth) {
    case ClientAuth::NoClientCert: req = GNUTLS_CERT_IGNORE; break;
    case ClientAuth::VerifyClientCertIfGiven: req = GNUTLS_CERT_REQUEST; break;
    case ClientAuth::RequireAnyClientCert:
    case ClientAuth::RequireAndVerifyClientCert: req = GNUTLS_CERT_REQUIRE; break;
    }
    gnutls_certificate_server_set_request(session, req);
    return 0;
}

}  // namespace exporter
