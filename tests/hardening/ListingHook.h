// SPDX-License-Identifier: Apache-2.0
// Changes the tree while a scan runs: the action runs once, right after the
// first readdir of a directory whose path ends with the given suffix, so
// the listing already holds the entries that the action then changes.
#ifndef TARN_TESTS_HARDENING_LISTINGHOOK_H
#define TARN_TESTS_HARDENING_LISTINGHOOK_H

#include <functional>
#include <string>

namespace hardening {

void AfterFirstReaddir(const std::string& dirSuffix, std::function<void()> action);
bool ListingHookFired();  // the last armed action has run
void ClearListingHook();

}  // namespace hardening

#endif
