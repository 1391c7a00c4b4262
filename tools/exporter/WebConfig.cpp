#include "WebConfig.h"

#include <crypt.h>
#include <errno.h>
#include <gnutls/crypto.h>
#include <string.h>

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "WebTls.h"

namespace exporter {
namespace {

// Certificates, keys and the configuration itself are small; a larger file
// is a mistake (a device, a log), not something to read into memory.
constexpr long kMaxFileBytes = 1L << 20;

std::string ReadSmallFile(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr)
        return strerror(errno);
    std::string data;
    char buf[8192];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, n);
        if (static_cast<long>(data.size()) > kMaxFileBytes) {
            std::fclose(f);
            return "larger than 1 MiB";
        }
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed)
        return strerror(err);
    out = std::move(data);
    return "";
}

// "path\0<SHA-256>\n": one file's share of WebConfig::sources.
std::string SourceEntry(const std::string& path, const std::string& bytes) {
    unsigned char digest[32] = {};
    gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), digest);
    return path + '\0' + std::string(reinterpret_cast<const char*>(digest), sizeof digest) + '\n';
}

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Resolve(const std::string& folder, const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

const char* Kind(const YAML::Node& n) {
    switch (n.Type()) {
    case YAML::NodeType::Null: return "nothing";
    case YAML::NodeType::Scalar: return "a string";
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    case YAML::NodeType::Undefined: break;
    }
    return "nothing";
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// "" or what is wrong with `hash` as a bcrypt hash: $2a$, $2b$ or $2y$,
// a two-digit cost of 04 to 31, '$', then 22 characters of salt and 31 of
// hash in bcrypt's base64.
const char* BcryptProblem(const std::string& hash) {
    if (hash.size() < 4 || hash.compare(0, 2, "$2") != 0 || hash[3] != '$' ||
        (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y'))
        return "not a bcrypt hash (one beginning $2a$, $2b$ or $2y$)";
    if (hash.size() != 60 || hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9' || hash[6] != '$')
        return "not a well-formed bcrypt hash (60 characters, $2?$NN$ then salt and hash)";
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31)
        return "bcrypt cost outside 04 to 31";
    for (size_t i = 7; i < hash.size(); ++i)
        if (!IsBase64Char(hash[i]))
            return "not a well-formed bcrypt hash (a character outside bcrypt's base64)";
    return "";
}

class Parser {
public:
    explicit Parser(const std::string& path) : raw_(path), path_(Printable(path)), folder_(Folder(path)) {}

    std::string Parse(const std::string& yaml, WebConfig& out) {
        std::vector<YAML::Node> docs;
        try {
            docs = YAML::LoadAll(yaml);
        } catch (const YAML::Exception& e) {
            return path_ + ": line " + std::to_string(e.mark.line + 1) + ", column " +
                   std::to_string(e.mark.column + 1) + ": not valid YAML: " + e.msg;
        }
        if (docs.size() > 1)
            return Fail("top level", "more than one YAML document");
        WebConfig cfg;
        cfg.path = raw_;
        sources_ = SourceEntry(raw_, yaml);
        // An empty file asks for nothing: plain HTTP, no users.
        if (!docs.empty() && !docs[0].IsNull()) {
            try {
                std::string err = Top(docs[0], cfg);
                if (!err.empty())
                    return err;
            } catch (const YAML::Exception& e) {
                return Fail("top level", std::string("unreadable YAML: ") + e.msg);
            }
        }
        cfg.sources = std::move(sources_);
        out = std::move(cfg);
        return "";
    }

private:
    std::string Fail(const std::string& key, const std::string& what) const { return path_ + ": " + key + ": " + what; }

    // Keys of a mapping, each once, all of them scalars.
    std::string Keys(const YAML::Node& map, const std::string& where, const std::string& prefix,
                     std::vector<std::pair<std::string, YAML::Node>>& out) const {
        std::set<std::string> seen;
        for (const auto& kv : map) {
            if (!kv.first.IsScalar())
                return Fail(where, std::string("a key that is ") + Kind(kv.first) + ", not a string");
            const std::string& k = kv.first.Scalar();
            if (!seen.insert(k).second)
                return Fail(prefix + Printable(k), "given twice");
            out.emplace_back(k, kv.second);
        }
        return "";
    }

    // A non-empty string value.
    std::string String(const YAML::Node& n, const std::string& key, std::string& out) const {
        if (!n.IsScalar())
            return Fail(key, std::string("expected a string, got ") + Kind(n));
        if (n.Scalar().empty())
            return Fail(key, "empty");
        out = n.Scalar();
        return "";
    }

    std::string ReadNamed(const std::string& key, const std::string& name, std::string& out) const {
        const std::string file = Resolve(folder_, name);
        std::string err = ReadSmallFile(file, out);
        if (!err.empty())
            return Fail(key, "cannot read \"" + Printable(file) + "\": " + err);
        sources_ += SourceEntry(file, out);
        return "";
    }

    std::string Top(const YAML::Node& root, WebConfig& cfg) const {
        if (!root.IsMap())
            return Fail("top level", std::string("expected a mapping, got ") + Kind(root));
        std::vector<std::pair<std::string, YAML::Node>> keys;
        std::string err = Keys(root, "top level", "", keys);
        for (size_t i = 0; err.empty() && i < keys.size(); ++i) {
            const auto& [k, v] = keys[i];
            if (k == "tls_server_config")
                err = Tls(v, cfg);
            else if (k == "basic_auth_users")
                err = Users(v, cfg);
            else
                err = Fail(Printable(k), "unknown key (supported: tls_server_config, basic_auth_users)");
        }
        return err;
    }

    std::string Tls(const YAML::Node& node, WebConfig& cfg) const {
        const std::string p = "tls_server_config";
        if (!node.IsMap())
            return Fail(p, std::string("expected a mapping, got ") + Kind(node));
        std::vector<std::pair<std::string, YAML::Node>> keys;
        std::string err = Keys(node, p, p + ".", keys);
        if (!err.empty())
            return err;
        std::string certFile, keyFile, caFile, authName = "NoClientCert", version = "TLS12";
        for (const auto& [k, v] : keys) {
            const std::string key = p + "." + Printable(k);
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
            else
                err = Fail(key, "unknown key (supported: cert_file, key_file, client_auth_type, client_ca_file, min_version)");
            if (!err.empty())
                return err;
        }

        TlsMaterial m;
        if (authName == "NoClientCert")
            m.clientAuth = ClientAuth::NoClientCert;
        else if (authName == "RequireAnyClientCert")
            m.clientAuth = ClientAuth::RequireAnyClientCert;
        else if (authName == "VerifyClientCertIfGiven")
            m.clientAuth = ClientAuth::VerifyClientCertIfGiven;
        else if (authName == "RequireAndVerifyClientCert")
            m.clientAuth = ClientAuth::RequireAndVerifyClientCert;
        else
            return Fail(p + ".client_auth_type", "\"" + Printable(authName) +
                        "\" is not one of NoClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert");
        if (version == "TLS12")
            m.minVersion = TlsVersion::Tls12;
        else if (version == "TLS13")
            m.minVersion = TlsVersion::Tls13;
        else
            return Fail(p + ".min_version", "\"" + Printable(version) + "\" is not one of TLS12, TLS13");

        if (certFile.empty())
            return Fail(p + ".cert_file", "missing; TLS needs a certificate");
        if (keyFile.empty())
            return Fail(p + ".key_file", "missing; TLS needs the certificate's key");
        const bool verifies = m.clientAuth == ClientAuth::VerifyClientCertIfGiven ||
                              m.clientAuth == ClientAuth::RequireAndVerifyClientCert;
        if (verifies && caFile.empty())
            return Fail(p + ".client_ca_file", "missing; client_auth_type " + authName + " checks client certificates against it");
        // A CA given without a policy would look protected and check nothing.
        if (!caFile.empty() && m.clientAuth == ClientAuth::NoClientCert)
            return Fail(p + ".client_auth_type", "NoClientCert, but client_ca_file is given; say how client certificates are checked");

        if (!(err = ReadNamed(p + ".cert_file", certFile, m.certPem)).empty() ||
            !(err = ReadNamed(p + ".key_file", keyFile, m.keyPem)).empty() ||
            (!caFile.empty() && !(err = ReadNamed(p + ".client_ca_file", caFile, m.caPem)).empty()))
            return err;
        if (!caFile.empty() && m.caPem.empty())
            return Fail(p + ".client_ca_file", "\"" + Printable(Resolve(folder_, caFile)) + "\" is empty");

        TlsCredentials::Field field = TlsCredentials::Field::CertFile;
        std::shared_ptr<const TlsCredentials> creds;
        const std::string problem = TlsCredentials::Build(std::move(m), creds, field);
        if (!problem.empty()) {
            std::string key = "cert_file", file = certFile;
            if (field == TlsCredentials::Field::KeyFile)
                key = "key_file", file = keyFile;
            else if (field == TlsCredentials::Field::ClientCaFile)
                key = "client_ca_file", file = caFile;
            else if (field == TlsCredentials::Field::MinVersion)
                return Fail(p + ".min_version", problem);
            return Fail(p + "." + key, "\"" + Printable(Resolve(folder_, file)) + "\": " + problem);
        }
        cfg.tls = std::move(creds);
        return "";
    }

    std::string Users(const YAML::Node& node, WebConfig& cfg) const {
        const std::string p = "basic_auth_users";
        if (node.IsNull() || (node.IsMap() && node.size() == 0))
            return Fail(p, "no users; remove the key to serve without authentication");
        if (!node.IsMap())
            return Fail(p, std::string("expected a mapping of user names to bcrypt hashes, got ") + Kind(node));
        std::vector<std::pair<std::string, YAML::Node>> keys;
        std::string err = Keys(node, p, p + ".", keys);
        if (!err.empty())
            return err;
        std::map<std::string, std::string> users;
        for (const auto& [user, v] : keys) {
            const std::string key = p + "." + Printable(user);
            if (user.empty())
                return Fail(p, "an empty user name");
            if (user.find(':') != std::string::npos)
                return Fail(key, "a user name with ':' cannot be sent in basic auth");
            // The value is never shown: it is a hash, or a password put there by mistake.
            if (!v.IsScalar())
                return Fail(key, std::string("expected a bcrypt hash, got ") + Kind(v));
            const char* problem = BcryptProblem(v.Scalar());
            if (*problem != '\0')
                return Fail(key, problem);
            users.emplace(user, v.Scalar());
        }
        cfg.users = std::move(users);
        return "";
    }

    std::string raw_;
    std::string path_;    // as shown in messages
    std::string folder_;  // where relative names start
    mutable std::string sources_;  // SourceEntry of each file read so far
};

// Equal length and bytes, in time that depends on the length alone.
bool ConstantTimeEqual(const char* a, const std::string& b) {
    const size_t n = strlen(a);
    if (n != b.size())
        return false;
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return diff == 0;
}

}  // namespace

std::string Printable(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string ParseWebConfig(const std::string& path, const std::string& yaml, WebConfig& out) {
    return Parser(path).Parse(yaml, out);
}

std::string LoadWebConfig(const std::string& path, WebConfig& out) {
    std::string yaml;
    std::string err = ReadSmallFile(path, yaml);
    if (!err.empty())
        return Printable(path) + ": cannot read: " + err;
    return ParseWebConfig(path, yaml, out);
}

bool CheckPassword(const std::string& hash, const std::string& password) {
    // crypt reads a C string: a password with a NUL would be cut short.
    const bool cut = password.find('\0') != std::string::npos;
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    const bool ok = result != nullptr && ConstantTimeEqual(result, hash) && !cut;
    explicit_bzero(data.get(), sizeof *data);
    return ok;
}

bool CheckUser(const WebConfig& config, const std::string& user, const std::string& password) {
    if (config.users.empty())
        return false;
    const auto it = config.users.find(user);
    const bool known = it != config.users.end();
    const bool match = CheckPassword(known ? it->second : config.users.begin()->second, password);
    return known && match;
}

}  // namespace exporter
