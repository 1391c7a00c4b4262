// SPDX-License-Identifier: Apache-2.0
// The web configuration file (--web.config.file): TLS settings and basic
// auth users, in the YAML format that Prometheus exporters share. Loading
// checks everything that can be checked before a client connects, so that a
// file which asks for protection never leads to an open server.
#ifndef EXPORTER_WEBCONFIG_H
#define EXPORTER_WEBCONFIG_H

#include <chrono>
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
    // How long a check against the costliest of the users' hashes takes
    // here, set by TimeFailedChecks: every failed check lasts at least this
    // long, so that neither an unknown name nor a user with a cheaper hash
    // shows in the time of the answer.
    std::chrono::nanoseconds failedCheck{0};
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
[[nodiscard]] std::string LoadWebConfig(const std::string& path, WebConfig& out);

// "" when `running` may be replaced by `next` on a reload; otherwise
// "KEY: why not". A reload may tighten access and change credentials, but
// never loosen it: dropping basic auth, checking client certificates less,
// dropping the allowed SANs or lowering the minimum TLS version takes a
// restart, so that a file
// caught half-written cannot open the door. Turning TLS on or off, which
// the listener cannot change, takes one too.
[[nodiscard]] std::string ReloadProblem(const WebConfig& running, const WebConfig& next);

// True when `password` matches the bcrypt `hash`; the computed hash is
// compared in constant time, by ConstantTimeEqual.
[[nodiscard]] bool CheckPassword(const std::string& hash, const std::string& password);

// The hash of the highest cost among the users' (the first of those when
// several share it); "" without users.
const std::string& CostliestHash(const WebConfig& config);

// Measures failedCheck: the median of a few checks against the costliest
// hash, fewer when they are slow. Called after each load, as the users and
// the machine may have changed.
void TimeFailedChecks(WebConfig& config);

// True when `user` is configured and `password` is its password. A failed
// check, an unknown user's too, costs the hash computation against the
// user's hash (the costliest one for an unknown user) and then lasts at
// least failedCheck: timing does not tell which names exist, nor which
// user has the cheaper hash.
[[nodiscard]] bool CheckUser(const WebConfig& config, const std::string& user, const std::string& password);

}  // namespace exporter

#endif
