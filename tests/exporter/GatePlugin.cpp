// SPDX-License-Identifier: Apache-2.0
// A plug-in whose report waits at a gate, so that a test can hold a scan
// open and send scrapes, signals or more scans into it. Each call creates
// $GATE_DIR/entered, waits while $GATE_DIR/closed exists (20 s at most),
// then reports one LUN.
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarniscsitop.h"

namespace TARNiSCSITOP {

TARNISCSITOP_API int GetTarniscsitopInfo(Json::Value& luns) {
    const char* dir = std::getenv("GATE_DIR");
    if (dir != nullptr) {
        std::string entered = std::string(dir) + "/entered", closed = std::string(dir) + "/closed";
        if (FILE* f = std::fopen(entered.c_str(), "w")) std::fclose(f);
        struct stat st {};
        for (int i = 0; i < 2000 && stat(closed.c_str(), &st) == 0; ++i) {
            struct timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    Json::Value lun;
    lun["device"] = "gated";
    lun["uuid"] = "u-1";
    lun["type"] = "Block LUN";
    lun["ReadBytes"] = "7";
    luns.append(lun);
    return 1;
}

}  // namespace TARNiSCSITOP
