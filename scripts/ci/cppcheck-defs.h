// SPDX-License-Identifier: Apache-2.0
// Read by cppcheck only (--include): its preprocessor (2.10) does not know
// __VA_OPT__, so the log macro is given in the older spelling, under the
// include guard of src/common/Log.h, which then adds nothing.
#define TARNISCSITOP_SRC_COMMON_LOG_H
#include <syslog.h>
#define TARN_LOG(FMT, ...) syslog(LOG_ERR, "%s:%d " FMT, "file", __LINE__, ##__VA_ARGS__)
