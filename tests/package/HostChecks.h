// SPDX-License-Identifier: Apache-2.0
/*
 * What a host sees of the tree that PackageTest.sh builds: one monitored LUN
 * "disk1" under iblock_0 (statistics from the binary report, target core
 * version 4) and one skipped LUN under fileio_0. Plain C so that the C host
 * shares the record checks.
 */
#ifndef TARN_PACKAGE_HOST_CHECKS_H
#define TARN_PACKAGE_HOST_CHECKS_H

#include <stdio.h>
#include <string.h>

#include "tarniscsitop.h"

static int host_failures = 0;

static void HostExpectU64(const char* what, uint64_t got, uint64_t want) {
    if (got != want) {
        fprintf(stderr, "%s: got %llu, want %llu\n", what, (unsigned long long)got, (unsigned long long)want);
        ++host_failures;
    }
}

static void HostExpectText(const char* what, const char* got, const char* want) {
    if (strcmp(got, want) != 0) {
        fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", what, got, want);
        ++host_failures;
    }
}

/* Values a host can only get right if it agrees with the library on the
 * record layout: derived values, and Tx/Rx in the record's own order. */
static void HostCheckRecords(const _tag_LunIostatInfo* recs, int count) {
    HostExpectU64("record count", (uint64_t)(int64_t)count, 1);
    if (recs == NULL || count != 1) {
        ++host_failures;
        return;
    }
    HostExpectText("LunName", recs[0].LunName, "disk1");
    HostExpectText("Uuid", recs[0].Uuid, "6001405a5e1f0b2c");
    HostExpectU64("LunType", (uint64_t)recs[0].LunType, 1);
    HostExpectU64("ReadThroughput", recs[0].ReadThroughput, 200);
    HostExpectU64("WriteThroughput", recs[0].WriteThroughput, 600);
    HostExpectU64("ReadIOPS", recs[0].ReadIOPS, 2);
    HostExpectU64("WriteIOPS", recs[0].WriteIOPS, 6);
    HostExpectU64("ReadAvgLatency", recs[0].ReadAvgLatency, 21);
    HostExpectU64("WriteAvgLatency", recs[0].WriteAvgLatency, 22);
    HostExpectU64("TxAvgLatency", recs[0].TxAvgLatency, 23);
    HostExpectU64("RxAvgLatency", recs[0].RxAvgLatency, 24);
    HostExpectU64("QueueQUE", recs[0].QueueQUE, 7);
}

#ifdef __cplusplus
#include <json/value.h>

static void HostCheckJson(int result, const Json::Value& luns) {
    HostExpectU64("JSON result", static_cast<uint64_t>(result), 1);
    if (!luns.isArray() || luns.size() != 1) {
        fprintf(stderr, "JSON report: want an array of one entry, got %s\n", luns.toStyledString().c_str());
        ++host_failures;
        return;
    }
    const Json::Value& lun = luns[0];
    const char* const want[][2] = {
        {"device", "disk1"}, {"uuid", "6001405a5e1f0b2c"}, {"type", "Block LUN"},  {"ReadBytes", "100"},
        {"TotalIOPS", "10"}, {"TxAvgLatency", "23"},       {"RxAvgLatency", "24"}, {"Path", ""},
    };
    for (const auto& row : want) {
        const Json::Value& member = lun[row[0]];
        HostExpectText(row[0], member.isString() ? member.asCString() : "(not a string)", row[1]);
    }
}
#endif

#endif
