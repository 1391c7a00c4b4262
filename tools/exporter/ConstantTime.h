// SPDX-License-Identifier: Apache-2.0
// The compare of secrets (a password's computed hash against the stored
// one, a cached credential's hash against the user's): its time must not
// tell how many leading bytes a guess got right.
#ifndef EXPORTER_CONSTANTTIME_H
#define EXPORTER_CONSTANTTIME_H

#include <cstddef>

namespace exporter {

// Equal length and bytes. Each byte of both is read once, in order, and
// the differences are gathered before any is looked at: the time depends
// on the length alone. The length is no secret here (every bcrypt hash
// has the same), so unequal lengths return at once.
//
// A template over the byte sequence (size() and operator[]) so that a
// test can watch every access: a loop that stops at the first difference,
// or a memcmp, fails it.
template <typename A, typename B>
[[nodiscard]] bool ConstantTimeEqual(const A& a, const B& b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    // volatile: the compiler must not turn the gathering into an early exit.
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return diff == 0;
}

}  // namespace exporter

#endif
