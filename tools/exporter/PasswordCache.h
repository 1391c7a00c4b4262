// SPDX-License-Identifier: Apache-2.0
// Basic-auth credentials that passed their bcrypt check, so that a scraper
// which sends the same ones every time pays for bcrypt once.
#ifndef EXPORTER_PASSWORDCACHE_H
#define EXPORTER_PASSWORDCACHE_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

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
    // A keyed hash of the pair, so that the cache holds no password.
    std::string KeyOf(const std::string& user, const std::string& password) const;
    // The place of `key`'s entry in verified_, or its size when there is
    // none; under mutex_. Every entry's key is compared in constant time,
    // also after a match, so that a look-up costs the same whoever asks
    // and whatever it finds.
    size_t Find(const std::string& key) const;

    struct Entry {
        std::string key;
        std::string hash;  // the bcrypt hash it passed
    };

    unsigned char secret_[32];
    mutable std::mutex mutex_;
    std::deque<Entry> verified_;  // oldest first
};

}  // namespace exporter

#endif
