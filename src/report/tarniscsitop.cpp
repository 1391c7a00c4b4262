// SPDX-License-Identifier: Apache-2.0
// The JSON LUN report: one object of string members per monitored LUN,
// appended to the host's array.
#include <json/value.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "LunScan.h"
#include "internal/Layout.h"
#include "tarniscsitop.h"

namespace {

using tarn::layout::kCounterCount;
using tarn::layout::kCounters;

// Counters travel as decimal text: as JSON numbers they would lose digits
// above 2^53 in many readers.
Json::Value Decimal(std::uint64_t value) {
    char digits[20];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    return Json::Value(digits, end.ptr);
}

class JsonLuns {
public:
    JsonLuns(const char* typeName, Json::Value& luns) : luns_(luns) {
        // Every entry has the same members: copying them from a prototype
        // is cheaper than looking each one up and inserting it. Names and
        // the fixed values are the library's constants, so that the copies
        // share them instead of allocating their own.
        prototype_[Json::StaticString("Path")] = Json::Value(Json::StaticString(""));
        for (const tarn::layout::Counter& counter : kCounters) prototype_[Json::StaticString(counter.member.data())];
        prototype_[Json::StaticString("device")];
        prototype_[Json::StaticString("uuid")];
        prototype_[Json::StaticString("type")] = Json::Value(Json::StaticString(typeName));
        // A copy lists its members in the prototype's order: what each
        // position receives is worked out once.
        std::size_t i = 0;
        for (auto it = prototype_.begin(); it != prototype_.end(); ++it, ++i) {
            const std::string name = it.name();
            fills_[i] = kKeep;
            if (name == "device") fills_[i] = kName;
            if (name == "uuid") fills_[i] = kUuid;
            for (std::size_t c = 0; c < kCounterCount; ++c)
                if (kCounters[c].member == name) fills_[i] = static_cast<int>(c);
        }
    }

    tarn::LunTargets Begin(const char*) {
        std::memset(&report_, 0, sizeof report_);
        std::memset(name_, 0, sizeof name_);
        std::memset(uuid_, 0, sizeof uuid_);
        return {&report_, name_, sizeof name_, uuid_, sizeof uuid_};
    }

    // Built apart and moved in whole, so that a LUN failing halfway leaves
    // nothing in the host's array.
    void Add() {
        Json::Value entry(prototype_);
        std::size_t i = 0;
        // swapPayload: a member's text goes in, and the null it held out,
        // without also trading the (empty) comments of the two.
        for (Json::Value& member : entry) {
            const int fill = fills_[i++];
            if (fill >= 0) {
                Json::Value text = Decimal(tarn::layout::WordOf(report_, kCounters[fill]));
                member.swapPayload(text);
            } else if (fill == kName) {
                Json::Value text(name_);
                member.swapPayload(text);
            } else if (fill == kUuid) {
                Json::Value text(uuid_);
                member.swapPayload(text);
            }
        }
        luns_.append(std::move(entry));
    }

    // The first LUN that fails ends the report.
    bool Failed(const tarn::LunFailure&) { return false; }

private:
    // What a member receives: a counter's index, or one of these.
    static constexpr int kKeep = -1;
    static constexpr int kName = -2;
    static constexpr int kUuid = -3;
    static constexpr std::size_t kMembers = kCounterCount + 4;

    Json::Value& luns_;
    Json::Value prototype_{Json::objectValue};
    int fills_[kMembers] = {};
    _tag_io_stat_report_t report_{};
    char name_[512] = {};
    char uuid_[512] = {};
};

}  // namespace

namespace TARNiSCSITOP {

int GetTarniscsitopInfo(Json::Value& luns) {
    tarn::TextBuffer text;
    for (const tarn::layout::Backstore& backstore : tarn::layout::kBackstores) {
        JsonLuns report(backstore.typeName, luns);
        if (tarn::ScanBackstore(tarn::HostPlace(), tarn::kJsonReportModule, backstore, report, text) == 0) return 0;
    }
    return 1;
}

}  // namespace TARNiSCSITOP
