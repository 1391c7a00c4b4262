// SPDX-License-Identifier: Apache-2.0
// The report's fields as the text log sets them: counter conversion, which
// member sets which word, and equality with converting the parsed members.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "LogGenerator.h"
#include "ScanReference.h"
#include "NamedWords.h"
#include "stats/InfoLogGrammar.h"
#include "stats/IostatFields.h"

namespace {

// 18446744073709551615. Longer numbers must stop here instead of wrapping round to a small value.
constexpr std::uint64_t kMax = UINT64_MAX;

// Conversion starts at the first character and ends at the first non-digit, so "7/2/1" gives 7 and
// "12.5" gives 12. A sign or a leading blank is already a non-digit and gives 0. The rows around
// 18446744073709551615 check the last value below the limit, the limit itself and the first value
// past it.
TEST(LeadingDecimal, TakesTheLeadingDigitsAndSaturates) {
    const struct {
        const char* text;
        std::uint64_t want;
    } rows[] = {
        {"0", 0},
        {"123456", 123456},
        {"007", 7},
        {"12.5", 12},
        {"7KB", 7},
        {"7/2/1", 7},
        {"-5", 0},
        {"+5", 0},
        {" 5", 0},
        {"abc", 0},
        {"", 0},
        {"18446744073709551614", kMax - 1},
        {"18446744073709551615", kMax},
        {"18446744073709551616", kMax},
        {"99999999999999999999999999x", kMax},
        {"12345678", 12345678},
        {"1234567:", 1234567},
        {"12345678/", 12345678},
        {"90000000000000009", 90000000000000009ULL},
        {"1234567890123456789", 1234567890123456789ULL},
        {"9999999999999999999", 9999999999999999999ULL},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tarn::LeadingDecimal(row.text), row.want) << '"' << row.text << '"';
    }
}

// Digits one at a time, saturating: what the counters must equal.
std::uint64_t DigitByDigit(const std::string& text) {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, because the product could wrap unnoticed. With
        // value 1844674407370955161, digit 5 passes and yields exactly kMax, while digit 6 lowers
        // the quotient to 1844674407370955160 and saturates.
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

// Runs of every length up to past saturation, ended by each byte that sits
// next to the digits or that a word-wide test could confuse with one, at
// every alignment, with the digits varied so that each place counts.
TEST(LeadingDecimal, AgreesWithDigitByDigitOnEveryLengthAndStop) {
    // '/' and ':' are the neighbours of '0' and '9'. \xb0 and \xb9 are those two digits with the
    // top bit set, and \x29 and \xf9 share the low four bits of '9'.
    const char stops[] = {'\0',   '/',    ':',    ' ',    '\n',   '.',    'K',   '\x29',
                          '\x3a', '\x40', '\xb0', '\xb9', '\xf9', '\xfa', '\xff'};
    std::mt19937_64 random(7);
    // kMax has 20 digits, so lengths up to 26 go well past the point where a run of digits can
    // still fit. Length 0 puts the stop byte first and must give 0.
    for (std::size_t length = 0; length <= 26; ++length) {
        for (std::size_t offset = 0; offset < 8; ++offset) {
            for (const char stop : stops) {
                for (int round = 0; round < 4; ++round) {
                    std::string digits;
                    for (std::size_t i = 0; i < length; ++i)
                        digits.push_back(static_cast<char>('0' + (round == 0 ? 9 : random() % 10)));
                    // The nines after the stop are bait: a conversion that reads on past the stop
                    // byte returns a different number.
                    std::string buffer = std::string(offset, 'x') + digits + stop + "99999999";
                    const std::string_view withTail(buffer.data() + offset, buffer.size() - offset);
                    // This view ends right after the digits while the stop and the nines still lie
                    // behind it in memory. The view's length must end the number, as no terminator
                    // does.
                    const std::string_view bare(buffer.data() + offset, length);
                    const std::string withStop = digits + stop + "99999999";
                    EXPECT_EQ(tarn::LeadingDecimal(withTail), DigitByDigit(withStop))
                        << '"' << digits << "\" stop " << int(static_cast<unsigned char>(stop));
                    EXPECT_EQ(tarn::LeadingDecimal(bare), DigitByDigit(digits)) << '"' << digits << '"';
                }
            }
        }
    }
}

// Gives each byte of the record a known value, so a later comparison shows which bytes were left
// alone.
_tag_io_stat_report_t Filled(unsigned char byte) {
    _tag_io_stat_report_t report;
    std::memset(&report, byte, sizeof report);
    return report;
}

// Covers the path from ScanLog through Store to Apply. QueueQUE is first set to 99 by a simple
// line and then to 7 by the queue line, so the later store must win across both kinds of line.
TEST(IostatFieldSink, SetsEveryNamedFieldAndNothingElse) {
    const std::string log =
        "ReadBytes: 100\n"
        "ReadBytes : 5\n"  // a different member: the blank counts
        "readbytes: 6\n"   // and so does case
        "WriteBytes: 3\n"
        "WriteBytes: 4\n"  // the later store wins
        "QueueQUE: 99\n"
        "Queued/Executing/Writeback: 7/2/1 cmds\n"
        "ReadAvgLatency: 12.5us\n"
        "WriteAvgLatency: n/a\n";
    tarn::IostatFieldSink sink;
    std::string_view failed;
    ASSERT_TRUE(tarn::infolog::ScanLog(log.data(), log.size(), sink, &failed));

    _tag_io_stat_report_t report = Filled(0xAB);
    const _tag_io_stat_report_t before = report;
    sink.Apply(&report);

    _tag_io_stat_report_t want = before;
    // Named words that the log does not mention must become 0, not keep the fill. WriteAvgLatency
    // also ends as 0, because "n/a" has no leading digit. All other bytes stay 0xAB in the
    // expected record.
    for (const oracle::NamedWord& w : oracle::kNamedWords) oracle::Set(want, w, 0);
    want.ReadBytes = 100;
    want.WriteBytes = 4;
    want.QueueQUE = 7;
    want.QueueEXE = 2;
    want.QueueWBK = 1;
    want.ReadAvgLatency = 12;
    EXPECT_EQ(std::memcmp(&report, &want, sizeof report), 0);
}

TEST(IostatFieldSink, FieldTableNamesEachWordOnceUnderItsOwnName) {
    // Each member stored alone must land in the word of the same name.
    for (const oracle::NamedWord& w : oracle::kNamedWords) {
        tarn::IostatFieldSink sink;
        sink.Store(w.member, "42");
        _tag_io_stat_report_t report = Filled(0);
        sink.Apply(&report);
        const auto* words = reinterpret_cast<const std::uint64_t*>(&report);
        int set = 0;
        // Counting the words that hold 42 catches a store that lands in two places. The check by
        // name below catches one that lands in a single wrong place.
        for (std::size_t i = 0; i < sizeof report / 8; ++i) set += words[i] == 42 ? 1 : 0;
        EXPECT_EQ(set, 1) << w.member;
        EXPECT_EQ(oracle::Get(report, w), 42U) << w.member;
    }
}

// Compares two routes to the same numbers: the sink filled during the scan, and the sscanf members
// converted afterwards.
TEST(IostatFieldSink, EqualsConvertingTheParsedMembers) {
    std::mt19937 rng(448);
    const int runs = std::getenv("TARN_UNDER_VALGRIND") != nullptr ? 200 : 3000;
    for (int i = 0; i < runs; ++i) {
        std::string log = logs::Generated(rng);
        // Give the counters a chance to appear on simple lines.
        log += oracle::kNamedWords[static_cast<std::size_t>(i) % 19].member;
        // Walks through the named words in turn, with the run number as the value. If the
        // generated log ends without a newline, this text joins its last line, which both routes
        // must then read alike.
        log += ": " + std::to_string(i) + "\n";
        const scanref::Outcome parsed = scanref::ParseWithSscanf(log);
        tarn::IostatFieldSink sink;
        std::string_view failed;
        ASSERT_EQ(tarn::infolog::ScanLog(log.data(), log.size(), sink, &failed), parsed.ok);
        // After a failed split just the return value is compared, and the sink is not applied.
        if (!parsed.ok) continue;
        _tag_io_stat_report_t got = Filled(0x5A);
        sink.Apply(&got);
        for (const oracle::NamedWord& w : oracle::kNamedWords) {
            const auto it = parsed.members.find(w.member);
            // A member that was not parsed must read as 0 in the record, even though the record
            // was filled with 0x5A.
            const std::uint64_t want = it == parsed.members.end() ? 0 : oracle::LeadingDigits(it->second);
            ASSERT_EQ(oracle::Get(got, w), want) << w.member << " in " << testing::PrintToString(log);
        }
    }
}

}  // namespace
