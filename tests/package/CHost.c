// SPDX-License-Identifier: Apache-2.0
/* A C host: the public header must compile as strict C11 and the record
 * entry point must be callable under its plain name. */
#include <stdlib.h>

#include "HostChecks.h"
#include "tarniscsitop.h"

int main(void) {
    int count = -2;
    _tag_LunIostatInfo* recs = GetTarniscsitopInfoStructs(&count);
    HostCheckRecords(recs, count);
    free(recs);
    if (host_failures != 0) return 1;
    puts("C host ok");
    return 0;
}
