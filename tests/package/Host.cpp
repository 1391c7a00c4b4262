// SPDX-License-Identifier: Apache-2.0
// A monitoring host linked against the installed library, built once with
// pkg-config flags and once through find_package(tarniscsitop).
#include <cstdio>
#include <cstdlib>

#include <json/value.h>

#include "HostChecks.h"
#include "tarniscsitop.h"

int main() {
    Json::Value luns;
    int result = TARNiSCSITOP::GetTarniscsitopInfo(luns);
    HostCheckJson(result, luns);

    int count = -2;
    _tag_LunIostatInfo* recs = GetTarniscsitopInfoStructs(&count);
    HostCheckRecords(recs, count);
    std::free(recs);

    if (host_failures != 0) return 1;
    std::puts("host ok");
    return 0;
}
