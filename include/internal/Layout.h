// SPDX-License-Identifier: Apache-2.0
// The layout of the target core's configuration tree as this project reads
// it, in one place: the backstores with what the reports call their LUNs,
// the files below a LUN directory, and the 19 named counters with what
// each tool calls them. The library and the tools include this header;
// it holds constants only and adds no symbol to the library's interface.
//
// Adding a backstore is one row of kBackstores; adding a counter is one
// row of kCounters, whose word may be one the record's header leaves
// unnamed.
#ifndef TARNISCSITOP_INTERNAL_LAYOUT_H
#define TARNISCSITOP_INTERNAL_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tarniscsitop.h"

namespace tarn::layout {

// configfs, where the target core keeps its tree; no target directory
// there means no target core at all.
inline constexpr char kConfigDir[] = "/config";
inline constexpr char kTargetDir[] = "/config/target";
// The backstore directories lie below this one, the version file beside it.
inline constexpr char kCoreDir[] = "/config/target/core";
inline constexpr char kVersionFile[] = "/config/target/version";

struct Backstore {
    const char* folder;       // below kCoreDir
    const char* dir;          // kCoreDir + "/" + folder
    const char* typeName;     // "type" of a JSON entry
    std::int32_t typeCode;    // LunType of a record
    const char* kind;         // the tools' short word for the type
    const char* failMessage;  // logged by the record entry point when the scan fails
};

// In the order the host expects them reported. File and multi-file LUNs
// look alike to the host: same name, same code.
inline constexpr Backstore kBackstores[] = {
    {"epio_0", "/config/target/core/epio_0", "Advanced LUN", 15, "advanced", "Get advanced LUN info failed."},
    {"fileio_0", "/config/target/core/fileio_0", "File LUN", 3, "file", "Get file LUN info failed."},
    {"multifile_0", "/config/target/core/multifile_0", "File LUN", 3, "file", "Get multi file LUN info failed."},
    {"iblock_0", "/config/target/core/iblock_0", "Block LUN", 1, "block", "Get block LUN info failed."},
};
inline constexpr std::size_t kBackstoreCount = sizeof kBackstores / sizeof *kBackstores;

// dir is folder below kCoreDir, spelled out so that the reports need not
// build it on every call.
constexpr bool DirIsBelowCore(const Backstore& b) {
    std::size_t i = 0;
    for (; kCoreDir[i] != '\0'; ++i)
        if (b.dir[i] != kCoreDir[i]) return false;
    if (b.dir[i++] != '/') return false;
    for (std::size_t j = 0; b.folder[j] != '\0'; ++i, ++j)
        if (b.dir[i] != b.folder[j]) return false;
    return b.dir[i] == '\0';
}
constexpr bool AllDirsBelowCore() {
    for (const Backstore& b : kBackstores)
        if (!DirIsBelowCore(b)) return false;
    return true;
}
static_assert(AllDirsBelowCore(), "a backstore's dir is kCoreDir/folder");

// No backstore directory nor LUN file name is longer than this, so that
// the reports build their paths in fixed buffers.
inline constexpr std::size_t kLongestName = 63;
constexpr std::size_t Length(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}
constexpr bool AllDirsShort() {
    for (const Backstore& b : kBackstores)
        if (Length(b.dir) > kLongestName) return false;
    return true;
}
static_assert(AllDirsShort(), "a backstore directory longer than kLongestName");

// A LUN directory is a subdirectory of a backstore whose name begins so.
inline constexpr char kLunPrefix[] = "LUN_";

// The files below a LUN directory, relative to it.
// Each is a C string as well: data() ends in a zero byte.
inline constexpr std::string_view kSkipFlagFile = "attrib/is_skip_resource_monitor";
inline constexpr std::string_view kNameFile = "attrib/lun_name";
inline constexpr std::string_view kUuidFile = "attrib/uuid";
inline constexpr std::string_view kIostatFile = "statistics/scsi_lu/iostat";  // target core 4
inline constexpr std::string_view kInfoLogFile = "info_log";                  // every other version
inline constexpr std::string_view kLunFiles[] = {kSkipFlagFile, kNameFile, kUuidFile, kIostatFile, kInfoLogFile};
constexpr bool AllFilesShort() {
    for (std::string_view f : kLunFiles)
        if (f.size() > kLongestName) return false;
    return true;
}
static_assert(AllFilesShort(), "a LUN file name longer than kLongestName");

// How a counter's value is to be read.
enum class Unit {
    Count,    // commands, bytes, operations: as it stands
    Latency,  // latencies, in the target core's latency unit
};

struct Counter {
    std::string_view member;  // the text log's key and the JSON member
    std::size_t word;         // its word in the record: the byte offset / 8
    const char* metric;       // the exporter's family
    const char* metricType;   // "counter" or "gauge"
    Unit unit;
    const char* help;
};

// The word of a counter by the record's field name.
#define TARN_WORD(field) (offsetof(_tag_io_stat_report_t, field) / sizeof(std::uint64_t))

// In the order the exporter writes its families.
inline constexpr Counter kCounters[] = {
    {"ReadBytes", TARN_WORD(ReadBytes), "tarniscsitop_lun_read_bytes_total", "counter", Unit::Count,
     "Bytes read from the LUN."},
    {"WriteBytes", TARN_WORD(WriteBytes), "tarniscsitop_lun_written_bytes_total", "counter", Unit::Count,
     "Bytes written to the LUN."},
    {"ReadCmdCount", TARN_WORD(ReadCmdCount), "tarniscsitop_lun_read_commands_total", "counter", Unit::Count,
     "Read commands completed."},
    {"WriteCmdCount", TARN_WORD(WriteCmdCount), "tarniscsitop_lun_write_commands_total", "counter", Unit::Count,
     "Write commands completed."},
    {"TotalCmdCount", TARN_WORD(TotalCmdCount), "tarniscsitop_lun_commands_total", "counter", Unit::Count,
     "Commands of all kinds."},
    {"ReadThroughput", TARN_WORD(ReadThroughput), "tarniscsitop_lun_read_throughput_bytes_per_second", "gauge",
     Unit::Count, "Read throughput as the target core computes it."},
    {"WriteThroughput", TARN_WORD(WriteThroughput), "tarniscsitop_lun_write_throughput_bytes_per_second", "gauge",
     Unit::Count, "Write throughput as the target core computes it."},
    {"TotalThroughput", TARN_WORD(TotalThroughput), "tarniscsitop_lun_throughput_bytes_per_second", "gauge",
     Unit::Count, "Throughput over all commands as the target core computes it."},
    {"TotalIOPS", TARN_WORD(TotalIOPS), "tarniscsitop_lun_io_operations_per_second", "gauge", Unit::Count,
     "I/O operations per second as the target core computes them."},
    {"TotalIOLatency", TARN_WORD(TotalIOLatency), "tarniscsitop_lun_io_latency_seconds", "gauge", Unit::Latency,
     "I/O latency over all commands."},
    {"ReadAvgLatency", TARN_WORD(ReadAvgLatency), "tarniscsitop_lun_read_latency_seconds", "gauge", Unit::Latency,
     "Average latency of a read command."},
    {"WriteAvgLatency", TARN_WORD(WriteAvgLatency), "tarniscsitop_lun_write_latency_seconds", "gauge", Unit::Latency,
     "Average latency of a write command."},
    {"RxAvgLatency", TARN_WORD(RxAvgLatency), "tarniscsitop_lun_receive_latency_seconds", "gauge", Unit::Latency,
     "Average receive latency."},
    {"TxAvgLatency", TARN_WORD(TxAvgLatency), "tarniscsitop_lun_transmit_latency_seconds", "gauge", Unit::Latency,
     "Average transmit latency."},
    {"ReadAvgCmdSize", TARN_WORD(ReadAvgCmdSize), "tarniscsitop_lun_read_command_size_bytes", "gauge", Unit::Count,
     "Average size of a read command."},
    {"WriteAvgCmdSize", TARN_WORD(WriteAvgCmdSize), "tarniscsitop_lun_write_command_size_bytes", "gauge", Unit::Count,
     "Average size of a write command."},
    {"QueueQUE", TARN_WORD(QueueQUE), "tarniscsitop_lun_queued_commands", "gauge", Unit::Count, "Commands queued."},
    {"QueueEXE", TARN_WORD(QueueEXE), "tarniscsitop_lun_executing_commands", "gauge", Unit::Count,
     "Commands executing."},
    {"QueueWBK", TARN_WORD(QueueWBK), "tarniscsitop_lun_writeback_commands", "gauge", Unit::Count,
     "Commands in write-back."},
};
inline constexpr std::size_t kCounterCount = sizeof kCounters / sizeof *kCounters;
#undef TARN_WORD

constexpr bool AllWordsInTheRecord() {
    for (const Counter& c : kCounters)
        if (c.word >= sizeof(_tag_io_stat_report_t) / sizeof(std::uint64_t)) return false;
    return true;
}
static_assert(AllWordsInTheRecord(), "a counter's word lies outside the record");

// A counter's value in a record, and setting it.
inline std::uint64_t WordOf(const _tag_io_stat_report_t& report, const Counter& counter) {
    std::uint64_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&report) + counter.word * sizeof value, sizeof value);
    return value;
}
inline void SetWord(_tag_io_stat_report_t& report, const Counter& counter, std::uint64_t value) {
    std::memcpy(reinterpret_cast<unsigned char*>(&report) + counter.word * sizeof value, &value, sizeof value);
}

}  // namespace tarn::layout

#endif
