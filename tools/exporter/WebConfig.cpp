// SPDX-License-Identifier: Apache-2.0
#include "WebConfig.h"

#include <crypt.h>
#include <ctype.h>
#include <errno.h>
#include <gnutls/crypto.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ConstantTime.h"
#include "WebTls.h"
#include "WholeFile.h"

namespace exporter {
namespace {

// Certificates, keys and the configuration itself are small; a larger file
// is a mistake (a device, a log), not something to read into memory.
constexpr size_t kMaxFileBytes = size_t{1} << 20;

// "" and the file's bytes in `out`, or why not. Only a regular file is
// read: a FIFO or a device named by mistake (or by someone who can write
// to the folder) must neither hold the caller nor fill its memory.
[[nodiscard]] std::string ReadConfigFile(const std::string& path, std::string& out) {
    const auto failed = tarntools::ReadRegularFile(path, kMaxFileBytes, out);
    if (!failed) return "";
    // Says the limit in words: kMaxFileBytes is 1 << 20 bytes, or 1 MiB. Other failures give the
    // reader's own reason.
    if (failed->step == tarntools::FileReadError::Step::Read && failed->error == EFBIG) return "larger than 1 MiB";
    return failed->Reason();
}

// "path\0<SHA-256>\n": one file's share of WebConfig::sources.
std::string SourceEntry(const std::string& path, const std::string& bytes) {
    unsigned char digest[32] = {};
    gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), digest);
    // The digest is added with its length, since it may contain NUL bytes that would end a C
    // string. Sources thus hold a key file's hash and not its text.
    return path + '\0' + std::string(reinterpret_cast<const char*>(digest), sizeof digest) + '\n';
}

// "web.yml" gives ".", "/web.yml" gives "/" and "/etc/exporter/web.yml" gives "/etc/exporter".
std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An absolute name is taken as it is. In the folder "/etc/exporter", "a.pem" becomes
// "/etc/exporter/a.pem"; the root is handled apart so that the result is "/a.pem" and not
// "//a.pem".
std::string Resolve(const std::string& folder, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Words for "expected ..., got ..." messages. Numbers and booleans are scalars too and come out as
// "a string".
const char* Kind(const YAML::Node& n) {
    switch (n.Type()) {
        case YAML::NodeType::Null:
            return "nothing";
        case YAML::NodeType::Scalar:
            return "a string";
        case YAML::NodeType::Sequence:
            return "a list";
        case YAML::NodeType::Map:
            return "a mapping";
        case YAML::NodeType::Undefined:
            break;
    }
    return "nothing";
}

// bcrypt's alphabet has '.' where the usual base64 has '+', and no '=' padding. Explicit ranges
// keep the locale out of it, unlike isalnum.
bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// "" or what is wrong with `hash` as a bcrypt hash: $2a$, $2b$ or $2y$,
// a two-digit cost of 04 to kMaxBcryptCost, '$', then 22 characters of salt and 31 of
// hash in bcrypt's base64.
[[nodiscard]] std::string BcryptProblem(const std::string& hash) {
    // The length is tested first because the characters at 2 and 3 are read next.
    if (hash.size() < 4 || hash.compare(0, 2, "$2") != 0 || hash[3] != '$' ||
        (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y'))
        return "not a bcrypt hash (one beginning $2a$, $2b$ or $2y$)";
    // 60 is 4 for the prefix, 2 for the cost, 1 for the '$', 22 for the salt and 31 for the hash.
    // The checks further down index up to that length.
    if (hash.size() != 60 || hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9' || hash[6] != '$')
        return "not a well-formed bcrypt hash (60 characters, $2?$NN$ then salt and hash)";
    // The digits "12" give 1 * 10 + 2 = 12.
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4) return "bcrypt cost " + hash.substr(4, 2) + " below the lowest, 04";
    // Each step of cost doubles the work, so a hash just above the limit already takes twice as
    // long as one at it.
    if (cost > kMaxBcryptCost)
        return "bcrypt cost " + hash.substr(4, 2) + " above " + std::to_string(kMaxBcryptCost) +
               ", more than a scrape can wait for; hash again with a lower cost (htpasswd -B -C 10)";
    // The salt starts at 7, right after the third '$', and the hash follows it without a
    // separator.
    for (size_t i = 7; i < hash.size(); ++i)
        if (!IsBase64Char(hash[i])) return "not a well-formed bcrypt hash (a character outside bcrypt's base64)";
    return "";
}

// Name of a policy and of a version as the file spells them.
const char* ClientAuthName(ClientAuth auth) {
    // TlsPolicy compares the file's text with these names as well, so changing one changes what a
    // configuration may say, not just the messages.
    switch (auth) {
        case ClientAuth::NoClientCert:
            return "NoClientCert";
        case ClientAuth::RequireAnyClientCert:
            return "RequireAnyClientCert";
        case ClientAuth::VerifyClientCertIfGiven:
            return "VerifyClientCertIfGiven";
        case ClientAuth::RequireAndVerifyClientCert:
            return "RequireAndVerifyClientCert";
    }
    return "?";
}

// Version() accepts exactly these spellings, and messages print them.
const char* TlsVersionName(TlsVersion version) { return version == TlsVersion::Tls13 ? "TLS13" : "TLS12"; }

// "parent.name", the way messages name a key below another.
std::string KeyPath(const std::string& parent, const std::string& name) {
    std::string out = parent;
    out += '.';
    out += name;
    return out;
}

// Reads one configuration file. Parse loads the YAML, Top hands each section to the method for it,
// and the first problem found ends the work with one line that names the file and the key. An
// empty string means success in all the methods that return a message.
class Parser {
public:
    explicit Parser(const std::string& path) : path_(path), folder_(Folder(path)) {}

    [[nodiscard]] std::string Parse(const std::string& yaml, WebConfig& out) {
        std::vector<YAML::Node> docs;
        try {
            // LoadAll rather than Load, which would return the first document and drop whatever
            // follows a "---" without a word.
            docs = YAML::LoadAll(yaml);
        } catch (const YAML::Exception& e) {
            return path_ + ": line " + std::to_string(e.mark.line + 1) + ", column " +
                   std::to_string(e.mark.column + 1) + ": not valid YAML: " + e.msg;
        }
        if (docs.size() > 1) return Fail("top level", "more than one YAML document");
        // Filled here and moved to `out` at the very end, so a failure leaves the caller's
        // configuration as it was.
        WebConfig cfg;
        cfg.path = path_;
        // The configuration file's own entry comes first; ReadNamed appends those of the files it
        // names.
        sources_ = SourceEntry(path_, yaml);
        // An empty file is what an editor leaves between truncating and
        // writing: taking it would serve open. "{}" says "nothing" on purpose.
        if (docs.empty() || docs[0].IsNull())
            return Fail("top level", "no settings (an empty file is refused; {} asks for plain HTTP without users)");
        // yaml-cpp can also throw while nodes are being read, after the text itself has loaded.
        // Caught here, that too becomes a message.
        try {
            std::string err = Top(docs[0], cfg);
            if (!err.empty()) return err;
        } catch (const YAML::Exception& e) {
            return Fail("top level", std::string("unreadable YAML: ") + e.msg);
        }
        // Complete only now: Top has read the certificate, key and CA files by this point.
        cfg.sources = std::move(sources_);
        out = std::move(cfg);
        return "";
    }

private:
    // Gives, for example, "web.yml: tls_server_config.key_file: empty".
    std::string Fail(const std::string& key, const std::string& what) const { return path_ + ": " + key + ": " + what; }

    // Keys of a mapping, each once, all of them scalars.
    [[nodiscard]] std::string Keys(const YAML::Node& map, const std::string& where, const std::string& prefix,
                                   std::vector<std::pair<std::string, YAML::Node>>& out) const {
        // The YAML loader lets a repeated key through. Without this set one of its two values
        // would win unnoticed.
        std::set<std::string> seen;
        for (const auto& kv : map) {
            if (!kv.first.IsScalar())
                return Fail(where, std::string("a key that is ") + Kind(kv.first) + ", not a string");
            const std::string& k = kv.first.Scalar();
            if (!seen.insert(k).second) return Fail(prefix + k, "given twice");
            out.emplace_back(k, kv.second);
        }
        return "";
    }

    // A non-empty string value.
    [[nodiscard]] std::string String(const YAML::Node& n, const std::string& key, std::string& out) const {
        // A key with nothing after it is a null node and is refused here; a quoted empty string is
        // a scalar and is refused by the next test.
        if (!n.IsScalar()) return Fail(key, std::string("expected a string, got ") + Kind(n));
        if (n.Scalar().empty()) return Fail(key, "empty");
        out = n.Scalar();
        return "";
    }

    // A list of non-empty strings.
    [[nodiscard]] std::string Strings(const YAML::Node& n, const std::string& key,
                                      std::vector<std::string>& out) const {
        // An empty list is a sequence and passes, with the same result as leaving the key out.
        if (!n.IsSequence()) return Fail(key, std::string("expected a list of strings, got ") + Kind(n));
        std::vector<std::string> list;
        for (const auto& item : n) {
            std::string one;
            std::string err = String(item, key, one);
            if (!err.empty()) return err;
            list.push_back(one);
        }
        out = std::move(list);
        return "";
    }

    [[nodiscard]] std::string Bool(const YAML::Node& n, const std::string& key, bool& out) const {
        // Just these two spellings: "yes", "on" and "True", which yaml-cpp's own conversion would
        // take, are refused.
        if (n.IsScalar() && (n.Scalar() == "true" || n.Scalar() == "false")) {
            out = n.Scalar() == "true";
            return "";
        }
        return Fail(key, "expected true or false");
    }

    [[nodiscard]] std::string Version(const std::string& key, const std::string& text, TlsVersion& out) const {
        // The match is exact, so "tls12" or "1.2" ends in the message below.
        for (TlsVersion v : {TlsVersion::Tls12, TlsVersion::Tls13})
            if (text == TlsVersionName(v)) {
                out = v;
                return "";
            }
        return Fail(key, "\"" + text + "\" is not one of TLS12, TLS13");
    }

    // Security headers, as exporter-toolkit allows them; any other header
    // is refused, and so is a value that could end the header early.
    [[nodiscard]] std::string Headers(const YAML::Node& node, WebConfig& cfg) const {
        const std::string p = "http_server_config.headers";
        static const char* const kAllowed[] = {"Strict-Transport-Security", "X-Content-Type-Options", "X-Frame-Options",
                                               "X-XSS-Protection", "Content-Security-Policy"};
        if (!node.IsMap())
            return Fail(p, std::string("expected a mapping of header names to values, got ") + Kind(node));
        std::vector<std::pair<std::string, YAML::Node>> keys;
        std::string err = Keys(node, p, p + ".", keys);
        if (!err.empty()) return err;
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& [name, v] : keys) {
            const std::string key = KeyPath(p, name);
            const char* canonical = nullptr;
            // Case does not matter in the file; the spelling in the table is the one stored.
            // strcasecmp stops at a NUL, which a quoted YAML string can contain, so the lengths
            // must agree as well.
            for (const char* a : kAllowed)
                if (strcasecmp(a, name.c_str()) == 0 && strlen(a) == name.size()) canonical = a;
            if (canonical == nullptr)
                return Fail(key,
                            "not a header that can be set (supported: Strict-Transport-Security, "
                            "X-Content-Type-Options, X-Frame-Options, X-XSS-Protection, Content-Security-Policy)");
            // Keys compares exact spellings, so "X-Frame-Options" and "x-frame-options" are two
            // keys there but one header here.
            for (const auto& [seen, unused] : headers)
                if (seen == canonical) return Fail(key, "given twice");
            // Blank means "not sent", as in the Go exporters' files.
            if (v.IsNull() || (v.IsScalar() && v.Scalar().empty())) continue;
            std::string value;
            if (!(err = String(v, key, value)).empty()) return err;
            // Carriage return and line feed fall below 0x20, so a value cannot begin another
            // header line. As unsigned char, the bytes of UTF-8 text compare as 0x80 and up, not
            // as negative numbers.
            for (unsigned char c : value)
                if (c < 0x20 || c >= 0x7f) return Fail(key, "a character other than printable ASCII in the value");
            // For comparison only: "DENY" passes the test below and is stored as "DENY".
            const std::string lower = [&] {
                std::string l = value;
                for (char& c : l) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                return l;
            }();
            // This header and X-Frame-Options have a fixed set of values; the other three take any
            // printable text.
            if (strcmp(canonical, "X-Content-Type-Options") == 0 && lower != "nosniff")
                return Fail(key, "\"" + value + "\" is not nosniff");
            if (strcmp(canonical, "X-Frame-Options") == 0 && lower != "deny" && lower != "sameorigin")
                return Fail(key, "\"" + value + "\" is not one of deny, sameorigin");
            headers.emplace_back(canonical, value);
        }
        cfg.headers = std::move(headers);
        return "";
    }

    [[nodiscard]] std::string Http(const YAML::Node& node, WebConfig& cfg) const {
        const std::string p = "http_server_config";
        if (!node.IsMap()) return Fail(p, std::string("expected a mapping, got ") + Kind(node));
        std::vector<std::pair<std::string, YAML::Node>> keys;
        std::string err = Keys(node, p, p + ".", keys);
        // An error from Keys keeps the loop from starting, and an error on one key ends it before
        // the next.
        for (size_t i = 0; err.empty() && i < keys.size(); ++i) {
            const auto& [k, v] = keys[i];
            bool http2 = false;
            if (k == "headers")
                err = Headers(v, cfg);
            else if (k == "http2")
                err = Bool(v, p + ".http2", http2);  // taken for the other exporters' sake: HTTP/2 is not served
            else
                err = Fail(KeyPath(p, k), "unknown key (supported: headers, http2)");
        }
        return err;
    }

    // Names are relative to the configuration file's folder, not to the process's working
    // directory. Messages show the resolved path, so that a wrong folder is visible.
    [[nodiscard]] std::string ReadNamed(const std::string& key, const std::string& name, std::string& out) const {
        const std::string file = Resolve(folder_, name);
        std::string err = ReadConfigFile(file, out);
        if (!err.empty()) return Fail(key, "cannot read \"" + file + "\": " + err);
        // Hashes the very bytes handed to the caller, not a second read, so the entry fits what is
        // used even if the file changes right afterwards. A renewed certificate thus changes the
        // sources although the YAML stays the same.
        sources_ += SourceEntry(file, out);
        return "";
    }

    // Sections may come in any order and each may be absent: "{}" passes with no TLS, users or
    // headers set.
    [[nodiscard]] std::string Top(const YAML::Node& root, WebConfig& cfg) const {
        if (!root.IsMap()) return Fail("top level", std::string("expected a mapping, got ") + Kind(root));
        std::vector<std::pair<std::string, YAML::Node>> keys;
        std::string err = Keys(root, "top level", "", keys);
        for (size_t i = 0; err.empty() && i < keys.size(); ++i) {
            const auto& [k, v] = keys[i];
            if (k == "tls_server_config")
                err = Tls(v, cfg);
            else if (k == "basic_auth_users")
                err = Users(v, cfg);
            else if (k == "http_server_config")
                err = Http(v, cfg);
            else
                err = Fail(k, "unknown key (supported: tls_server_config, basic_auth_users, http_server_config)");
        }
        return err;
    }

    // The tls_server_config values that name files and choices, as given,
    // until they are checked and read into TlsMaterial.
    struct TlsNames {
        // The values that apply when a key is absent. They are kept as text so that TlsPolicy
        // checks defaults and given values alike. An empty file name means the key was absent,
        // since String refuses an empty value.
        std::string certFile, keyFile, caFile, authName = "NoClientCert", version = "TLS12", maxVersion = "TLS13";
    };

    [[nodiscard]] std::string Tls(const YAML::Node& node, WebConfig& cfg) const {
        TlsNames n;
        TlsMaterial m;
        // The order matters: the policy needs all keys collected, and no file is read until the
        // choices fit together. A failed step skips those after it.
        std::string err = TlsKeys(node, n, m);
        if (err.empty()) err = TlsPolicy(n, m);
        if (err.empty()) err = TlsFiles(n, std::move(m), cfg);
        return err;
    }

    // Each key of the mapping, into `n` or straight into `m`.
    [[nodiscard]] std::string TlsKeys(const YAML::Node& node, TlsNames& n, TlsMaterial& m) const {
        const std::string p = "tls_server_config";
        if (!node.IsMap()) return Fail(p, std::string("expected a mapping, got ") + Kind(node));
        std::vector<std::pair<std::string, YAML::Node>> keys;
        std::string err = Keys(node, p, p + ".", keys);
        if (!err.empty()) return err;
        std::string &certFile = n.certFile, &keyFile = n.keyFile, &caFile = n.caFile, &authName = n.authName,
                    &version = n.version, &maxVersion = n.maxVersion;
        // Checks just the form of each value. What keys need of each other waits for TlsPolicy,
        // because client_ca_file may stand before client_auth_type or after it.
        for (const auto& [k, v] : keys) {
            const std::string key = KeyPath(p, k);
            if (k == "cert_file")
                err = String(v, key, certFile);
            else if (k == "key_file")
                err = String(v, key, keyFile);
            else if (k == "client_ca_file")
                err = String(v, key, caFile);
            else if (k == "client_auth_type")
                err = String(v, key, authName);
            else if (k == "min_version")
                err = String(v, key, version);
            else if (k == "max_version")
                err = String(v, key, maxVersion);
            else if (k == "cipher_suites")
                err = Strings(v, key, m.cipherSuites);
            else if (k == "curve_preferences")
                err = Strings(v, key, m.curves);
            else if (k == "client_allowed_sans")
                err = Strings(v, key, m.allowedSans);
            else if (k == "prefer_server_cipher_suites")
                err = Bool(v, key, m.preferServerCiphers);
            else
                err = Fail(key,
                           "unknown key (supported: cert_file, key_file, client_auth_type, client_ca_file, "
                           "min_version, max_version, cipher_suites, curve_preferences, client_allowed_sans, "
                           "prefer_server_cipher_suites)");
            if (!err.empty()) return err;
        }
        return "";
    }

    // The choices, and what they need of each other and of the files named.
    [[nodiscard]] std::string TlsPolicy(const TlsNames& n, TlsMaterial& m) const {
        const std::string p = "tls_server_config";
        const std::string &certFile = n.certFile, &keyFile = n.keyFile, &caFile = n.caFile, &authName = n.authName;
        std::string err;
        bool known = false;
        // Tries the name of each policy; `known` stays false when none matches, and m.clientAuth
        // is then not used.
        for (ClientAuth a : {ClientAuth::NoClientCert, ClientAuth::RequireAnyClientCert,
                             ClientAuth::VerifyClientCertIfGiven, ClientAuth::RequireAndVerifyClientCert})
            if (authName == ClientAuthName(a)) {
                m.clientAuth = a;
                known = true;
            }
        if (!known)
            return Fail(p + ".client_auth_type", "\"" + authName +
                                                     "\" is not one of NoClientCert, RequireAnyClientCert, "
                                                     "VerifyClientCertIfGiven, RequireAndVerifyClientCert");
        // The second call is skipped when the first one fails, so `err` holds the message of the
        // first bad version.
        if (!(err = Version(p + ".min_version", n.version, m.minVersion)).empty() ||
            !(err = Version(p + ".max_version", n.maxVersion, m.maxVersion)).empty())
            return err;
        // Compares enum values, so TlsVersion must list older versions first. A minimum of TLS13
        // with a maximum of TLS12 is refused; equal values leave a single version.
        if (m.maxVersion < m.minVersion)
            return Fail(p + ".max_version", std::string(TlsVersionName(m.maxVersion)) + " is below min_version " +
                                                TlsVersionName(m.minVersion));

        // An empty mapping for tls_server_config ends here, since the defaults pass the checks
        // above. Writing the section at all asks for TLS.
        if (certFile.empty()) return Fail(p + ".cert_file", "missing; TLS needs a certificate");
        if (keyFile.empty()) return Fail(p + ".key_file", "missing; TLS needs the certificate's key");
        // RequireAnyClientCert is left out: it demands a certificate but does not check it against
        // a CA, so it needs no CA file.
        const bool verifies = m.clientAuth == ClientAuth::VerifyClientCertIfGiven ||
                              m.clientAuth == ClientAuth::RequireAndVerifyClientCert;
        if (verifies && caFile.empty())
            return Fail(p + ".client_ca_file",
                        "missing; client_auth_type " + authName + " checks client certificates against it");
        // A CA given without a policy would look protected and check nothing.
        if (!caFile.empty() && m.clientAuth == ClientAuth::NoClientCert)
            return Fail(p + ".client_auth_type",
                        "NoClientCert, but client_ca_file is given; say how client certificates are checked");
        // The names of a certificate nobody verified prove nothing, and a
        // client that sends none would have no name to match.
        if (!m.allowedSans.empty() && m.clientAuth != ClientAuth::RequireAndVerifyClientCert)
            return Fail(p + ".client_allowed_sans", "needs client_auth_type RequireAndVerifyClientCert; " + authName +
                                                        (m.clientAuth == ClientAuth::VerifyClientCertIfGiven
                                                             ? " admits clients without a certificate"
                                                             : " verifies no certificate"));
        return "";
    }

    // The files read, and the credentials built from them into `cfg`.
    [[nodiscard]] std::string TlsFiles(const TlsNames& n, TlsMaterial m, WebConfig& cfg) const {
        const std::string p = "tls_server_config";
        const std::string &certFile = n.certFile, &keyFile = n.keyFile, &caFile = n.caFile;
        std::string err;
        // Stops at the first file that cannot be read. The CA file is optional, so it is read just
        // when one was named.
        if (!(err = ReadNamed(p + ".cert_file", certFile, m.certPem)).empty() ||
            !(err = ReadNamed(p + ".key_file", keyFile, m.keyPem)).empty() ||
            (!caFile.empty() && !(err = ReadNamed(p + ".client_ca_file", caFile, m.caPem)).empty()))
            return err;
        // An empty caPem also stands for "no CA file named", so an empty file has to be caught
        // here, where the name still tells the two apart.
        if (!caFile.empty() && m.caPem.empty())
            return Fail(p + ".client_ca_file", "\"" + Resolve(folder_, caFile) + "\" is empty");

        // Build reports through this which setting a problem belongs to.
        TlsCredentials::Field field = TlsCredentials::Field::CertFile;
        std::shared_ptr<const TlsCredentials> creds;
        // Takes over the PEM texts: `m` must not be read after this.
        const std::string problem = TlsCredentials::Build(std::move(m), creds, field);
        if (!problem.empty()) {
            // Problems with a file are reported with its resolved path, and cert_file serves for
            // any field not listed below. The settings that name no file return early with the key
            // and the problem.
            std::string key = "cert_file", file = certFile;
            if (field == TlsCredentials::Field::KeyFile)
                key = "key_file", file = keyFile;
            else if (field == TlsCredentials::Field::ClientCaFile)
                key = "client_ca_file", file = caFile;
            else if (field == TlsCredentials::Field::MinVersion)
                return Fail(p + ".min_version", problem);
            else if (field == TlsCredentials::Field::CipherSuites)
                return Fail(p + ".cipher_suites", problem);
            else if (field == TlsCredentials::Field::CurvePreferences)
                return Fail(p + ".curve_preferences", problem);
            return Fail(p + "." + key, "\"" + Resolve(folder_, file) + "\": " + problem);
        }
        cfg.tls = std::move(creds);
        return "";
    }

    [[nodiscard]] std::string Users(const YAML::Node& node, WebConfig& cfg) const {
        const std::string p = "basic_auth_users";
        // A key with all its users removed or commented out would otherwise give an empty map, and
        // WebAccess::Admit serves everyone when there are no users.
        if (node.IsNull() || (node.IsMap() && node.size() == 0))
            return Fail(p, "no users; remove the key to serve without authentication");
        if (!node.IsMap())
            return Fail(p, std::string("expected a mapping of user names to bcrypt hashes, got ") + Kind(node));
        std::vector<std::pair<std::string, YAML::Node>> keys;
        std::string err = Keys(node, p, p + ".", keys);
        if (!err.empty()) return err;
        std::map<std::string, std::string> users;
        for (const auto& [user, v] : keys) {
            const std::string key = KeyPath(p, user);
            if (user.empty()) return Fail(p, "an empty user name");
            // Basic auth sends "user:password" and the first colon ends the name: user "a:b" with
            // password "c" would arrive as user "a" with password "b:c".
            if (user.find(':') != std::string::npos)
                return Fail(key, "a user name with ':' cannot be sent in basic auth");
            // The value is never shown: it is a hash, or a password put there by mistake.
            if (!v.IsScalar()) return Fail(key, std::string("expected a bcrypt hash, got ") + Kind(v));
            // Its messages quote at most the two cost digits, and those only after the form of the
            // hash was checked.
            const std::string problem = BcryptProblem(v.Scalar());
            if (!problem.empty()) return Fail(key, problem);
            users.emplace(user, v.Scalar());
        }
        cfg.users = std::move(users);
        return "";
    }

    // As given: the log escapes what messages quote of it.
    std::string path_;
    std::string folder_;           // where relative names start
    // Mutable because the parsing methods are const and ReadNamed still has to append to it.
    mutable std::string sources_;  // SourceEntry of each file read so far
};

}  // namespace

namespace {

// Parses `yaml` as if read from `path` (files named in it are relative to
// its folder).
[[nodiscard]] std::string ParseWebConfig(const std::string& path, const std::string& yaml, WebConfig& out) {
    return Parser(path).Parse(yaml, out);
}

}  // namespace

std::string LoadWebConfig(const std::string& path, WebConfig& out) {
    std::string yaml;
    std::string err = ReadConfigFile(path, yaml);
    // The path is added here because the parser, which puts it into its own messages, has not
    // started yet.
    if (!err.empty()) return path + ": cannot read: " + err;
    return ParseWebConfig(path, yaml, out);
}

// Lists the changes that would loosen access or cannot reach a running listener; "" means that
// `next` may take over. Tightening passes, such as adding users or raising the minimum version.
std::string ReloadProblem(const WebConfig& running, const WebConfig& next) {
    // The daemon's TLS flag is given when it starts, so this cannot change under it in either
    // direction.
    if ((running.tls != nullptr) != (next.tls != nullptr))
        return std::string("tls_server_config: turning TLS ") + (running.tls != nullptr ? "off" : "on") +
               " needs a restart of the listener";
    // Changing hashes or removing some users passes, as long as one user remains.
    if (!running.users.empty() && next.users.empty()) return "basic_auth_users: dropping basic auth needs a restart";
    // The first test made both sides agree, so past this point next.tls is not null either.
    if (running.tls == nullptr) return "";
    const ClientAuth was = running.tls->Auth(), now = next.tls->Auth();
    // Demanding a certificate and verifying one are separate properties, and neither may be given
    // up. RequireAnyClientCert to VerifyClientCertIfGiven is refused although it adds
    // verification, because clients without a certificate would get in. From
    // RequireAndVerifyClientCert every other policy is a loosening; from NoClientCert none is.
    const auto demands = [](ClientAuth a) {
        return a == ClientAuth::RequireAnyClientCert || a == ClientAuth::RequireAndVerifyClientCert;
    };
    const auto verifies = [](ClientAuth a) {
        return a == ClientAuth::VerifyClientCertIfGiven || a == ClientAuth::RequireAndVerifyClientCert;
    };
    if ((demands(was) && !demands(now)) || (verifies(was) && !verifies(now)))
        return std::string("tls_server_config.client_auth_type: loosening ") + ClientAuthName(was) + " to " +
               ClientAuthName(now) + " needs a restart";
    // The names may be replaced by others; what is refused is going from some names to none, which
    // would admit any verified certificate.
    if (!running.tls->AllowedSans().empty() && next.tls->AllowedSans().empty())
        return "tls_server_config.client_allowed_sans: dropping the list needs a restart";
    // For example from TLS13 to TLS12, which would let in clients that are refused now.
    if (next.tls->MinVersion() < running.tls->MinVersion())
        return std::string("tls_server_config.min_version: lowering ") + TlsVersionName(running.tls->MinVersion()) +
               " to " + TlsVersionName(next.tls->MinVersion()) + " needs a restart";
    return "";
}

bool CheckPassword(const std::string& hash, const std::string& password) {
    // crypt reads a C string: a password with a NUL would be cut short.
    const bool cut = password.find('\0') != std::string::npos;
    // crypt_data is large, so it goes on the heap rather than a thread's stack. make_unique zeroes
    // it, as crypt_rn requires before first use.
    auto data = std::make_unique<crypt_data>();
    // The stored hash also serves as the setting: crypt takes the prefix, cost and salt from it
    // and returns a full hash string, which equals the stored one if the password is right. It
    // returns null when it fails.
    const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    // `cut` is tested last, after the bcrypt run and the comparison, so such a password is not
    // refused any faster than another wrong one.
    const bool ok = result != nullptr && ConstantTimeEqual(std::string_view(result), hash) && !cut;
    // The work area can hold traces of the password. `result` points into it, so the comparison
    // has to be finished before the wipe.
    explicit_bzero(data.get(), sizeof *data);
    return ok;
}

// The reference leads into config.users, or to a static empty string when there are no users, so
// it must not outlive the configuration. Costs are compared as text, which gives the order of the
// numbers because both have two digits: "12" is above "08". On a tie the first one stays.
const std::string& CostliestHash(const WebConfig& config) {
    static const std::string kNone;
    const std::string* best = &kNone;
    // Hashes passed BcryptProblem: the cost is the two digits at 4 and 5.
    for (const auto& entry : config.users)
        if (best->empty() || entry.second.compare(4, 2, *best, 4, 2) > 0) best = &entry.second;
    return *best;
}

// Measures how long a refusal takes with the costliest hash and stores it in failedCheck, which
// CheckUser uses as the least duration of a refusal. It must run after the users are loaded and
// again for each new configuration, since the costs may differ.
void TimeFailedChecks(WebConfig& config) {
    using Clock = std::chrono::steady_clock;
    const std::string& hash = CostliestHash(config);
    config.failedCheck = std::chrono::nanoseconds(0);
    // Without users there is nothing to time, and failedCheck stays zero.
    if (hash.empty()) return;
    std::vector<Clock::duration> runs;
    const auto begin = Clock::now();
    // Three runs, or as many as fit in half a second (one at least): a
    // cost-14 hash takes about 0.7 s a check, and this holds up the start.
    while (runs.size() < 3 && (runs.empty() || Clock::now() - begin < std::chrono::milliseconds(500))) {
        const auto start = Clock::now();
        if (CheckPassword(hash, "not the password")) {
            // It is the password: bcrypt takes as long to accept as to
            // refuse, so the run times a check all the same.
        }
        runs.push_back(Clock::now() - start);
    }
    std::sort(runs.begin(), runs.end());
    // The median, so that one run slowed by other load does not set the value. Three runs take
    // index 1, the middle one; two take index 1, the slower; a single run takes index 0.
    config.failedCheck = std::chrono::duration_cast<std::chrono::nanoseconds>(runs[runs.size() / 2]);
}

// Runs bcrypt on the calling thread and then sleeps after a refusal, so it should not be called
// where other connections would have to wait for it.
bool CheckUser(const WebConfig& config, const std::string& user, const std::string& password) {
    // Without users there is no hash to check against, and nobody passes.
    if (config.users.empty()) return false;
    // Taken before the lookup, so that the time for finding the user counts towards the wait
    // below.
    const auto start = std::chrono::steady_clock::now();
    const auto it = config.users.find(user);
    const bool known = it != config.users.end();
    // An unknown name costs a bcrypt run too, against the costliest hash; otherwise a quick answer
    // would tell which names exist.
    const bool match = CheckPassword(known ? it->second : CostliestHash(config), password);
    // `known` is needed besides `match`: an unknown user who sends the password of the costliest
    // hash would match it.
    if (known && match) return true;
    // Evens out refusals across costs. With one user at cost 10 and another at cost 12, a wrong
    // password for the first is computed in about a quarter of the time and waits for the rest.
    // When the check itself took longer than failedCheck, the sleep returns at once. A success is
    // not delayed.
    std::this_thread::sleep_until(start + config.failedCheck);
    return false;
}

}  // namespace exporter
