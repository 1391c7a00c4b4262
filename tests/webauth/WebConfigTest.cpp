// SPDX-License-Identifier: Apache-2.0
// The web configuration file as the exporter reads it: what loads, what is
// refused with which line, and the password check.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ConstantTime.h"
#include "Log.h"
#include "WebConfig.h"
#include "WebTls.h"

namespace exporter {
namespace {

// Runs LoadWebConfig on real files in a scratch folder and checks the message it returns, the
// WebConfig it fills and the functions that work on loaded values: ReloadProblem, CheckUser,
// CheckPassword and ConstantTimeEqual. The suite's set-up comes first, as it makes the folder, the
// certificates, a FIFO and one bcrypt hash, which the tests share through static members. Tests
// that need a file pass YAML text to Load, which fills in the placeholders DIR and HASH,
// overwrites the one web.yml and returns the loader's message, empty on success. The remaining
// tests work on the shared hash directly.
std::string Output(const std::string& command) {
    std::string out;
    // The command goes through the shell, and only its standard output comes back; error text goes
    // wherever the test's own goes. If popen cannot start it, the caller gets an empty string.
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is dropped, so a command that fails shows only in the text it printed. That
    // is why SetUpTestSuite looks at the start of the htpasswd line before it uses the rest.
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // The line ends at the tail are gone by now. Left on, they would become part of hash_ and
    // break its 60-character form, as well as the compares made with it.
    return out;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// caller opens the file to read it. Truncating matters because web.yml is written again and again:
// a short text after a long one must not keep the old tail.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One folder of certificates and a bcrypt hash of "secret" for user
// "alice", both made with the command-line tools operators use.
class WebConfigTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so that the certificates and the hash are
    // made a single time. Each step needs the one before it, and a failed ASSERT leaves the
    // function there.
    static void SetUpTestSuite() {
        const char* tmp = getenv("TMPDIR");
        // An unset and an empty TMPDIR both mean /tmp. mkdtemp writes the final name over the six
        // X's, so it needs a writable buffer, and dir_ can be set only after it has returned.
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/webconfig.XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir_ = tmpl;
        // WEBAUTH_MAKE_CERTS is a string literal joined in by the preprocessor. The single quotes
        // keep a path with spaces in one piece for the shell. The script has to leave server.pem,
        // server.key, client.pem, ca.pem and stray.key in the folder, since the tests name them.
        ASSERT_EQ(std::system(("bash '" WEBAUTH_MAKE_CERTS "' '" + dir_ + "'").c_str()), 0);
        // Nothing ever writes to this FIFO, so a loader that opened it in the ordinary blocking
        // way would hang the test instead of failing it.
        ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
        // With -n htpasswd prints the entry instead of changing a file, -b takes the password from
        // the command line and -B selects bcrypt.
        const std::string line = Output("htpasswd -nbB alice secret");
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the line begins with "alice:". A missing tool gives an empty line and fails
        // here, with a hint at the package.
        ASSERT_EQ(line.rfind("alice:", 0), 0U) << "htpasswd (apache2-utils) is needed: " << line;
        // "alice:" is six characters long, so what follows is the bare hash, from its "$2y$" on.
        hash_ = line.substr(6);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    // Loads `yaml` from DIR/web.yml, with "DIR" and "HASH" in it replaced.
    static std::string Load(std::string yaml, WebConfig& out) {
        // After each replacement the search goes on behind the inserted text, so a replacement
        // that holds the placeholder itself cannot loop. In "basic_auth_users:\n  alice: HASH\n"
        // the placeholder is at 27, and with a 60-character hash the search resumes at 87.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"DIR", dir_}, {"HASH", hash_}})
            for (size_t at = 0; (at = yaml.find(from, at)) != std::string::npos; at += to.size())
                yaml.replace(at, from.size(), to);
        // Each call overwrites the same file. A test that holds two configurations therefore
        // depends on the first one no longer needing the file when the second is loaded.
        Write(dir_ + "/web.yml", yaml);
        return LoadWebConfig(dir_ + "/web.yml", out);
    }

    // Both are set once by SetUpTestSuite and only read afterwards. They are static because gtest
    // builds a new fixture object for each test, and ordinary members would not survive from one
    // to the next.
    static std::string dir_;
    static std::string hash_;
};
std::string WebConfigTest::dir_;
std::string WebConfigTest::hash_;

// The text ends inside the open tls_server_config mapping. A line appended with two spaces of
// indent, such as "  min_version: TLS13", becomes another key of it, while one at column 0, such
// as "basic_auth_users:", starts the next section.
const char kTlsHead[] = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";

// cppcheck-suppress syntaxError
TEST_F(WebConfigTest, RelativeNamesStartAtTheFilesFolder) {
    // From another working directory, names in the file still reach its folder.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // From "/" a bare server.pem would mean /server.pem. The load can succeed only if the names
    // are taken relative to the folder of web.yml.
    ASSERT_EQ(chdir("/"), 0);
    WebConfig cfg;
    const std::string err = Load(std::string(kTlsHead) +
                                     "  client_auth_type: RequireAndVerifyClientCert\n"
                                     "  client_ca_file: ca.pem\n"
                                     "  min_version: TLS13\n"
                                     "basic_auth_users:\n  alice: HASH\n  bob: HASH\n",
                                 cfg);
    // The old directory comes back before the result is looked at. A failed ASSERT leaves the test
    // at once, and the later tests in this process would otherwise run in "/".
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(err, "");
    ASSERT_NE(cfg.tls, nullptr);
    EXPECT_EQ(cfg.tls->Auth(), ClientAuth::RequireAndVerifyClientCert);
    EXPECT_EQ(cfg.tls->MinVersion(), TlsVersion::Tls13);
    // Two users may share one hash; they stay two entries.
    EXPECT_EQ(cfg.users.size(), 2U);
    EXPECT_FALSE(cfg.tls->KeyPem().empty());
}

// An empty file is what an editor leaves between truncating and writing;
// only an explicit empty mapping asks for nothing.
TEST_F(WebConfigTest, OnlyAnExplicitEmptyMappingServesPlainHttpWithoutUsers) {
    // Four ways to say nothing: no bytes, a comment alone, a document marker without content, and
    // blank lines. They get the same message, although the third does begin a YAML document.
    for (const char* yaml : {"", "# nothing yet\n", "---\n", "\n\n"}) {
        WebConfig cfg;
        // A user put in beforehand shows whether the load touched its output. He must still be
        // there after a refusal, and must be gone after the successful load of {} below.
        cfg.users["stale"] = "x";
        EXPECT_EQ(Load(yaml, cfg), dir_ +
                                       "/web.yml: top level: no settings (an empty file is refused; {} asks for "
                                       "plain HTTP without users)")
            << yaml;
        EXPECT_EQ(cfg.users.count("stale"), 1U);
    }
    {
        WebConfig cfg;
        // A load that succeeds replaces the old content and does not merge into it. If it merged,
        // a user taken out of the file would still be let in after a reload.
        cfg.users["stale"] = "x";
        ASSERT_EQ(Load("{}\n", cfg), "");
        EXPECT_EQ(cfg.tls, nullptr);
        EXPECT_TRUE(cfg.users.empty());
    }
    WebConfig cfg;
    // Users without a TLS section are accepted: the load succeeds and tls stays null.
    ASSERT_EQ(Load("basic_auth_users:\n  alice: HASH\n", cfg), "");
    EXPECT_EQ(cfg.tls, nullptr);
    EXPECT_EQ(cfg.users.count("alice"), 1U);
}

// The ends of the cost range load: 04 and 14, the highest allowed (the
// hash is only read here, not computed, so cost 14 costs nothing).
TEST_F(WebConfigTest, TheLowestAndHighestCostsAreTaken) {
    for (const char* cost : {"04", "14"}) {
        // In "$2y$05$..." characters 0 to 3 are the prefix, 4 and 5 the cost digits, and the rest
        // starts at 6 with the third dollar sign. Swapping the two digits keeps the length at 60,
        // so nothing but the cost can make the loader refuse the hash.
        const std::string h = hash_.substr(0, 4) + cost + hash_.substr(6);
        WebConfig cfg;
        EXPECT_EQ(Load("basic_auth_users:\n  alice: " + h + "\n", cfg), "") << cost;
        EXPECT_EQ(cfg.users["alice"], h) << cost;
    }
}

// Every file here must be refused with exactly its line (or, where GnuTLS
// words the detail, a line that begins so), and none of them may show the
// hash or a password.
TEST_F(WebConfigTest, BadFilesAreRefusedWithOneLineNamingFileKeyAndProblem) {
    // A std::string copy, because the rows append literals with +, which two character arrays do
    // not support.
    const std::string tls = kTlsHead;
    // The file, and the line after "DIR/web.yml: ".
    const std::string rows[][2] = {
        {"web_server_config:\n  http2: false\n",
         "web_server_config: unknown key (supported: tls_server_config, basic_auth_users, http_server_config)"},
        {tls + "  session_tickets: true\n",
         "tls_server_config.session_tickets: unknown key (supported: cert_file, key_file, client_auth_type, "
         "client_ca_file, min_version, max_version, cipher_suites, curve_preferences, client_allowed_sans, "
         "prefer_server_cipher_suites)"},
        {"http_server_config:\n  http3: true\n", "http_server_config.http3: unknown key (supported: headers, http2)"},
        {"http_server_config:\n  http2: yes\n", "http_server_config.http2: expected true or false"},
        {"http_server_config:\n  headers:\n    Server: mine\n",
         "http_server_config.headers.Server: not a header that can be set (supported: Strict-Transport-Security, "
         "X-Content-Type-Options, X-Frame-Options, X-XSS-Protection, Content-Security-Policy)"},
        {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n",
         "http_server_config.headers.X-Content-Type-Options: \"sniff\" is not nosniff"},
        {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
         "http_server_config.headers.X-Frame-Options: \"allow\" is not one of deny, sameorigin"},
        {"http_server_config:\n  headers:\n    Content-Security-Policy: \"a\\r\\nSet-Cookie: x\"\n",
         "http_server_config.headers.Content-Security-Policy: a character other than printable ASCII in the value"},
        {"http_server_config:\n  headers:\n    X-XSS-Protection: \"1\\u00e9\"\n",
         "http_server_config.headers.X-XSS-Protection: a character other than printable ASCII in the value"},
        {"http_server_config:\n  headers:\n    x-frame-options: deny\n    X-Frame-Options: deny\n",
         "http_server_config.headers.X-Frame-Options: given twice"},
        {"http_server_config:\n  headers: [X-Frame-Options]\n",
         "http_server_config.headers: expected a mapping of header names to values, got a list"},
        {tls + "  max_version: TLS11\n", "tls_server_config.max_version: \"TLS11\" is not one of TLS12, TLS13"},
        {tls + "  min_version: TLS13\n  max_version: TLS12\n",
         "tls_server_config.max_version: TLS12 is below min_version TLS13"},
        {tls + "  prefer_server_cipher_suites: 1\n",
         "tls_server_config.prefer_server_cipher_suites: expected true or false"},
        {tls + "  cipher_suites: TLS_AES_128_GCM_SHA256\n",
         "tls_server_config.cipher_suites: expected a list of strings, got a string"},
        {tls + "  cipher_suites: [ECDHE-RSA-AES128-GCM-SHA256]\n",
         "tls_server_config.cipher_suites: \"ECDHE-RSA-AES128-GCM-SHA256\" is not a cipher suite name of Go's "
         "crypto/tls"},
        {tls + "  cipher_suites: [TLS_ECDHE_RSA_WITH_RC4_128_SHA]\n",
         "tls_server_config.cipher_suites: \"TLS_ECDHE_RSA_WITH_RC4_128_SHA\": RC4 is broken and not offered"},
        {tls + "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n",
         "tls_server_config.cipher_suites: GnuTLS enables suites by key exchange, cipher and MAC, so this list would "
         "also offer TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256; add it or leave out the suite that brings its parts"},
        {tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
         "tls_server_config.cipher_suites: no TLS 1.2 suite, but min_version allows TLS 1.2"},
        {tls + "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA]\n",
         "tls_server_config.cipher_suites: no suite for TLS 1.3 (one with AES-GCM or ChaCha20-Poly1305), but "
         "max_version allows TLS 1.3; add one or set max_version: TLS12"},
        {tls + "  curve_preferences: [P256]\n",
         "tls_server_config.curve_preferences: \"P256\" is not one of X25519, CurveP256, CurveP384, CurveP521"},
        {tls + "  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: [scraper]\n",
         "tls_server_config.client_allowed_sans: needs client_auth_type RequireAndVerifyClientCert; "
         "RequireAnyClientCert verifies no certificate"},
        {tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.pem\n  client_allowed_sans: "
               "[scraper]\n",
         "tls_server_config.client_allowed_sans: needs client_auth_type RequireAndVerifyClientCert; "
         "VerifyClientCertIfGiven admits clients without a certificate"},
        {tls + "  client_allowed_sans: [scraper]\n",
         "tls_server_config.client_allowed_sans: needs client_auth_type RequireAndVerifyClientCert; "
         "NoClientCert verifies no certificate"},
        {tls + "  client_allowed_sans: [\"\"]\n", "tls_server_config.client_allowed_sans: empty"},
        {"- tls_server_config\n", "top level: expected a mapping, got a list"},
        {"tls_server_config: server.pem\n", "tls_server_config: expected a mapping, got a string"},
        {"tls_server_config:\n", "tls_server_config: expected a mapping, got nothing"},
        {"tls_server_config:\n  cert_file: [server.pem]\n  key_file: server.key\n",
         "tls_server_config.cert_file: expected a string, got a list"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file:\n",
         "tls_server_config.key_file: expected a string, got nothing"},
        {"tls_server_config:\n  cert_file: ''\n  key_file: server.key\n", "tls_server_config.cert_file: empty"},
        {"tls_server_config:\n  key_file: server.key\n",
         "tls_server_config.cert_file: missing; TLS needs a certificate"},
        {"tls_server_config:\n  cert_file: server.pem\n",
         "tls_server_config.key_file: missing; TLS needs the certificate's key"},
        {"tls_server_config:\n  cert_file: missing.pem\n  key_file: server.key\n",
         "tls_server_config.cert_file: cannot read \"DIR/missing.pem\": No such file or directory"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: .\n",
         "tls_server_config.key_file: cannot read \"DIR/.\": Is a directory"},
        // Opening a FIFO must neither wait for a writer nor read one.
        {"tls_server_config:\n  cert_file: fifo\n  key_file: server.key\n",
         "tls_server_config.cert_file: cannot read \"DIR/fifo\": not a regular file"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: /dev/zero\n",
         "tls_server_config.key_file: cannot read \"/dev/zero\": not a regular file"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: stray.key\n",
         "tls_server_config.key_file: \"DIR/stray.key\": the key does not match the certificate of cert_file"},
        {"tls_server_config:\n  cert_file: client.pem\n  key_file: server.key\n",
         "tls_server_config.key_file: \"DIR/server.key\": the key does not match the certificate of cert_file"},
        {tls + "  client_auth_type: Sometimes\n",
         "tls_server_config.client_auth_type: \"Sometimes\" is not one of NoClientCert, RequireAnyClientCert, "
         "VerifyClientCertIfGiven, RequireAndVerifyClientCert"},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
         "tls_server_config.client_ca_file: missing; client_auth_type RequireAndVerifyClientCert checks client "
         "certificates against it"},
        {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
         "tls_server_config.client_ca_file: missing; client_auth_type VerifyClientCertIfGiven checks client "
         "certificates against it"},
        {tls + "  client_ca_file: ca.pem\n",
         "tls_server_config.client_auth_type: NoClientCert, but client_ca_file is given; say how client "
         "certificates are checked"},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: nowhere/ca.pem\n",
         "tls_server_config.client_ca_file: cannot read \"DIR/nowhere/ca.pem\": No such file or directory"},
        {tls + "  min_version: TLS11\n", "tls_server_config.min_version: \"TLS11\" is not one of TLS12, TLS13"},
        {tls + "  min_version: 1.3\n", "tls_server_config.min_version: \"1.3\" is not one of TLS12, TLS13"},
        {tls + "  cert_file: server.pem\n", "tls_server_config.cert_file: given twice"},
        {"basic_auth_users:\n", "basic_auth_users: no users; remove the key to serve without authentication"},
        {"basic_auth_users: {}\n", "basic_auth_users: no users; remove the key to serve without authentication"},
        {"basic_auth_users: [alice]\n",
         "basic_auth_users: expected a mapping of user names to bcrypt hashes, got a list"},
        {"basic_auth_users:\n  alice: secret\n",
         "basic_auth_users.alice: not a bcrypt hash (one beginning $2a$, $2b$ or $2y$)"},
        {"basic_auth_users:\n  alice: "
         "$6$saltsalt$TVLlQcbpFVof5W3Yz4DTP6gRstiNuHwwTt6GLc1E5n0U0aDehy0S5knV8wiOQSpT0Y77vwPZN.Pq.H91p5hVO1\n",
         "basic_auth_users.alice: not a bcrypt hash (one beginning $2a$, $2b$ or $2y$)"},
        {"basic_auth_users:\n  alice: $2x$05$W6e.G6VqP9ZOoVK6YE/o7OjErBIbfrF7QqxpwimD1t78CxmYRbwIe\n",
         "basic_auth_users.alice: not a bcrypt hash (one beginning $2a$, $2b$ or $2y$)"},
        {"basic_auth_users:\n  alice: $2y$05$W6e.G6VqP9ZOoVK6YE/o7OjErBIbfrF7Qqxpwim\n",
         "basic_auth_users.alice: not a well-formed bcrypt hash (60 characters, $2?$NN$ then salt and hash)"},
        {"basic_auth_users:\n  alice: $2y$03$W6e.G6VqP9ZOoVK6YE/o7OjErBIbfrF7QqxpwimD1t78CxmYRbwIe\n",
         "basic_auth_users.alice: bcrypt cost 03 below the lowest, 04"},
        {"basic_auth_users:\n  alice: $2y$15$W6e.G6VqP9ZOoVK6YE/o7OjErBIbfrF7QqxpwimD1t78CxmYRbwIe\n",
         "basic_auth_users.alice: bcrypt cost 15 above 14, more than a scrape can wait for; hash again with a "
         "lower cost (htpasswd -B -C 10)"},
        {"basic_auth_users:\n  alice: $2y$31$W6e.G6VqP9ZOoVK6YE/o7OjErBIbfrF7QqxpwimD1t78CxmYRbwIe\n",
         "basic_auth_users.alice: bcrypt cost 31 above 14, more than a scrape can wait for; hash again with a "
         "lower cost (htpasswd -B -C 10)"},
        {"basic_auth_users:\n  alice: $2y$05$W6e.G6VqP9ZOoVK6YE/o7OjErBIbfrF7Qqxpwim*1t78CxmYRbwIe\n",
         "basic_auth_users.alice: not a well-formed bcrypt hash (a character outside bcrypt's base64)"},
        {"basic_auth_users:\n  alice: [HASH]\n", "basic_auth_users.alice: expected a bcrypt hash, got a list"},
        {"basic_auth_users:\n  \"a:b\": HASH\n",
         "basic_auth_users.a:b: a user name with ':' cannot be sent in basic auth"},
        {"basic_auth_users:\n  \"\": HASH\n", "basic_auth_users: an empty user name"},
        {"basic_auth_users:\n  \"\\e[31m\": secret\n",
         "basic_auth_users.\x1b[31m: not a bcrypt hash (one beginning $2a$, $2b$ or $2y$)"},
        {"basic_auth_users:\n  alice: HASH\n  alice: HASH\n", "basic_auth_users.alice: given twice"},
        {"basic_auth_users:\n  alice: HASH\nbasic_auth_users:\n  bob: HASH\n", "basic_auth_users: given twice"},
        {"basic_auth_users:\n  alice: HASH\n---\nbasic_auth_users: {}\n", "top level: more than one YAML document"},
        {"tls_server_config:\n  cert_file: [server.pem\n", "line 3, column 1: not valid YAML: "},
        {"tls_server_config:\n  cert_file: server.key\n  key_file: server.key\n",
         "tls_server_config.cert_file: \"DIR/server.key\": no usable PEM certificate: "},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.pem\n",
         "tls_server_config.key_file: \"DIR/server.pem\": no usable unencrypted PEM private key: "},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: stray.key\n",
         "tls_server_config.client_ca_file: \"DIR/stray.key\": no usable PEM certificate: "},
    };
    for (const auto& [yaml, message] : rows) {
        WebConfig cfg;
        // The sentinel for the last check of the loop: a refused file must leave the caller's
        // configuration as it was, so a running one can be kept after a bad edit.
        cfg.users["untouched"] = "x";
        const std::string got = Load(yaml, cfg);
        std::string want = dir_ + "/web.yml: " + message;
        for (size_t at = 0; (at = want.find("DIR", at)) != std::string::npos;) want.replace(at, 3, dir_);
        // A message that ends in ": " goes on in a library's own words.
        const bool prefix = want.size() > 2 && want.compare(want.size() - 2, 2, ": ") == 0;
        if (prefix) {
            // If the message is shorter than expected, substr returns what there is and the
            // compare fails; it does not throw.
            EXPECT_EQ(got.substr(0, want.size()), want) << yaml;
        } else {
            EXPECT_EQ(got, want) << yaml;
        }
        if (prefix) {
            // Equal beginnings would also let through a message that stops right after the colon,
            // so some detail has to follow.
            EXPECT_GT(got.size(), want.size()) << "the library's words are missing: " << yaml;
        }
        EXPECT_EQ(got.find('\n'), std::string::npos) << yaml;
        EXPECT_EQ(got.find(hash_), std::string::npos) << yaml;
        // The first seven characters, as in "$2y$05$", are no secret. Searching for what follows
        // them also catches a message that quotes only salt and digest, which the search for the
        // whole hash would miss.
        EXPECT_EQ(got.find(hash_.substr(7)), std::string::npos) << yaml;
        // Some rows give the plain word "secret" where a hash belongs, as a user does who pastes
        // the password itself. The refusal must name the key without repeating the value.
        EXPECT_EQ(got.find("secret"), std::string::npos) << yaml;
        // The row with the "$6$" hash does not use hash_, so the two searches above cannot see it
        // leak. This is a piece of that row's own value.
        EXPECT_EQ(got.find("TVLlQcbp"), std::string::npos) << yaml;
        EXPECT_EQ(cfg.users.count("untouched"), 1U) << "a refused file leaves the configuration: " << yaml;
    }
}

// The configuration file is held to the same rules as the files it names: a missing one gives the
// system's error, and a FIFO is refused without waiting for a writer. The message has the path but
// no key, since no key was read yet.
TEST_F(WebConfigTest, AnUnreadableFileIsRefused) {
    WebConfig cfg;
    EXPECT_EQ(LoadWebConfig(dir_ + "/none.yml", cfg), dir_ + "/none.yml: cannot read: No such file or directory");
    EXPECT_EQ(LoadWebConfig(dir_ + "/fifo", cfg), dir_ + "/fifo: cannot read: not a regular file");
}

// Each row: the running file, the new one, and "" when the reload may take
// it or the line that refuses it.
TEST_F(WebConfigTest, AReloadMayTightenAndChangeCredentialsButNeverLoosen) {
    // Builds a TLS section for one pair of settings. The CA file is left out for NoClientCert
    // because the loader refuses that combination, and put in for the others because the two
    // verifying modes require it. The result still ends inside tls_server_config, so a row can
    // append client_allowed_sans or a user section.
    const auto tls = [](const char* auth, const char* version) {
        std::string y = std::string(kTlsHead) + "  client_auth_type: " + auth + "\n";
        // The std::string makes this a compare of the text; two const char pointers would be
        // compared by address.
        if (std::string(auth) != "NoClientCert") y += "  client_ca_file: ca.pem\n";
        return y + "  min_version: " + version + "\n";
    };
    const std::string alice = "basic_auth_users:\n  alice: HASH\n", bob = "basic_auth_users:\n  bob: HASH\n";
    // The rows describe a partial order of the client modes. NoClientCert is the loosest and
    // RequireAndVerifyClientCert the strictest. RequireAnyClientCert and VerifyClientCertIfGiven
    // lie between them and neither counts as stricter, so a move from one to the other is refused
    // in both directions. Replacing users or allowed names is taken; dropping the whole section or
    // list is not.
    const std::string rows[][3] = {
        {alice, bob, ""},
        {alice, alice + "  bob: HASH\n", ""},
        {"{}\n", alice, ""},
        {alice, "{}\n", "basic_auth_users: dropping basic auth needs a restart"},
        {tls("NoClientCert", "TLS12") + alice, tls("NoClientCert", "TLS12"),
         "basic_auth_users: dropping basic auth needs a restart"},
        {alice, tls("NoClientCert", "TLS12") + alice,
         "tls_server_config: turning TLS on needs a restart of the listener"},
        {tls("NoClientCert", "TLS12"), "{}\n", "tls_server_config: turning TLS off needs a restart of the listener"},
        {tls("NoClientCert", "TLS12"), tls("RequireAnyClientCert", "TLS12"), ""},
        {tls("NoClientCert", "TLS12"), tls("VerifyClientCertIfGiven", "TLS12"), ""},
        {tls("RequireAnyClientCert", "TLS12"), tls("RequireAndVerifyClientCert", "TLS12"), ""},
        {tls("VerifyClientCertIfGiven", "TLS12"), tls("RequireAndVerifyClientCert", "TLS12"), ""},
        {tls("RequireAndVerifyClientCert", "TLS12"), tls("RequireAndVerifyClientCert", "TLS13"), ""},
        {tls("RequireAndVerifyClientCert", "TLS13"), tls("RequireAndVerifyClientCert", "TLS13") + alice, ""},
        {tls("RequireAndVerifyClientCert", "TLS12"), tls("VerifyClientCertIfGiven", "TLS12"),
         "tls_server_config.client_auth_type: loosening RequireAndVerifyClientCert to VerifyClientCertIfGiven needs a "
         "restart"},
        {tls("RequireAndVerifyClientCert", "TLS12"), tls("RequireAnyClientCert", "TLS12"),
         "tls_server_config.client_auth_type: loosening RequireAndVerifyClientCert to RequireAnyClientCert needs a "
         "restart"},
        {tls("RequireAnyClientCert", "TLS12"), tls("VerifyClientCertIfGiven", "TLS12"),
         "tls_server_config.client_auth_type: loosening RequireAnyClientCert to VerifyClientCertIfGiven needs a "
         "restart"},
        {tls("VerifyClientCertIfGiven", "TLS12"), tls("RequireAnyClientCert", "TLS12"),
         "tls_server_config.client_auth_type: loosening VerifyClientCertIfGiven to RequireAnyClientCert needs a "
         "restart"},
        {tls("VerifyClientCertIfGiven", "TLS12"), tls("NoClientCert", "TLS12"),
         "tls_server_config.client_auth_type: loosening VerifyClientCertIfGiven to NoClientCert needs a restart"},
        {tls("RequireAndVerifyClientCert", "TLS13"), tls("RequireAndVerifyClientCert", "TLS12"),
         "tls_server_config.min_version: lowering TLS13 to TLS12 needs a restart"},
        {tls("RequireAndVerifyClientCert", "TLS12") + "  client_allowed_sans: [a]\n",
         tls("RequireAndVerifyClientCert", "TLS12") + "  client_allowed_sans: [b, c]\n", ""},
        {tls("RequireAndVerifyClientCert", "TLS12"),
         tls("RequireAndVerifyClientCert", "TLS12") + "  client_allowed_sans: [a]\n", ""},
        {tls("RequireAndVerifyClientCert", "TLS12") + "  client_allowed_sans: [a]\n",
         tls("RequireAndVerifyClientCert", "TLS12"),
         "tls_server_config.client_allowed_sans: dropping the list needs a restart"},
    };
    for (const auto& [from, to, want] : rows) {
        WebConfig running, next;
        // Both files have to load without complaint, so that a refusal can come only from the
        // comparison of the two and not from a row with a mistake in it.
        ASSERT_EQ(Load(from, running), "") << from;
        ASSERT_EQ(Load(to, next), "") << to;
        // The order of the arguments carries the meaning: swapped, a raised min_version would read
        // as a lowered one. The expected line starts with the key, as two configurations are
        // compared here and not a file.
        EXPECT_EQ(ReloadProblem(running, next), want) << from << "->\n" << to;
    }
}

TEST_F(WebConfigTest, OnlyTheRightPasswordOfAKnownUserPasses) {
    WebConfig cfg;
    ASSERT_EQ(Load("basic_auth_users:\n  alice: HASH\n", cfg), "");
    struct Row {
        const char* user;
        // A std::string and not a char pointer, because one row has a zero byte inside: "secret",
        // the zero and "x" make 8 bytes. crypt reads a C string and would stop at the zero, so
        // without a check of the length that password would pass as "secret".
        std::string password;
        bool ok;
    };
    const Row rows[] = {
        {"alice", "secret", true},   {"alice", "Secret", false}, {"alice", "secre", false},
        {"alice", "secrets", false}, {"alice", "", false},       {"alice", std::string("secret\0x", 8), false},
        {"bob", "secret", false},    {"", "secret", false},      {"Alice", "secret", false},
    };
    // The rows also fix that user names are compared by case, that an empty password or user name
    // fails, and that neither a shortened nor a lengthened password passes.
    for (const Row& r : rows) EXPECT_EQ(CheckUser(cfg, r.user, r.password), r.ok) << r.user << ":" << r.password;

    // The three bcrypt spellings name the same algorithm.
    for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
        // Only the first four characters change. Cost, salt and digest stay as htpasswd made them,
        // so the right password must still match under each prefix.
        const std::string h = prefix + hash_.substr(4);
        EXPECT_TRUE(CheckPassword(h, "secret")) << prefix;
        EXPECT_FALSE(CheckPassword(h, "wrong")) << prefix;
    }
    EXPECT_FALSE(CheckUser(WebConfig{}, "alice", "secret")) << "no users: nobody is known";
}

// The compare that decides a password looks at every byte: inputs of the
// hash's length that differ from it in the first, a middle or the last
// byte only. A stored hash altered in its last byte then refuses the
// password it was made from (the salt, and so the computed hash, are the
// same).
TEST_F(WebConfigTest, TheHashCompareLooksAtEveryByte) {
    const std::string& h = hash_;
    // With at least three bytes the first, the middle and the last position are three different
    // ones, so no row repeats another.
    ASSERT_GT(h.size(), 2u);
    auto with = [&h](std::size_t at) {
        std::string other = h;
        // Puts in "e", or "f" where an "e" already stands, so the byte differs whatever it was.
        // Both letters belong to bcrypt's base64, so a change in the last byte leaves a
        // well-formed hash that can fail only in the compare.
        other[at] = other[at] == 'e' ? 'f' : 'e';
        return other;
    };
    // The last three rows differ in length. The first two of them agree with the hash on every
    // byte both sides have, so a compare over the shorter length alone would call them equal.
    const std::pair<std::string, bool> rows[] = {
        {h, true},
        {with(0), false},
        {with(h.size() / 2), false},
        {with(h.size() - 1), false},
        {h.substr(0, h.size() - 1), false},
        {h + "e", false},
        {"", false},
    };
    for (const auto& [a, equal] : rows) EXPECT_EQ(ConstantTimeEqual(std::string_view(a), h), equal) << a;
    // Two empty views are equal. A default string_view has a null data pointer, so this also
    // covers the case with no byte to read.
    EXPECT_TRUE(ConstantTimeEqual(std::string_view(), std::string_view()));

    // Shows first that the unaltered hash takes the password, so that the refusal on the next line
    // comes from the changed byte alone. In 60 characters the salt fills 7 to 28, and the last
    // byte, at 59, belongs to the digest.
    ASSERT_TRUE(CheckPassword(h, "secret"));
    EXPECT_FALSE(CheckPassword(with(h.size() - 1), "secret"));
}

// A byte sequence that records each read of it.
class Watched {
public:
    explicit Watched(std::string bytes) : bytes_(std::move(bytes)) {}
    size_t size() const { return bytes_.size(); }
    // Returns the byte by value: a reference would let the caller read it again without leaving a
    // record.
    char operator[](size_t i) const {
        reads_.push_back(i);
        return bytes_[i];
    }
    const std::vector<size_t>& Reads() const { return reads_; }

private:
    std::string bytes_;
    // Mutable because the reads are recorded in a const operator, which is what a compare taking
    // its arguments by const reference calls. A byte read twice appears twice, so the log shows
    // repeats as well as gaps.
    mutable std::vector<size_t> reads_;
};

// The compare reads every byte of both sides once, in order, wherever they
// differ: a loop that stops at the first difference (read 1 of 60 bytes
// when they differ at byte 0) or one from the end fails, and a memcmp does
// not build, as Watched has no data(). The reads, not the time, are what
// tells.
TEST_F(WebConfigTest, TheHashCompareReadsEveryByteWhereverTheyDiffer) {
    const std::string& h = hash_;
    ASSERT_GT(h.size(), 2u);
    auto flipped = [&h](std::vector<size_t> at) {
        std::string other = h;
        // Flipping the lowest bit changes any byte, "$" (0x24) to "%" (0x25) for one. The row that
        // flips all of them has a use of its own: a compare that XORs the differences together
        // would cancel 60 times 0x01 to 0 and report equality, where ORing them gives 1.
        for (size_t i : at) other[i] = static_cast<char>(other[i] ^ 0x01);
        return other;
    };
    // The indexes 0, 1, 2 and so on to the last serve twice: as the positions to flip in the last
    // row, and as the log of reads expected in each row.
    std::vector<size_t> every(h.size());
    for (size_t i = 0; i < every.size(); ++i) every[i] = i;
    const struct {
        const char* what;
        std::string other;
        bool equal;
    } rows[] = {
        {"equal", h, true},
        {"the first byte", flipped({0}), false},
        {"the second byte", flipped({1}), false},
        {"a middle byte", flipped({h.size() / 2}), false},
        {"the last byte", flipped({h.size() - 1}), false},
        {"every byte", flipped(every), false},
    };
    for (const auto& row : rows) {
        // New objects for each row, so that both logs start empty.
        Watched a(h), b(row.other);
        EXPECT_EQ(ConstantTimeEqual(a, b), row.equal) << row.what;
        // Comparing the vectors checks the number, the positions and the order of the reads at
        // once. A correct result alone would not do, as a loop that stops early also returns false
        // for unequal input.
        EXPECT_EQ(a.Reads(), every) << row.what << ": the stored side";
        EXPECT_EQ(b.Reads(), every) << row.what << ": the computed side";
    }
    // The length is no secret (every bcrypt hash has the same): unequal
    // lengths are told at once.
    Watched shorter(h.substr(1)), whole(h);
    // 60 bytes against 59. Only the answer is checked here and not the reads, so the compare is
    // free to return before it looks at a byte.
    EXPECT_FALSE(ConstantTimeEqual(whole, shorter));
}

// What GnuTLS then offers for TLS 1.2, by its suite names: exactly the
// suites asked for, and by default AEAD suites with forward secrecy only.
TEST_F(WebConfigTest, BlankHeadersAreNotSent) {
    WebConfig cfg;
    // Two kinds of blank are tried: an empty string and a key with no value at all. Both must load
    // without an error. The third header is written in lower case to show that names are matched
    // without regard to case.
    ASSERT_EQ(Load("http_server_config:\n  headers:\n    X-Frame-Options: ''\n    X-XSS-Protection:\n"
                   "    content-security-policy: default-src 'none'\n",
                   cfg),
              "");
    // The whole list is compared, so a blank header kept as a pair with an empty value would fail.
    // The name comes back in its standard spelling, not as the file wrote it.
    const std::vector<std::pair<std::string, std::string>> want = {{"Content-Security-Policy", "default-src 'none'"}};
    EXPECT_EQ(cfg.headers, want);
}

TEST_F(WebConfigTest, CipherSuitesOfferExactlyTheNamedSuites) {
    // Each row holds the keys added to the TLS section and the suites expected, separated by
    // spaces. GnuTLS spells the names differently from the file: TLS_RSA_WITH_AES_128_CBC_SHA
    // becomes TLS_RSA_AES_128_CBC_SHA1.
    const std::string rows[][2] = {
        {"",
         "TLS_ECDHE_ECDSA_AES_256_GCM_SHA384 TLS_ECDHE_RSA_AES_256_GCM_SHA384 TLS_ECDHE_ECDSA_CHACHA20_POLY1305 "
         "TLS_ECDHE_RSA_CHACHA20_POLY1305 TLS_ECDHE_ECDSA_AES_128_GCM_SHA256 TLS_ECDHE_RSA_AES_128_GCM_SHA256"},
        {"  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256]\n", "TLS_ECDHE_RSA_AES_128_GCM_SHA256"},
        {"  cipher_suites: [TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305, TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]\n",
         "TLS_ECDHE_ECDSA_CHACHA20_POLY1305 TLS_ECDHE_ECDSA_AES_128_GCM_SHA256"},
        {"  max_version: TLS12\n  cipher_suites: [TLS_RSA_WITH_AES_128_CBC_SHA]\n", "TLS_RSA_AES_128_CBC_SHA1"},
        {"  min_version: TLS13\n  cipher_suites: [TLS_AES_128_GCM_SHA256]\n", ""},
    };
    for (const auto& [keys, want] : rows) {
        WebConfig cfg;
        ASSERT_EQ(Load(std::string(kTlsHead) + keys, cfg), "") << keys;
        gnutls_priority_t prio = nullptr;
        // GnuTLS itself parses the priority string, so the test sees what a server would offer and
        // not merely how the string is written. A string it cannot parse gives a negative code and
        // ends the test.
        ASSERT_GE(gnutls_priority_init(&prio, cfg.tls->Priorities(), nullptr), 0) << cfg.tls->Priorities();
        std::set<std::string> offered;
        unsigned index = 0;
        // Only the code for "past the end" stops the loop. GnuTLS can return another error in the
        // middle of the list, for a combination that forms no suite, and stopping there would miss
        // the suites behind it.
        for (unsigned i = 0;
             gnutls_priority_get_cipher_suite_index(prio, i, &index) != GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE; ++i) {
            unsigned char id[2];
            gnutls_kx_algorithm_t kx;
            gnutls_cipher_algorithm_t cipher;
            gnutls_mac_algorithm_t mac;
            gnutls_protocol_t min;
            const char* name = gnutls_cipher_suite_info(index, id, &kx, &cipher, &mac, &min);
            // TLS 1.3 suites do not fix a key exchange, and GnuTLS reports it as unknown for them.
            // Leaving them out keeps the list to TLS 1.2, which is why the row with min_version
            // TLS13 expects nothing.
            if (name != nullptr && kx != GNUTLS_KX_UNKNOWN) offered.insert(name);
        }
        gnutls_priority_deinit(prio);
        std::set<std::string> wanted;
        std::istringstream words(want);
        for (std::string w; words >> w;) wanted.insert(w);
        // Sets, so the order of preference does not matter here, but a suite too many fails just
        // as one too few does. One too many is the likelier slip, since GnuTLS enables the parts
        // of a suite separately and combines them itself.
        EXPECT_EQ(offered, wanted) << keys;
        EXPECT_NE(std::string(cfg.tls->Priorities()).find("%SERVER_PRECEDENCE"), std::string::npos);
    }
    WebConfig cfg;
    // The rows above did not set this key and had %SERVER_PRECEDENCE in their string, so the
    // server's order is the default. Only an explicit false takes it out.
    ASSERT_EQ(Load(std::string(kTlsHead) + "  prefer_server_cipher_suites: false\n", cfg), "");
    EXPECT_EQ(std::string(cfg.tls->Priorities()).find("%SERVER_PRECEDENCE"), std::string::npos)
        << "the client's order decides";
}

// Messages quote the file's bytes as they are; the log shows them by the
// tools' one rule, once (logfmt then doubles the backslash): escaping them
// here as well would show \x5C for every escape the log adds.
TEST_F(WebConfigTest, HostileNamesReachTheLogEscapedOnce) {
    WebConfig cfg;
    // The doubled backslash leaves \e in the file, which YAML turns into the escape byte 0x1B
    // inside double quotes. The returned message therefore holds the raw byte.
    const std::string err = Load("basic_auth_users:\n  \"\\e[31m\": secret\n", cfg);
    const std::string line =
        FormatLogLine(LogFormat::Logfmt, std::chrono::system_clock::time_point(), Level::Error, err, {});
    // In the raw literal both backslashes are real: the log writes the byte as \x1B, and logfmt
    // doubles the backslash.
    EXPECT_NE(line.find(R"(basic_auth_users.\\x1B[31m: not a bcrypt hash)"), std::string::npos) << line;
    EXPECT_EQ(line.find("x5C"), std::string::npos) << line;
    // The raw byte must not get through, because a terminal showing the log would obey it as the
    // start of a colour sequence.
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

}  // namespace
}  // namespace exporter
