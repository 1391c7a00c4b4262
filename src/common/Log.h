// SPDX-License-Identifier: Apache-2.0
// Log lines of the library: syslog at LOG_ERR, "<module>:<line> " in front.
#ifndef TARNISCSITOP_SRC_COMMON_LOG_H
#define TARNISCSITOP_SRC_COMMON_LOG_H

#include <syslog.h>

namespace tarn {

// The module names that log readers know the lines by. They are constants,
// not __FILE__, so that code can move between files without changing them.
struct LogModule {
    const char* name;
};
inline constexpr LogModule kJsonReportModule{"tarniscsitop.cpp"};
inline constexpr LogModule kRecordReportModule{"tarniscsitopc.cpp"};
inline constexpr LogModule kStatsModule{"CommonFunction.cpp"};

}  // namespace tarn

// FMT is a literal; text from files always travels as an argument. %m is
// left for syslog to expand from the errno current at the call.
#define TARN_LOG(MODULE, FMT, ...) syslog(LOG_ERR, "%s:%d " FMT, (MODULE).name, __LINE__, ##__VA_ARGS__)

#endif
