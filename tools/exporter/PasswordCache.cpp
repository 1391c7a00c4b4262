// SPDX-License-Identifier: Apache-2.0
#include "PasswordCache.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <string.h>

#include <stdexcept>

#include "ConstantTime.h"

namespace exporter {

// Remembers user and password pairs that passed the full check, under an HMAC keyed with a random
// secret drawn once per object. Verify asks Known first, falls back on CheckUser, and stores the
// hash that was in force. Known accepts an entry only while the configuration still gives that
// hash, so a reload needs no flush. The mutex guards the entries alone; hashing and bcrypt run
// outside it.
PasswordCache::PasswordCache() {
    if (gnutls_rnd(GNUTLS_RND_KEY, secret_, sizeof secret_) != 0)
        throw std::runtime_error("no random key for the password cache");
}

std::string PasswordCache::KeyOf(const std::string& user, const std::string& password) const {
    // The user's length first: ("ab", "c") and ("a", "bc") differ.
    std::string data = std::to_string(user.size()) + ":" + user + password;
    unsigned char digest[32];
    const bool ok = gnutls_hmac_fast(GNUTLS_MAC_SHA256, secret_, sizeof secret_, data.data(), data.size(), digest) == 0;
    // Wiped before either return; unlike memset, explicit_bzero is not optimized away.
    explicit_bzero(&data[0], data.size());
    if (!ok) return "";
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

size_t PasswordCache::Find(const std::string& key) const {
    size_t found = verified_.size();
    for (size_t i = 0; i < verified_.size(); ++i)
        if (ConstantTimeEqual(verified_[i].key, key)) found = i;
    return found;
}

bool PasswordCache::Known(const WebConfig& config, const std::string& user, const std::string& password) const {
    const std::string key = KeyOf(user, password);
    if (key.empty()) return false;
    std::string hash;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t at = Find(key);
        if (at == verified_.size()) return false;
        // Copied, because the entry may be evicted once the lock is gone.
        hash = verified_[at].hash;
    }
    // A reload that changed or removed the user's hash voids the entry.
    const auto user_it = config.users.find(user);
    return user_it != config.users.end() && ConstantTimeEqual(user_it->second, hash);
}

bool PasswordCache::Verify(const WebConfig& config, const std::string& user, const std::string& password) {
    if (Known(config, user, password)) return true;
    if (!CheckUser(config, user, password)) return false;
    const std::string key = KeyOf(user, password);
    // Without a key the success still counts; it is just not remembered.
    if (key.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    // Known before a reload changed the hash: the entry takes the new one.
    if (const size_t at = Find(key); at != verified_.size()) {
        // Also reached when two threads checked the same pair at once, which keeps keys unique.
        verified_[at].hash = config.users.at(user);
        return true;
    }
    verified_.push_back({key, config.users.at(user)});
    // One push per call, so one pop is enough to hold the limit.
    if (verified_.size() > kEntries) verified_.pop_front();
    return true;
}

}  // namespace exporter
