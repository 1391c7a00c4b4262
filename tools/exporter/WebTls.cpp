// SPDX-License-Identifier: Apache-2.0
#include "WebTls.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <utility>

namespace exporter {
namespace {

// The datum borrows the string's buffer without copying it, so the string must stay alive and
// unchanged for as long as the datum is in use, and nothing here is to be freed.
gnutls_datum_t Datum(const std::string& s) {
    // GnuTLS takes the bytes as unsigned and does not write to them.
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())),
                          static_cast<unsigned>(s.size())};
}

// Runs in the handshake, after the client's certificate message: a
// certificate that the policy does not accept fails the handshake with an
// alert that says so, rather than a silent close. The session's pointer for
// the session cache (which this server does not use) names the
// credentials, as GnuTLS hands the callback nothing else.
int VerifyClient(gnutls_session_t session) {
    // PrepareSession stored this pointer with gnutls_db_set_ptr. A session that lacks it yields
    // null and is refused below, not let through.
    const auto* creds = static_cast<const TlsCredentials*>(gnutls_db_get_ptr(session));
    if (creds != nullptr && creds->AdmitPeer(session)) return 0;
    unsigned count = 0;
    const bool none = gnutls_certificate_get_peers(session, &count) == nullptr || count == 0;
    // A client that did send a certificate gets bad_certificate. For one that sent none, TLS 1.3
    // has an alert of its own; TLS 1.2 does not, so handshake_failure stands in.
    gnutls_alert_description_t alert = GNUTLS_A_BAD_CERTIFICATE;
    if (none)
        alert = gnutls_protocol_get_version(session) == GNUTLS_TLS1_3 ? GNUTLS_A_CERTIFICATE_REQUIRED
                                                                      : GNUTLS_A_HANDSHAKE_FAILURE;
    // The result is not looked at: the nonzero return below fails the handshake whether or not the
    // alert could be sent.
    gnutls_alert_send(session, GNUTLS_AL_FATAL, alert);
    return -1;
}

// Go's crypto/tls suite names and the GnuTLS parts that make each suite.
// GnuTLS enables every suite whose key exchange, cipher and MAC are all
// enabled; a TLS 1.3 suite (no key exchange of its own) contributes its
// cipher. RC4 suites are not offered (RFC 7465).
struct Suite {
    const char* go;
    const char* kx;  // null: TLS 1.3
    // The kx, cipher and mac strings must be spelled as GnuTLS spells them: they go into the
    // priority string, are looked up by gnutls_*_get_id and are compared with gnutls_*_get_name.
    const char* cipher;
    const char* mac;
};
// Two Go names may stand for the same parts, as the ChaCha20 suites with and without _SHA256 do.
// Order matters for messages: UnnamedSuite reports the first entry whose parts match.
constexpr Suite kSuites[] = {
    {"TLS_AES_128_GCM_SHA256", nullptr, "AES-128-GCM", "AEAD"},
    {"TLS_AES_256_GCM_SHA384", nullptr, "AES-256-GCM", "AEAD"},
    {"TLS_CHACHA20_POLY1305_SHA256", nullptr, "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA", "AES-128-CBC", "SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA", "AES-128-CBC", "SHA256"},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA", "3DES-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "RSA", "AES-128-GCM", "AEAD"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "RSA", "AES-256-GCM", "AEAD"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "RSA", "AES-128-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "RSA", "AES-256-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "RSA", "AES-128-CBC", "SHA256"},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "RSA", "3DES-CBC", "SHA1"},
};

// The default: AEAD suites with forward secrecy only, strongest first.
constexpr const char* kDefaultSuites[] = {
    "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",       "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
    "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
};

struct Curve {
    const char* go;
    const char* group;
};
// The order here is also the default preference, X25519 first, when the configuration lists no
// curves.
constexpr Curve kCurves[] = {
    {"X25519", "GROUP-X25519"},
    {"CurveP256", "GROUP-SECP256R1"},
    {"CurveP384", "GROUP-SECP384R1"},
    {"CurveP521", "GROUP-SECP521R1"},
};

// The match is exact, case included. The pointer leads into the constant table, so it stays valid;
// null means the name is unknown.
const Suite* FindSuite(const std::string& name) {
    for (const Suite& s : kSuites)
        if (name == s.go) return &s;
    return nullptr;
}

// The first mention fixes an item's place, which keeps the preference order: suites with
// AES-256-GCM, AES-128-GCM and AES-256-GCM again give the list AES-256-GCM, AES-128-GCM.
void AddOnce(std::vector<std::string>& list, const char* item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

// "" when the TLS 1.2 suites GnuTLS would enable for these parts are all
// in `named`; otherwise the first one that is not.
[[nodiscard]] std::string UnnamedSuite(const std::vector<std::string>& kx, const std::vector<std::string>& ciphers,
                                       const std::vector<std::string>& macs, const std::set<std::string>& named) {
    // GnuTLS returns a null name for an algorithm it does not know; that counts as not listed.
    const auto in = [](const std::vector<std::string>& list, const char* name) {
        return name != nullptr && std::find(list.begin(), list.end(), name) != list.end();
    };
    unsigned char id[2];
    gnutls_kx_algorithm_t k;
    gnutls_cipher_algorithm_t c;
    gnutls_mac_algorithm_t m;
    gnutls_protocol_t min;
    // Walks GnuTLS's own table of suites by index. The null name past its end is the only way to
    // the "" result, so by then every suite that would be enabled has been found in `named`.
    for (size_t i = 0;; ++i) {
        const char* name = gnutls_cipher_suite_info(i, id, &k, &c, &m, &min);
        if (name == nullptr) return "";
        // Skips what these parts do not enable for TLS 1.2: TLS 1.3 suites, which have no key
        // exchange or a higher minimum version, and suites with at least one part outside the
        // lists.
        if (k == GNUTLS_KX_UNKNOWN || min > GNUTLS_TLS1_2 || !in(kx, gnutls_kx_get_name(k)) ||
            !in(ciphers, gnutls_cipher_get_name(c)) || !in(macs, gnutls_mac_get_name(m)))
            continue;
        // Suites are compared by algorithm ids, not by name, so either of two Go names for the
        // same parts is enough to cover the GnuTLS suite.
        const char* go = nullptr;
        for (const Suite& s : kSuites)
            if (s.kx != nullptr && gnutls_kx_get_id(s.kx) == k && gnutls_cipher_get_id(s.cipher) == c &&
                gnutls_mac_get_id(s.mac) == m && named.count(s.go) != 0)
                go = s.go;
        // Example: naming ECDHE_ECDSA with AES_256_GCM and ECDHE_RSA with AES_128_GCM brings two
        // key exchanges and two ciphers. GnuTLS combines them into four suites, and the first of
        // the two unnamed ones is returned.
        if (go == nullptr) {
            // Name it as Go would, where Go has it.
            for (const Suite& s : kSuites)
                if (s.kx != nullptr && gnutls_kx_get_id(s.kx) == k && gnutls_cipher_get_id(s.cipher) == c &&
                    gnutls_mac_get_id(s.mac) == m)
                    return s.go;
            // Go's table lacks some combinations, such as RSA with AES-256-CBC and SHA256, so
            // these are reported under GnuTLS's name.
            return name;
        }
    }
}

// Whether `crt` names one of `allowed` as a subject alternative name:
// DNS names, e-mail addresses and URIs as written, IP addresses in their
// usual text form.
[[nodiscard]] bool HasAllowedSan(gnutls_x509_crt_t crt, const std::vector<std::string>& allowed) {
    for (unsigned seq = 0;; ++seq) {
        char buf[1024];
        // GnuTLS overwrites the size with the length of the name, so it has to be set back to the
        // full buffer for each entry.
        size_t size = sizeof buf;
        unsigned critical = 0;
        const int type = gnutls_x509_crt_get_subject_alt_name(crt, seq, buf, &size, &critical);
        // This ends the list, and is also the answer for a certificate without alternative names.
        // The subject's common name is not consulted.
        if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return false;
        if (type == GNUTLS_E_SHORT_MEMORY_BUFFER) continue;  // longer than any name worth allowing
        if (type < 0) return false;
        std::string name;
        if (type == GNUTLS_SAN_IPADDRESS) {
            char text[INET6_ADDRSTRLEN] = "";
            if ((size == 4 && inet_ntop(AF_INET, buf, text, sizeof text) != nullptr) ||
                (size == 16 && inet_ntop(AF_INET6, buf, text, sizeof text) != nullptr))
                name = text;
        } else if (type == GNUTLS_SAN_DNSNAME || type == GNUTLS_SAN_RFC822NAME || type == GNUTLS_SAN_URI) {
            // Copying by length keeps a zero byte inside the name, so such a name does not equal
            // an allowed entry that has only the part before it.
            name.assign(buf, size);
        }
        if (!name.empty() && std::find(allowed.begin(), allowed.end(), name) != allowed.end()) return true;
    }
}

// The priority string of `m`'s versions and order with the parts the
// suites and curves brought, each list in the order given.
std::string PriorityString(const TlsMaterial& m, const std::vector<std::string>& kx,
                           const std::vector<std::string>& ciphers, const std::vector<std::string>& macs,
                           const std::vector<std::string>& groups) {
    // Starts from NORMAL, then empties each class and adds back only the chosen items; what is not
    // mentioned, such as signature algorithms, stays as NORMAL has it. GnuTLS reads the order of
    // additions as preference.
    std::string p = "NORMAL:-VERS-ALL";
    // With two versions, one test of each bound is enough: Tls12 to Tls13 adds both, Tls12 to
    // Tls12 only 1.2, and Tls13 to Tls13 only 1.3.
    if (m.maxVersion == TlsVersion::Tls13) p += ":+VERS-TLS1.3";
    if (m.minVersion == TlsVersion::Tls12) p += ":+VERS-TLS1.2";
    p += ":-CIPHER-ALL";
    for (const auto& c : ciphers) p += ":+" + c;
    p += ":-MAC-ALL";
    for (const auto& mac : macs) p += ":+" + mac;
    p += ":-KX-ALL";
    for (const auto& k : kx) p += ":+" + k;
    p += ":-GROUP-ALL";
    for (const auto& g : groups) p += ":+" + g;
    // Without this keyword GnuTLS follows the client's order of preference.
    if (m.preferServerCiphers) p += ":%SERVER_PRECEDENCE";
    return p;
}

// The GnuTLS priority string for `m`'s versions, suites, curves and order;
// "" and `err` (for `field`) when a name is unknown or the list of suites
// cannot be offered as it stands.
[[nodiscard]] std::string TlsPriorities(const TlsMaterial& m, TlsCredentials::Field& field, std::string& err) {
    std::vector<std::string> kx, ciphers, macs, groups;
    std::set<std::string> named;
    std::vector<std::string> suites = m.cipherSuites;
    // The six default suites are every pairing of two key exchanges with three AEAD ciphers, so
    // the check for unnamed suites finds nothing extra. A change to the defaults has to keep that
    // grid complete.
    if (suites.empty()) suites.assign(std::begin(kDefaultSuites), std::end(kDefaultSuites));
    for (const std::string& name : suites) {
        const Suite* s = FindSuite(name);
        if (s == nullptr) {
            field = TlsCredentials::Field::CipherSuites;
            err = name.find("RC4") != std::string::npos
                      ? "\"" + name + "\": RC4 is broken and not offered"
                      : "\"" + name + "\" is not a cipher suite name of Go's crypto/tls";
            return "";
        }
        named.insert(s->go);
        if (s->kx != nullptr) AddOnce(kx, s->kx);
        AddOnce(ciphers, s->cipher);
        AddOnce(macs, s->mac);
    }
    // Ciphers that came from TLS 1.3 names count here too: TLS_AES_128_GCM_SHA256 next to
    // TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384 would also enable
    // TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, and is refused unless that is named.
    if (m.minVersion == TlsVersion::Tls12) {
        const std::string extra = UnnamedSuite(kx, ciphers, macs, named);
        if (!extra.empty()) {
            field = TlsCredentials::Field::CipherSuites;
            err = "GnuTLS enables suites by key exchange, cipher and MAC, so this list would also offer " + extra +
                  "; add it or leave out the suite that brings its parts";
            return "";
        }
        // Happens when only TLS 1.3 names were given. UnnamedSuite passes such a list, as no suite
        // matches an empty list of key exchanges.
        if (kx.empty()) {
            field = TlsCredentials::Field::CipherSuites;
            err = "no TLS 1.2 suite, but min_version allows TLS 1.2";
            return "";
        }
    }
    // TLS 1.3 suites are made of the AEAD ciphers alone.
    const bool aead = std::any_of(ciphers.begin(), ciphers.end(), [](const std::string& c) {
        return c == "AES-128-GCM" || c == "AES-256-GCM" || c == "CHACHA20-POLY1305";
    });
    // A TLS 1.2 suite with an AEAD cipher satisfies this as well, since its cipher also serves TLS
    // 1.3; a list of CBC suites alone does not.
    if (m.maxVersion == TlsVersion::Tls13 && !aead) {
        field = TlsCredentials::Field::CipherSuites;
        err =
            "no suite for TLS 1.3 (one with AES-GCM or ChaCha20-Poly1305), but max_version allows TLS 1.3; "
            "add one or set max_version: TLS12";
        return "";
    }
    for (const std::string& name : m.curves) {
        const Curve* found = nullptr;
        for (const Curve& c : kCurves)
            if (name == c.go) found = &c;
        if (found == nullptr) {
            field = TlsCredentials::Field::CurvePreferences;
            err = "\"" + name + "\" is not one of X25519, CurveP256, CurveP384, CurveP521";
            return "";
        }
        AddOnce(groups, found->group);
    }
    // Reached with no groups only when no curves were configured, as an unknown name has already
    // returned.
    if (groups.empty())
        for (const Curve& c : kCurves) groups.emplace_back(c.group);
    return PriorityString(m, kx, ciphers, macs, groups);
}

// The certificates of one PEM text, each freed and then their list.
class CertificateList {
public:
    CertificateList() = default;
    ~CertificateList() {
        for (unsigned i = 0; i < count_; ++i) gnutls_x509_crt_deinit(crts_[i]);
        gnutls_free(crts_);
    }
    // A copy would hold the same handles and free them a second time.
    CertificateList(const CertificateList&) = delete;
    CertificateList& operator=(const CertificateList&) = delete;

    // A GnuTLS error code (0 on success).
    [[nodiscard]] int Import(const gnutls_datum_t& pem) {
        // GnuTLS allocates both the array and its certificates, and the destructor releases them.
        // A second call on the same object would overwrite the pointer and leak the first list.
        return gnutls_x509_crt_list_import2(&crts_, &count_, &pem, GNUTLS_X509_FMT_PEM, 0);
    }
    unsigned count() const { return count_; }

private:
    gnutls_x509_crt_t* crts_ = nullptr;
    unsigned count_ = 0;
};

}  // namespace

// Unlike memset just before a free, explicit_bzero is not optimised away.
TlsCredentials::~TlsCredentials() {
    // The key stays out of freed memory.
    explicit_bzero(&material_.keyPem[0], material_.keyPem.size());
}

// Everything is assembled in a new object and `out` is assigned last, so a failure leaves the
// caller's credentials untouched. The result is "" on success; otherwise it is the message, and
// `field` tells which setting it concerns.
std::string TlsCredentials::Build(TlsMaterial m, std::shared_ptr<const TlsCredentials>& out, Field& field) {
    std::shared_ptr<TlsCredentials> c(new TlsCredentials());
    c->material_ = std::move(m);
    // `m` has been moved from, so the rest reads `mat`. The datums below point into its strings,
    // which live as long as `c`.
    const TlsMaterial& mat = c->material_;
    std::string err;
    c->priorities_ = TlsPriorities(mat, field, err);
    if (c->priorities_.empty()) return err;

    gnutls_datum_t cert = Datum(mat.certPem);
    int rc = 0;
    {
        CertificateList crts;
        // Parsed here only to tell a bad certificate from a bad key; the list is dropped at the
        // end of the block, and the credentials parse the text again.
        rc = crts.Import(cert);
        if (rc < 0 || crts.count() == 0) {
            field = Field::CertFile;
            return std::string("no usable PEM certificate: ") + (rc < 0 ? gnutls_strerror(rc) : "none found");
        }
    }

    gnutls_datum_t key = Datum(mat.keyPem);
    {
        gnutls_x509_privkey_t pk = nullptr;
        if ((rc = gnutls_x509_privkey_init(&pk)) < 0) {
            field = Field::KeyFile;
            return gnutls_strerror(rc);
        }
        // Takes ownership before the import, so the key is released when the import fails too;
        // `rc` is declared outside and survives the block.
        const OwnedPrivateKey owned(pk);
        rc = gnutls_x509_privkey_import2(pk, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    }
    if (rc < 0) {
        field = Field::KeyFile;
        return std::string("no usable unencrypted PEM private key: ") + gnutls_strerror(rc);
    }

    gnutls_certificate_credentials_t cred = nullptr;
    if ((rc = gnutls_certificate_allocate_credentials(&cred)) < 0) {
        field = Field::CertFile;
        return gnutls_strerror(rc);
    }
    c->cred_.Reset(cred);
    rc = gnutls_certificate_set_x509_key_mem2(cred, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (rc == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) {
        field = Field::KeyFile;
        return "the key does not match the certificate of cert_file";
    }
    if (rc < 0) {
        field = Field::CertFile;
        return gnutls_strerror(rc);
    }
    gnutls_certificate_set_known_dh_params(cred, GNUTLS_SEC_PARAM_MEDIUM);

    // The trust call returns the number of certificates loaded, so 0 is a failure here although
    // other GnuTLS calls use it for success.
    if (!mat.caPem.empty()) {
        gnutls_datum_t ca = Datum(mat.caPem);
        rc = gnutls_certificate_set_x509_trust_mem(cred, &ca, GNUTLS_X509_FMT_PEM);
        if (rc <= 0) {
            field = Field::ClientCaFile;
            return std::string("no usable PEM certificate: ") + (rc < 0 ? gnutls_strerror(rc) : "none found");
        }
    }
    if (mat.clientAuth != ClientAuth::NoClientCert) gnutls_certificate_set_verify_function(cred, VerifyClient);

    const char* errPos = nullptr;
    gnutls_priority_t priority = nullptr;
    // Suite and curve names have passed TlsPriorities by now, so a refusal is reported against the
    // version setting.
    if ((rc = gnutls_priority_init(&priority, c->Priorities(), &errPos)) < 0) {
        field = Field::MinVersion;
        return std::string("this GnuTLS refuses the protocol settings: ") + gnutls_strerror(rc);
    }
    c->priority_.Reset(priority);
    out = std::move(c);
    return "";
}

// Decides by the client auth mode, from the cheapest test to the dearest. Any error on the way
// counts as a refusal.
bool TlsCredentials::AdmitPeer(gnutls_session_t session) const {
    const ClientAuth mode = material_.clientAuth;
    if (mode == ClientAuth::NoClientCert) return true;
    unsigned count = 0;
    const gnutls_datum_t* der = gnutls_certificate_get_peers(session, &count);
    // Without a certificate, only the mode that makes it optional admits the client.
    if (der == nullptr || count == 0) return mode == ClientAuth::VerifyClientCertIfGiven;
    if (mode == ClientAuth::RequireAnyClientCert) return true;

    // A client sends its certificate and at most a few intermediates.
    constexpr unsigned kMaxChain = 16;
    // Must come before the loop, which indexes arrays of this fixed size: 16 certificates are
    // processed, 17 are refused.
    if (count > kMaxChain) return false;
    // GnuTLS wants a plain array of handles, so `chain` holds those while `owners` holds the
    // ownership of each.
    OwnedCertificate owners[kMaxChain];
    gnutls_x509_crt_t chain[kMaxChain] = {};
    bool ok = true;
    for (unsigned i = 0; ok && i < count; ++i) {
        ok = gnutls_x509_crt_init(&chain[i]) >= 0;
        if (ok) owners[i].Reset(chain[i]);
        ok = ok && gnutls_x509_crt_import(chain[i], &der[i], GNUTLS_X509_FMT_DER) >= 0;
    }
    gnutls_x509_trust_list_t trust = nullptr;
    if (ok) {
        // The trust list still belongs to the credentials and must not be freed here.
        gnutls_certificate_get_trust_list(cred_.get(), &trust);
        ok = trust != nullptr;
    }
    if (ok) {
        // Asks for a certificate meant for TLS clients, so one whose extended key usage allows
        // only servers is refused.
        gnutls_typed_vdata_st purpose{};
        purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
        purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_CLIENT));
        unsigned status = 0;
        // The return value only says whether verification could run; the verdict is in `status`,
        // where 0 means no objection. Both have to be good.
        ok = gnutls_x509_trust_list_verify_crt2(trust, chain, count, &purpose, 1, 0, &status, nullptr) >= 0 &&
             status == 0;
    }
    // Names count only once the chain is verified, and only those of chain[0], the client's own
    // certificate. An empty list sets no restriction.
    if (ok && !material_.allowedSans.empty()) ok = HasAllowedSan(chain[0], material_.allowedSans);
    return ok;
}

// Call before the handshake. The session keeps pointers to these credentials, so this object has
// to outlive it. Returns 0 or the first GnuTLS error.
int TlsCredentials::PrepareSession(gnutls_session_t session) const {
    int rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred_.get());
    if (rc < 0) return rc;
    if ((rc = gnutls_priority_set(session, priority_.get())) < 0) return rc;
    gnutls_certificate_request_t req = GNUTLS_CERT_IGNORE;
    switch (material_.clientAuth) {
        case ClientAuth::NoClientCert:
            req = GNUTLS_CERT_IGNORE;
            break;
        // A missing certificate is refused by VerifyClient, which sends the
        // alert that GnuTLS alone would not.
        case ClientAuth::VerifyClientCertIfGiven:
        case ClientAuth::RequireAnyClientCert:
        case ClientAuth::RequireAndVerifyClientCert:
            req = GNUTLS_CERT_REQUEST;
            break;
    }
    gnutls_certificate_server_set_request(session, req);
    // VerifyClient reads this back; without it, each handshake that reaches the callback would be
    // refused. The cast only suits the C signature, as the callback uses the object as const.
    gnutls_db_set_ptr(session, const_cast<TlsCredentials*>(this));
    return 0;
}

}  // namespace exporter
