// SPDX-License-Identifier: Apache-2.0
// Basic-auth credentials that passed their bcrypt check, so that a scraper
// which sends the same ones every time pays for bcrypt once.
#ifndef EXPORTER_PASSWORDCACHE_H
#define EXPORTER_PASSWORDCACHE_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "WebConfig.h"

namespace exporter {

class PasswordCache {
public:
    // Entries kept; the oldest goes first.
    static constexpr size_t kEntries = 256;

    PasswordCache();
    PasswordCache(const PasswordCache&) = delete;
    PasswordCache& operator=(const PasswordCache&) = delete;

    // True when `user` and `password` passed a check against the hash that
    // `config` gives `user` now; no bcrypt.
    [[nodiscard]] bool Known(const WebConfig& config, const std::string& user, const std::string& password) const;

    // Known, or else the full check (CheckUser: an unknown user costs the
    // same bcrypt as a wrong password), remembering a success.
    [[nodiscard]] bool Verify(const WebConfig& config, const std::string& user, const std::string& password);

private:
    // A keyed hash of the pair, so that the cache holds no password and a
    // look-up costs the same whoever asks.
    std::string KeyOf(const std::string& user, const std::string& password) const;

    unsigned char secret_[32];
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> verified_;  // key -> the bcrypt hash it passed
    std::deque<std::string> order_;                          // keys, oldest first
};

}  // namespace exporter

#endif
