// The 19 named words of the statistics record as the text log sets them,
// collected straight from the grammar's stores.
#ifndef TARNISCSITOP_SRC_STATS_IOSTATFIELDS_H
#define TARNISCSITOP_SRC_STATS_IOSTATFIELDS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stats/InfoLogGrammar.h"
#include "tarniscsitop.h"

namespace tarn {

struct IostatField {
    const char* member;  // the log's key, also the report's member name
    std::uint64_t _tag_io_stat_report_t::*word;
};

constexpr std::size_t kIostatFieldCount = 19;
// In the order in which the fields are set.
extern const IostatField kIostatFields[kIostatFieldCount];

// A member's text as a counter: the leading run of decimal digits, saturating
// at 2^64-1; 0 when the text does not begin with a digit. The log's values
// may carry units or fractions; none of them may stop a scan.
std::uint64_t LeadingDecimal(std::string_view text);

// Keeps the last value stored under each field's member; the record is only
// written by Apply(), so a failed parse leaves it as it was.
class IostatFieldSink final : public infolog::Sink {
public:
    void Store(std::string_view member, std::string_view value) override;
    // Sets all 19 fields, 0 for a member never stored; no other word.
    void Apply(_tag_io_stat_report_t* report) const;

private:
    std::uint64_t values_[kIostatFieldCount] = {};
};

}  // namespace tarn

#endif
