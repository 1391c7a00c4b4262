// SPDX-License-Identifier: Apache-2.0
// A plug-in whose first $FLAKY_FAILS reports (1 when unset) fail after one
// LUN, as a report does when a LUN vanishes under it; every later report
// gives both LUNs. With 1 exactly the first attempt of the first report
// fails; with 2 its second attempt too. $FLAKY_SLOW_MS makes each report
// take at least that long, as a scan of a slow tree does.
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "tarniscsitop.h"

namespace {

int gCalls = 0;

Json::Value Lun(const char* device) {
    Json::Value lun;
    lun["device"] = device;
    lun["uuid"] = std::string("u-") + device;
    lun["type"] = "File LUN";
    lun["ReadBytes"] = "5";
    return lun;
}

}  // namespace

namespace TARNiSCSITOP {

TARNISCSITOP_API int GetTarniscsitopInfo(Json::Value& luns) {
    const char* env = std::getenv("FLAKY_FAILS");
    int fails = env != nullptr ? std::atoi(env) : 1;
    if (const char* slow = std::getenv("FLAKY_SLOW_MS")) {
        long ms = std::atol(slow);
        struct timespec ts {
            ms / 1000, (ms % 1000) * 1000000
        };
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    luns.append(Lun("steady"));
    if (gCalls++ < fails) return 0;
    luns.append(Lun("flaky"));
    return 1;
}

}  // namespace TARNiSCSITOP
