// SPDX-License-Identifier: Apache-2.0
#include "PasswordCache.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <string.h>

#include <stdexcept>

namespace exporter {

PasswordCache::PasswordCache() {
    if (gnutls_rnd(GNUTLS_RND_KEY, secret_, sizeof secret_) != 0)
        throw std::runtime_error("no random key for the password cache");
}

std::string PasswordCache::KeyOf(const std::string& user, const std::string& password) const {
    // The user's length first: ("ab", "c") and ("a", "bc") differ.
    std::string data = std::to_string(user.size()) + ":" + user + password;
    unsigned char digest[32];
    const bool ok = gnutls_hmac_fast(GNUTLS_MAC_SHA256, secret_, sizeof secret_, data.data(), data.size(), digest) == 0;
    explicit_bzero(&data[0], data.size());
    if (!ok) return "";
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool PasswordCache::Known(const WebConfig& config, const std::string& user, const std::string& password) const {
    const std::string key = KeyOf(user, password);
    if (key.empty()) return false;
    std::string hash;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = verified_.find(key);
        if (it == verified_.end()) return false;
        hash = it->second;
    }
    // A reload that changed or removed the user's hash voids the entry.
    const auto user_it = config.users.find(user);
    return user_it != config.users.end() && user_it->second == hash;
}

bool PasswordCache::Verify(const WebConfig& config, const std::string& user, const std::string& password) {
    if (Known(config, user, password)) return true;
    if (!CheckUser(config, user, password)) return false;
    const std::string key = KeyOf(user, password);
    if (key.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    auto inserted = verified_.insert_or_assign(key, config.users.at(user));
    if (inserted.second) {
        order_.push_back(key);
        if (order_.size() > kEntries) {
            verified_.erase(order_.front());
            order_.pop_front();
        }
    }
    return true;
}

}  // namespace exporter
