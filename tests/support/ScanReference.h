// SPDX-License-Identifier: Apache-2.0
// A slow, obviously faithful reading of info_log with the two sscanf scans
// themselves, against which the grammar is compared (tests and fuzzers).
#ifndef TARN_SUPPORT_SCANREFERENCE_H
#define TARN_SUPPORT_SCANREFERENCE_H

#include <map>
#include <string>

namespace scanref {

struct Outcome {
    bool ok = true;                              // false: a queue value did not split
    std::map<std::string, std::string> members;  // last value stored under each member
    std::string failedQueue;                     // the value named in the split message
};

// The whole file's bytes, as the parser would read them.
Outcome ParseWithSscanf(const std::string& fileBytes);

}  // namespace scanref

#endif
