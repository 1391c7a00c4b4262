// SPDX-License-Identifier: Apache-2.0
// The named words of the statistics record as the text log sets them,
// collected straight from the grammar's stores.
#ifndef TARNISCSITOP_SRC_STATS_IOSTATFIELDS_H
#define TARNISCSITOP_SRC_STATS_IOSTATFIELDS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/Layout.h"
#include "stats/InfoLogGrammar.h"
#include "tarniscsitop.h"

namespace tarn {

// A member's text as a counter: the leading run of decimal digits, saturating
// at 2^64-1; 0 when the text does not begin with a digit. The log's values
// may carry units or fractions; none of them may stop a scan.
std::uint64_t LeadingDecimal(std::string_view text);

// Keeps the last value stored under each counter's member; the record is
// only written by Apply(), so a failed parse leaves it as it was.
class IostatFieldSink final : public infolog::Sink {
public:
    void Store(std::string_view member, std::string_view value) override;
    // Sets every counter's word, 0 for a member never stored; no other word.
    void Apply(_tag_io_stat_report_t* report) const;

private:
    std::uint64_t values_[layout::kCounterCount] = {};
};

}  // namespace tarn

#endif
