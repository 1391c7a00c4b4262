// The LUN record array: the same LUNs as the JSON report, as one malloc'ed
// block of fixed records with throughput and IOPS split into read and write.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Backstores.h"
#include "LunScan.h"
#include "common/Log.h"
#include "tarniscsitop.h"

namespace {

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

class RecordLuns {
public:
    RecordLuns(std::int32_t typeCode, std::vector<_tag_LunIostatInfo>& records)
        : typeCode_(typeCode), records_(records) {}

    // Zero bytes end the texts and fill the reserved ranges. The report is
    // not cleared: only its named words are read, and every successful
    // read sets them.
    tarn::LunTargets Begin() {
        std::memset(&record_, 0, sizeof record_);
        return {&report_, record_.LunName, sizeof record_.LunName, record_.Uuid, sizeof record_.Uuid};
    }

    void Add() {
        FillFromReport(report_, record_);
        record_.LunType = typeCode_;
        records_.push_back(record_);
    }

private:
    std::int32_t typeCode_;
    std::vector<_tag_LunIostatInfo>& records_;
    _tag_io_stat_report_t report_{};
    _tag_LunIostatInfo record_;
};

}  // namespace

extern "C" _tag_LunIostatInfo* GetTarniscsitopInfoStructs(int* count) {
    std::vector<_tag_LunIostatInfo> records;
    tarn::TextBuffer text;
    for (const tarn::Backstore& backstore : tarn::kBackstores) {
        RecordLuns report(backstore.typeCode, records);
        if (tarn::ScanBackstore(tarn::kRecordReportModule, backstore.dir, report, text) == 0) {
            TARN_LOG(tarn::kRecordReportModule, "%s", backstore.failMessage);
            *count = -1;
            return nullptr;
        }
    }
    const std::size_t n = records.size();
    void* block = std::malloc(n * sizeof(_tag_LunIostatInfo));
    if (block == nullptr && n > 0) {
        TARN_LOG(tarn::kRecordReportModule, "Allocate LUN info records fail.");
        *count = -1;
        return nullptr;
    }
    if (n > 0) std::memcpy(block, records.data(), n * sizeof(_tag_LunIostatInfo));
    *count = static_cast<int>(n);
    return static_cast<_tag_LunIostatInfo*>(block);
}
