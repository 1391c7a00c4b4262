// SPDX-License-Identifier: Apache-2.0
/*
 * Public interface of the tarniscsitop plug-in: per-LUN I/O statistics of
 * the SCSI target core, as a JSON report or as an array of fixed records.
 *
 * The record types are plain C structs so that C hosts can include this
 * header (C11 or later) and call GetTarniscsitopInfoStructs(); everything
 * that needs C++ or JsonCpp stands under __cplusplus.
 */
#ifndef TARNISCSITOP_H
#define TARNISCSITOP_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TARNISCSITOP_API __attribute__((visibility("default")))
#else
#define TARNISCSITOP_API
#endif

#ifdef __cplusplus
#define TARNISCSITOP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TARNISCSITOP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/*
 * One LUN's I/O statistics: 56 unsigned 64-bit words in host byte order.
 * With target core version 4 this is also the exact content of the LUN's
 * statistics/scsi_lu/iostat file. Only the named words are interpreted;
 * the reserved words travel with the record untouched.
 */
/* The _tag_ names are the hosts' established ABI names. */
typedef struct _tag_io_stat_report_t { /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
    uint64_t QueueQUE;                 /* word 0 */
    uint64_t QueueEXE;                 /* word 1 */
    uint64_t QueueWBK;                 /* word 2 */
    uint64_t ReadCmdCount;             /* word 3 */
    uint64_t ReadBytes;                /* word 4 */
    uint64_t Reserved5[1];             /* word 5 */
    uint64_t ReadThroughput;           /* word 6 */
    uint64_t ReadAvgCmdSize;           /* word 7 */
    uint64_t ReadAvgLatency;           /* word 8 */
    uint64_t Reserved9[2];             /* words 9-10 */
    uint64_t WriteCmdCount;            /* word 11 */
    uint64_t WriteBytes;               /* word 12 */
    uint64_t Reserved13[1];            /* word 13 */
    uint64_t WriteThroughput;          /* word 14 */
    uint64_t WriteAvgCmdSize;          /* word 15 */
    uint64_t WriteAvgLatency;          /* word 16 */
    uint64_t Reserved17[8];            /* words 17-24 */
    uint64_t TotalCmdCount;            /* word 25 */
    uint64_t TotalIOLatency;           /* word 26 */
    uint64_t Reserved27[4];            /* words 27-30 */
    uint64_t TotalThroughput;          /* word 31 */
    uint64_t TotalIOPS;                /* word 32 */
    uint64_t Reserved33[6];            /* words 33-38 */
    uint64_t RxAvgLatency;             /* word 39 */
    uint64_t Reserved40[6];            /* words 40-45 */
    uint64_t TxAvgLatency;             /* word 46 */
    uint64_t Reserved47[9];            /* words 47-55 */
} _tag_io_stat_report_t;               /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

TARNISCSITOP_STATIC_ASSERT(sizeof(_tag_io_stat_report_t) == 448, "iostat report is 448 bytes");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, QueueQUE) == 0, "QueueQUE");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, QueueEXE) == 8, "QueueEXE");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, QueueWBK) == 16, "QueueWBK");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, ReadCmdCount) == 24, "ReadCmdCount");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, ReadBytes) == 32, "ReadBytes");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, ReadThroughput) == 48, "ReadThroughput");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, ReadAvgCmdSize) == 56, "ReadAvgCmdSize");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, ReadAvgLatency) == 64, "ReadAvgLatency");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, WriteCmdCount) == 88, "WriteCmdCount");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, WriteBytes) == 96, "WriteBytes");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, WriteThroughput) == 112, "WriteThroughput");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, WriteAvgCmdSize) == 120, "WriteAvgCmdSize");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, WriteAvgLatency) == 128, "WriteAvgLatency");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, TotalCmdCount) == 200, "TotalCmdCount");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, TotalIOLatency) == 208, "TotalIOLatency");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, TotalThroughput) == 248, "TotalThroughput");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, TotalIOPS) == 256, "TotalIOPS");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, RxAvgLatency) == 312, "RxAvgLatency");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_io_stat_report_t, TxAvgLatency) == 368, "TxAvgLatency");

/*
 * One LUN of the record array. Texts are the attribute files as read, with
 * every newline turned into a zero byte and zero bytes to the field's end.
 * Reserved bytes are always zero.
 */
typedef struct _tag_LunIostatInfo { /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
    char Uuid[42];
    char LunName[256];
    unsigned char Reserved298[6];
    uint64_t ReadThroughput;
    uint64_t WriteThroughput;
    uint64_t ReadIOPS;
    uint64_t WriteIOPS;
    uint64_t ReadAvgLatency;
    uint64_t WriteAvgLatency;
    uint64_t TxAvgLatency;
    uint64_t RxAvgLatency;
    uint64_t ReadAvgCmdSize;
    uint64_t WriteAvgCmdSize;
    uint64_t QueueQUE;
    int32_t LunType; /* 15 advanced, 3 file and multi-file, 1 block */
    unsigned char Reserved396[4];
} _tag_LunIostatInfo; /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

TARNISCSITOP_STATIC_ASSERT(sizeof(_tag_LunIostatInfo) == 400, "LUN record is 400 bytes");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, Uuid) == 0, "Uuid");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, LunName) == 42, "LunName");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, Reserved298) == 298, "Reserved298");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, ReadThroughput) == 304, "ReadThroughput");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, WriteThroughput) == 312, "WriteThroughput");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, ReadIOPS) == 320, "ReadIOPS");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, WriteIOPS) == 328, "WriteIOPS");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, ReadAvgLatency) == 336, "ReadAvgLatency");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, WriteAvgLatency) == 344, "WriteAvgLatency");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, TxAvgLatency) == 352, "TxAvgLatency");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, RxAvgLatency) == 360, "RxAvgLatency");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, ReadAvgCmdSize) == 368, "ReadAvgCmdSize");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, WriteAvgCmdSize) == 376, "WriteAvgCmdSize");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, QueueQUE) == 384, "QueueQUE");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, LunType) == 392, "LunType");
TARNISCSITOP_STATIC_ASSERT(offsetof(_tag_LunIostatInfo, Reserved396) == 396, "Reserved396");

#ifdef __cplusplus
#include <json/value.h>

/* Reads one small text file; every newline read becomes a zero byte, no
 * terminator is added. 1 on success, 0 on failure (logged). */
TARNISCSITOP_API int ReadInfo(const char* path, char* buf, int size);

/* Adds the members found in lunDir's info_log to target (null or object). */
TARNISCSITOP_API int LunInfoParser(const char* lunDir, Json::Value& target);

/* Fills report for one LUN directory from the source that the target core's
 * version selects. 1 on success, 0 on failure (logged). */
TARNISCSITOP_API int GetLunIostatInfo(const char* lunDir, _tag_io_stat_report_t* report);

namespace TARNiSCSITOP {
/* Appends one JSON object per monitored LUN to luns (null or array). */
TARNISCSITOP_API int GetTarniscsitopInfo(Json::Value& luns);
}  // namespace TARNiSCSITOP

extern "C" {
#endif

/* One malloc'ed block of *count records, the caller's to free(); on failure
 * *count is -1 and the result is null. */
TARNISCSITOP_API _tag_LunIostatInfo* GetTarniscsitopInfoStructs(int* count);

#ifdef __cplusplus
}
#endif

#endif /* TARNISCSITOP_H */
