// SPDX-License-Identifier: Apache-2.0
// The web configuration file (--web.config.file): TLS settings and basic
// auth users, in the YAML format that Prometheus exporters share. Loading
// checks everything that can be checked before a client connects, so that a
// file which asks for protection never leads to an open server.
#ifndef EXPORTER_WEBCONFIG_H
#define EXPORTER_WEBCONFIG_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace exporter {

class TlsCredentials;

enum class ClientAuth { NoClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert };
enum class TlsVersion { Tls12, Tls13 };

struct WebConfig {
    std::string path;  // as given, for messages
    // Null: plain HTTP.
    std::shared_ptr<const TlsCredentials> tls;
    // User name -> bcrypt hash; empty: no authentication.
    std::map<std::string, std::string> users;
    // Each file read (the configuration, then those it names) with a
    // SHA-256 of its bytes: equal for a reload of files that did not change.
    std::string sources;
    // http_server_config.headers: sent on every response, names spelled
    // as the allowed list has them.
    std::vector<std::pair<std::string, std::string>> headers;
};

// The highest bcrypt cost accepted. Each step doubles the time of a check:
// 14 takes about 0.7 s of one current core, so a scrape that has to check
// a password still ends well within Prometheus' default 10 s timeout on a
// machine several times slower, while 10 (a common choice) and htpasswd's
// default of 5 are far inside. Cost 31 would take days per check.
constexpr int kMaxBcryptCost = 14;

// Reads and checks the file at `path`. On success fills `out` and returns "";
// otherwise returns one line "FILE: KEY: problem" (no hash in it) and leaves
// `out` as it was.
std::string LoadWebConfig(const std::string& path, WebConfig& out);

// "" when `running` may be replaced by `next` on a reload; otherwise
// "KEY: why not". A reload may tighten access and change credentials, but
// never loosen it: dropping basic auth, checking client certificates less,
// dropping the allowed SANs or lowering the minimum TLS version takes a
// restart, so that a file
// caught half-written cannot open the door. Turning TLS on or off, which
// the listener cannot change, takes one too.
std::string ReloadProblem(const WebConfig& running, const WebConfig& next);

// True when `password` matches the bcrypt `hash`; the computed hash is
// compared in constant time, by ConstantTimeEqual.
bool CheckPassword(const std::string& hash, const std::string& password);

// Equal length and bytes, in time that depends on the length alone.
bool ConstantTimeEqual(const char* a, const std::string& b);

// True when `user` is configured and `password` is its password. Unknown
// users cost one hash computation as well, so that timing does not tell
// which names exist.
bool CheckUser(const WebConfig& config, const std::string& user, const std::string& password);

}  // namespace exporter

#endif
