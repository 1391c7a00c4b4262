// SPDX-License-Identifier: Apache-2.0
// The LUN record array: the same LUNs as the JSON report, as one malloc'ed
// block of fixed records with throughput and IOPS split into read and write,
// built from the tree of any place.
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "LunScan.h"
#include "RecordReport.h"
#include "Share.h"
#include "common/Log.h"
#include "internal/Layout.h"
#include "tarniscsitop.h"

namespace {

void FillFromReport(const _tag_io_stat_report_t& report, _tag_LunIostatInfo& record) {
    using tarn::Share;
    const tarn::Wide bytes = tarn::WideSum(report.ReadBytes, report.WriteBytes);
    const tarn::Wide commands{0, report.TotalCmdCount};
    record.ReadThroughput = Share(report.ReadBytes, report.TotalThroughput, bytes);
    record.WriteThroughput = Share(report.WriteBytes, report.TotalThroughput, bytes);
    record.ReadIOPS = Share(report.ReadCmdCount, report.TotalIOPS, commands);
    record.WriteIOPS = Share(report.WriteCmdCount, report.TotalIOPS, commands);
    record.ReadAvgLatency = report.ReadAvgLatency;
    record.WriteAvgLatency = report.WriteAvgLatency;
    record.TxAvgLatency = report.TxAvgLatency;
    record.RxAvgLatency = report.RxAvgLatency;
    record.ReadAvgCmdSize = report.ReadAvgCmdSize;
    record.WriteAvgCmdSize = report.WriteAvgCmdSize;
    record.QueueQUE = report.QueueQUE;
}

// The records of a call, in chunks of a fixed size: growing them never
// copies a record, and a chunk stays below the size for which malloc maps
// fresh pages, so a call reuses the heap of the one before instead of
// faulting its pages in again.
class RecordList {
public:
    _tag_LunIostatInfo& Add() {
        if (size_ % kChunk == 0)
            chunks_.push_back(std::unique_ptr<Chunk>(new Chunk));  // each record is cleared as it is added
        _tag_LunIostatInfo& record = (*chunks_.back())[size_ % kChunk];
        ++size_;
        return record;
    }
    _tag_LunIostatInfo& Last() { return (*chunks_.back())[(size_ - 1) % kChunk]; }
    std::size_t size() const { return size_; }
    void CopyTo(_tag_LunIostatInfo* block) const {
        std::size_t left = size_;
        for (const std::unique_ptr<Chunk>& chunk : chunks_) {
            const std::size_t n = left < kChunk ? left : kChunk;
            std::memcpy(block, chunk->data(), n * sizeof *block);
            block += n;
            left -= n;
        }
    }

private:
    static constexpr std::size_t kChunk = 64;
    using Chunk = std::array<_tag_LunIostatInfo, kChunk>;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
};

class RecordLuns {
public:
    RecordLuns(std::int32_t typeCode, RecordList& records) : typeCode_(typeCode), records_(records) {}

    // The record is made in its place in the list, zero-filled: zero bytes
    // end the texts and fill the reserved ranges. A LUN that fails leaves
    // it there, but then the whole list is dropped. The report is not
    // cleared: only its named words are read, and every successful read
    // sets them.
    tarn::LunTargets Begin(const char*) {
        _tag_LunIostatInfo& record = records_.Add();
        std::memset(&record, 0, sizeof record);
        return {&report_, record.LunName, sizeof record.LunName, record.Uuid, sizeof record.Uuid};
    }

    void Add() {
        _tag_LunIostatInfo& record = records_.Last();
        FillFromReport(report_, record);
        record.LunType = typeCode_;
    }

    // The first LUN that fails ends the report.
    bool Failed(const tarn::LunFailure&) { return false; }

private:
    std::int32_t typeCode_;
    RecordList& records_;
    _tag_io_stat_report_t report_{};
};

}  // namespace

namespace tarn {

_tag_LunIostatInfo* RecordReport(const ReadPlace& place, int* count) {
    RecordList records;
    tarn::TextBuffer text;
    for (const tarn::layout::Backstore& backstore : tarn::layout::kBackstores) {
        RecordLuns report(backstore.typeCode, records);
        if (tarn::ScanBackstore(place, tarn::kRecordReportModule, backstore, report, text) == 0) {
            TARN_LOG_AT(place, tarn::kRecordReportModule, "%s", backstore.failMessage);
            *count = -1;
            return nullptr;
        }
    }
    const std::size_t n = records.size();
    void* block = std::malloc(n * sizeof(_tag_LunIostatInfo));
    if (block == nullptr && n > 0) {
        TARN_LOG_AT(place, tarn::kRecordReportModule, "Allocate LUN info records fail.");
        *count = -1;
        return nullptr;
    }
    if (n > 0) records.CopyTo(static_cast<_tag_LunIostatInfo*>(block));
    *count = static_cast<int>(n);
    return static_cast<_tag_LunIostatInfo*>(block);
}

}  // namespace tarn
