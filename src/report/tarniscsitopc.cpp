// The LUN record array: the same LUNs as the JSON report, as one malloc'ed
// block of fixed records with throughput and IOPS split into read and write.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Backstores.h"
#include "LunWalk.h"
#include "common/Log.h"
#include "tarniscsitop.h"

namespace {

void LogOpenFailed(const char* backstoreDir) { TARN_LOG("Open LUN info dir: \"%s\" fail.", backstoreDir); }
void LogSkipReadFailed() { TARN_LOG("Read lun skip resource monitor or not fail."); }
void LogCloseFailed(const char* backstoreDir) {
    TARN_LOG("Close LUN info dir: \"%s\" fail, err=%m.", backstoreDir);
}
constexpr tarn::WalkLog kWalkLog{LogOpenFailed, LogSkipReadFailed, LogCloseFailed};

// floor(part * total / divisor) without wrapping: byte counters of a busy
// LUN times a throughput overflow 64 bits long before the quotient does.
// Only inconsistent counters can push the quotient past 64 bits.
std::uint64_t Share(std::uint64_t part, std::uint64_t total, unsigned __int128 divisor) {
    if (divisor == 0) return 0;
    const unsigned __int128 quotient = static_cast<unsigned __int128>(part) * total / divisor;
    return quotient > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(quotient);
}

void FillFromReport(const _tag_io_stat_report_t& report, _tag_LunIostatInfo& record) {
    const unsigned __int128 bytes = static_cast<unsigned __int128>(report.ReadBytes) + report.WriteBytes;
    record.ReadThroughput = Share(report.ReadBytes, report.TotalThroughput, bytes);
    record.WriteThroughput = Share(report.WriteBytes, report.TotalThroughput, bytes);
    record.ReadIOPS = Share(report.ReadCmdCount, report.TotalIOPS, report.TotalCmdCount);
    record.WriteIOPS = Share(report.WriteCmdCount, report.TotalIOPS, report.TotalCmdCount);
    record.ReadAvgLatency = report.ReadAvgLatency;
    record.WriteAvgLatency = report.WriteAvgLatency;
    record.TxAvgLatency = report.TxAvgLatency;
    record.RxAvgLatency = report.RxAvgLatency;
    record.ReadAvgCmdSize = report.ReadAvgCmdSize;
    record.WriteAvgCmdSize = report.WriteAvgCmdSize;
    record.QueueQUE = report.QueueQUE;
}

int GetBackstoreLunStructs(const char* backstoreDir, std::int32_t typeCode,
                           std::vector<_tag_LunIostatInfo>& records) {
    _tag_io_stat_report_t report{};
    _tag_LunIostatInfo record;
    std::string file;

    auto failed = [](const std::string& lunDir) {
        TARN_LOG("Get LUN \"%s\" info fail.", lunDir.c_str());
        return false;
    };
    return tarn::WalkLunDirs(backstoreDir, kWalkLog, [&](const std::string& lunDir) {
        // Zero bytes end the texts and fill the reserved ranges.
        std::memset(&record, 0, sizeof record);
        if (GetLunIostatInfo(lunDir.c_str(), &report) == 0) {
            TARN_LOG("Get LUN info of \"%s\" fail, err=%m.", lunDir.c_str());
            return failed(lunDir);
        }
        FillFromReport(report, record);

        file.assign(lunDir).append("/attrib/lun_name");
        if (ReadInfo(file.c_str(), record.LunName, sizeof record.LunName) == 0) {
            TARN_LOG("Read lun name fail.");
            return failed(lunDir);
        }
        file.assign(lunDir).append("/attrib/uuid");
        if (ReadInfo(file.c_str(), record.Uuid, sizeof record.Uuid) == 0) {
            TARN_LOG("Read lun uuid fail.");
            return failed(lunDir);
        }
        record.LunType = typeCode;
        records.push_back(record);
        return true;
    });
}

}  // namespace

extern "C" _tag_LunIostatInfo* GetTarniscsitopInfoStructs(int* count) {
    std::vector<_tag_LunIostatInfo> records;
    for (const tarn::Backstore& backstore : tarn::kBackstores) {
        if (GetBackstoreLunStructs(backstore.dir, backstore.typeCode, records) == 0) {
            TARN_LOG("%s", backstore.failMessage);
            *count = -1;
            return nullptr;
        }
    }
    const std::size_t n = records.size();
    void* block = std::malloc(n * sizeof(_tag_LunIostatInfo));
    if (block == nullptr && n > 0) {
        TARN_LOG("Allocate LUN info records fail.");
        *count = -1;
        return nullptr;
    }
    if (n > 0) std::memcpy(block, records.data(), n * sizeof(_tag_LunIostatInfo));
    *count = static_cast<int>(n);
    return static_cast<_tag_LunIostatInfo*>(block);
}
