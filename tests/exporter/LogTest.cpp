// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Log.h"
#include "Utf8.h"

namespace exporter {
namespace {

// 2026-12-24T06:39:42.123Z
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798094382123LL));

// A logfmt reader as log processors have it: key=value pairs split at
// spaces, a value either bare (up to the next space) or quoted, with the
// escapes of a quote, a backslash and a line feed. Empty on anything it
// cannot read.
std::vector<std::pair<std::string, std::string>> ReadLogfmt(const std::string& line) {
    std::vector<std::pair<std::string, std::string>> out;
    // The only line feed must be the last byte. With "a=b\nc=d\n" the first one found is at 3 and
    // not at 7, so a record broken over two lines reads as empty.
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) return {};
    size_t i = 0, end = line.size() - 1;
    while (i < end) {
        size_t eq = line.find('=', i);
        if (eq == std::string::npos || eq == i || eq >= end) return {};
        std::string key = line.substr(i, eq - i), value;
        // The key runs up to the next equals sign, so a word without one is swallowed into it:
        // "foo k=v" gives the key "foo k", which the space refuses.
        if (key.find_first_of(" \"") != std::string::npos) return {};
        i = eq + 1;
        if (i < end && line[i] == '"') {
            // The loop leaves i on the closing quote. Reaching the end first means the quote was
            // never closed.
            for (++i;; ++i) {
                if (i >= end) return {};
                char c = line[i];
                if (c == '"') break;
                if (c == '\\') {
                    // Taking the escaped character here keeps an escaped quote from ending the
                    // value.
                    if (++i >= end) return {};
                    char e = line[i];
                    if (e == 'n')
                        value += '\n';
                    else if (e == '"' || e == '\\')
                        value += e;
                    else
                        return {};
                } else {
                    value += c;
                }
            }
            // Past the closing quote, i stands on the separator or at the end, just as the bare
            // branch leaves it.
            ++i;
        } else {
            size_t sp = line.find(' ', i);
            // The last value has no space after it and runs up to the line feed.
            if (sp == std::string::npos || sp > end) sp = end;
            value = line.substr(i, sp - i);
            if (value.find_first_of("=\"") != std::string::npos) return {};
            i = sp;
        }
        out.emplace_back(key, value);
        if (i < end) {
            // Just one separator is stepped over. A second space would start the next key and be
            // refused there.
            if (line[i] != ' ') return {};
            ++i;
        }
    }
    return out;
}

// Steps from one sequence to the next by the length the helper returns, handing it the bytes still
// left so that a sequence cut off at the end can be told. Zero means no valid sequence starts
// here; an empty string passes.
bool IsUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0, len = 0; i < s.size(); i += len)
        if ((len = tarntools::Utf8SequenceLength(p + i, s.size() - i)) == 0) return false;
    return true;
}

TEST(LogTest, LinesCarryTimeLevelMessageAndFieldsInBothFormats) {
    // The message is quoted for its space, while the brackets and colons of the address need no
    // quotes.
    EXPECT_EQ(FormatLogLine(LogFormat::Logfmt, kWhen, Level::Warn, "listening on [::1]:0", {{"address", "[::1]:0"}}),
              "ts=2026-12-24T06:39:42.123Z level=warn msg=\"listening on [::1]:0\" address=[::1]:0\n");
    // Field values stay JSON strings even when they look like numbers, and an empty key is written
    // as an underscore.
    EXPECT_EQ(FormatLogLine(LogFormat::Json, kWhen, Level::Error, "failed", {{"luns", "3"}, {"", "x"}}),
              "{\"ts\":\"2026-12-24T06:39:42.123Z\",\"level\":\"error\",\"msg\":\"failed\","
              "\"luns\":\"3\",\"_\":\"x\"}\n");
    // In a key, the space, equals sign, quote and line feed each become one underscore, so a b="c
    // plus a line feed gives a_b__c_.
    EXPECT_EQ(FormatLogLine(LogFormat::Logfmt, kWhen, Level::Debug, "m", {{"a b=\"c\n", "v"}}),
              "ts=2026-12-24T06:39:42.123Z level=debug msg=m a_b__c_=v\n");
}

TEST(LogTest, LogfmtQuotesOnlyWhatNeedsIt) {
    // Each pair is a value and its written form. A backslash alone stays bare and single, and is
    // doubled only inside quotes. A tab turns into \x09 first, so nothing is left that needs
    // quoting, whereas a line feed is quoted and written as \n. Valid UTF-8 passes unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"a=b", "\"a=b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "back\\slash"},
        {"back\\ slash", "\"back\\\\ slash\""},
        {"two\nlines", "\"two\\nlines\""},
        {"\x1b[2J", "\\x1B[2J"},
        {"tab\there", "tab\\x09here"},
        {"a\xff", "a\\xFF"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        std::string line = FormatLogLine(LogFormat::Logfmt, kWhen, Level::Info, "m", {{"k", c.first}});
        // Only the tail of the line is compared; starting at the message pins down the key and the
        // end of the value too.
        std::string want = std::string(" msg=m k=") + c.second + "\n";
        EXPECT_EQ(line.substr(line.size() - want.size()), want) << c.first;
    }
}

// Whatever the bytes, each format gives one line that its readers parse,
// holding the bytes as the printable rule shows them.
TEST(LogTest, AnyBytesStayOneReadableLine) {
    // Picked to upset either reader: quotes and backslashes, text that already looks like an
    // escape, line ends, a surrogate encoded as UTF-8 (invalid), the separator U+2028 (valid), and
    // text posing as further fields. The NUL needs the explicit length, or the string would end at
    // it.
    std::vector<std::string> values = {"\"\\\"",
                                       "\\x41",
                                       "= = =",
                                       "\r\n\r\n",
                                       std::string("nul\0in", 6),
                                       "\xed\xa0\x80",
                                       "\xe2\x80\xa8",
                                       "k=v msg=forged level=error"};
    for (int b = 0; b < 256; ++b) values.push_back(std::string("<") + static_cast<char>(b) + ">");
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (const std::string& v : values) {
        std::string shown = tarntools::PrintableUtf8(v);

        std::string line = FormatLogLine(LogFormat::Logfmt, kWhen, Level::Info, v, {{"value", v}});
        EXPECT_TRUE(IsUtf8(line)) << line;
        auto fields = ReadLogfmt(line);
        // An unreadable line comes back empty and fails here, before the indexing below. Forged
        // pairs that escaped their quotes would raise the count above four.
        ASSERT_EQ(fields.size(), 4u) << line;
        EXPECT_EQ(fields[0].first, "ts");
        EXPECT_EQ(fields[1], (std::pair<std::string, std::string>("level", "info")));
        EXPECT_EQ(fields[2], (std::pair<std::string, std::string>("msg", shown))) << line;
        EXPECT_EQ(fields[3], (std::pair<std::string, std::string>("value", shown))) << line;

        std::string json = FormatLogLine(LogFormat::Json, kWhen, Level::Info, v, {{"value", v}});
        ASSERT_EQ(json.find('\n'), json.size() - 1) << json;
        Json::Value parsed;
        std::string err;
        // The closing line feed is left out of the range given to the parser.
        ASSERT_TRUE(reader->parse(json.data(), json.data() + json.size() - 1, &parsed, &err)) << json << err;
        // JsonCpp returns member names sorted, not in the order they were written.
        EXPECT_EQ(parsed.getMemberNames(), (std::vector<std::string>{"level", "msg", "ts", "value"}));
        EXPECT_EQ(parsed["msg"].asString(), shown) << json;
        EXPECT_EQ(parsed["value"].asString(), shown) << json;
    }
}

}  // namespace
}  // namespace exporter
