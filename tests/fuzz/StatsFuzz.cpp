// SPDX-License-Identifier: Apache-2.0
// ReadInfo and GetLunIostatInfo on files of any content and size. The
// caller's buffers are exactly as large as the call is told, so ASan sees
// any write past them; what the call must leave alone is filled with a
// pattern and checked afterwards.
#include <json/value.h>
#include <syslog.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "tarniscsitop.h"

namespace {

// The first input byte, modulo 3, selects ReadInfo, the binary record path (version 4) or the text
// log path (version 3), and the remaining bytes feed that path. The three paths share one LUN
// directory, and each writes the file it needs before its call. Every call is followed by Logs(),
// which checks and empties the capture, so line counts refer to a single call.
const std::string kLun = "/config/target/core/fileio_0/LUN_fuzz";
constexpr unsigned char kPattern = 0xA5;

// The offset locates the field in the raw bytes of the report, where FuzzTextLog reads it as a
// 64-bit word. Words of the report that have no entry in kFields are expected to stay untouched by
// a text log.
struct Field {
    const char* key;
    size_t offset;
};
#define FIELD(name) \
    { #name, offsetof(_tag_io_stat_report_t, name) }
const Field kFields[] = {FIELD(ReadBytes),      FIELD(WriteBytes),      FIELD(TotalThroughput), FIELD(ReadCmdCount),
                         FIELD(WriteCmdCount),  FIELD(TotalCmdCount),   FIELD(TotalIOPS),       FIELD(TotalIOLatency),
                         FIELD(RxAvgLatency),   FIELD(TxAvgLatency),    FIELD(ReadAvgLatency),  FIELD(WriteAvgLatency),
                         FIELD(ReadAvgCmdSize), FIELD(WriteAvgCmdSize), FIELD(QueueQUE),        FIELD(QueueEXE),
                         FIELD(QueueWBK),       FIELD(ReadThroughput),  FIELD(WriteThroughput)};
#undef FIELD

// Taking the lines also clears them, so a caller that wants a clean count for its next call must
// come through here first.
std::vector<testbed::LogLine> Logs() {
    std::vector<testbed::LogLine> lines = testbed::TakeLogs();
    for (const testbed::LogLine& l : lines) {
        FUZZ_CHECK(l.priority == LOG_ERR, l.text);
        FUZZ_CHECK(l.text.compare(0, 19, "CommonFunction.cpp:") == 0, l.text);
    }
    return lines;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void FuzzReadInfo(testbed::LunDir& lun, int size, const std::string& body) {
    lun.Name(body);
    const std::string path = kLun + "/attrib/lun_name";
    // One byte of pattern on each side, inside the allocation, and the
    // call told only about the middle.
    const size_t n = size < 0 ? 0 : static_cast<size_t>(size);
    // The guards are block[0] and block[n + 1]. A stray write of one byte stays inside the
    // allocation, where ASan would not report it, but it changes the pattern. With n = 0 the block
    // is just the two guards and buf points at the second.
    std::unique_ptr<unsigned char[]> block(new unsigned char[n + 2]);
    std::memset(block.get(), kPattern, n + 2);
    char* buf = reinterpret_cast<char*>(block.get() + 1);
    const int result = ReadInfo(path.c_str(), buf, size);
    std::vector<testbed::LogLine> lines = Logs();
    FUZZ_CHECK(block[0] == kPattern && block[n + 1] == kPattern, "write outside the buffer");
    FUZZ_CHECK(result == 0 || result == 1);
    // For a negative size only the guards and the 0 or 1 result are checked; the comparisons below
    // need a real n.
    if (size < 0) return;
    // The comparison is strict: a file of exactly n bytes counts as too big, and with n = 0 even
    // an empty file does. On success each newline becomes a zero byte and nothing is written after
    // the content. The file "ab\n" with n = 5 must give 'a', 'b', 0 and two bytes of pattern, so
    // the call itself adds no terminator.
    if (body.size() < n) {
        FUZZ_CHECK(result == 1);
        FUZZ_CHECK(lines.empty(), lines[0].text);
        for (size_t i = 0; i < n; ++i) {
            unsigned char want =
                i < body.size() ? (body[i] == '\n' ? 0 : static_cast<unsigned char>(body[i])) : kPattern;
            FUZZ_CHECK(static_cast<unsigned char>(buf[i]) == want, "byte " + std::to_string(i));
        }
    } else {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(lines.size() == 1 && EndsWith(lines[0].text, " File \"" + path + "\" is too big to read."));
    }
}

void FuzzIostat(testbed::LunDir& lun, const std::string& body) {
    fuzz::Tree().SetVersion(4);
    lun.IostatBytes(body);
    _tag_io_stat_report_t report;
    std::memset(&report, kPattern, sizeof report);
    const int result = GetLunIostatInfo(kLun.c_str(), &report);
    std::vector<testbed::LogLine> lines = Logs();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&report);
    // A file longer than the record succeeds with its leading bytes. A shorter one fails, yet what
    // was read must still stand at the front of the report, with the pattern intact behind it.
    const size_t delivered = body.size() < sizeof report ? body.size() : sizeof report;
    FUZZ_CHECK(std::memcmp(bytes, body.data(), delivered) == 0, "record differs from the file");
    if (delivered == sizeof report) {
        FUZZ_CHECK(result == 1);
        FUZZ_CHECK(lines.empty(), lines[0].text);
    } else {
        FUZZ_CHECK(result == 0);
        for (size_t i = delivered; i < sizeof report; ++i) FUZZ_CHECK(bytes[i] == kPattern, "byte past the read");
        FUZZ_CHECK(lines.size() == 1 &&
                   lines[0].text.find(" Read file \"" + kLun + "\" fail, err=") != std::string::npos);
    }
}

// Leading zeros are accepted, and out is written only on success. Twenty digits is the length of
// the largest 64-bit value, so longer text is refused before the loop.
bool Decimal(const Json::Value& v, uint64_t& out) {
    if (!v.isString()) return false;
    const std::string s = v.asString();
    if (s.empty() || s.size() > 20) return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests n * 10 + d without computing it. With n = 1844674407370955161 a last digit of 5
        // passes and gives UINT64_MAX, while 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
    }
    out = n;
    return true;
}

void FuzzTextLog(testbed::LunDir& lun, const std::string& body) {
    fuzz::Tree().SetVersion(3);
    lun.InfoLog(body);
    Json::Value parsed;
    const int parsedResult = LunInfoParser(kLun.c_str(), parsed);
    // Drops the lines of the direct parser call, so the two lines expected on failure below come
    // from GetLunIostatInfo alone.
    Logs();
    _tag_io_stat_report_t report;
    std::memset(&report, kPattern, sizeof report);
    const int result = GetLunIostatInfo(kLun.c_str(), &report);
    std::vector<testbed::LogLine> lines = Logs();
    FUZZ_CHECK(result == parsedResult, "GetLunIostatInfo and LunInfoParser disagree");
    auto* bytes = reinterpret_cast<unsigned char*>(&report);
    if (result == 0) {
        for (size_t i = 0; i < sizeof report; ++i) FUZZ_CHECK(bytes[i] == kPattern, "record touched on failure");
        FUZZ_CHECK(lines.size() == 2 && EndsWith(lines[1].text, " Lun iostat parser for \"" + kLun + "\" fail."));
        return;
    }
    FUZZ_CHECK(lines.empty(), lines[0].text);
    for (const Field& f : kFields) {
        uint64_t got;
        std::memcpy(&got, bytes + f.offset, sizeof got);
        const Json::Value* member = parsed.isObject() ? parsed.find(f.key, f.key + std::strlen(f.key)) : nullptr;
        // Stays 0 when the log has no such member, so a missing member must be reported as zero.
        uint64_t want = 0;
        // Text that is no plain decimal may give any value, but a value.
        if (member == nullptr || Decimal(*member, want)) FUZZ_CHECK(got == want, f.key);
        // Puts the pattern back over each checked field. The loop after this one can then demand
        // the pattern across the whole record, and a mismatch there means a write outside the
        // fields in kFields.
        std::memset(bytes + f.offset, kPattern, sizeof got);
    }
    for (size_t i = 0; i < sizeof report; ++i) FUZZ_CHECK(bytes[i] == kPattern, "uninterpreted word written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Tree();
    static testbed::LunDir lun = fuzz::Tree().Lun("fileio_0", "LUN_fuzz");
    fuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    switch (mode % 3) {
        case 0: {
            // With the top bit of high set, low gives a size from -1 to -256. Otherwise the two
            // bytes form a number reduced to 0 to 1099: 4 and 16 give 1040, 5 and 0 give 1280 and
            // thus 180. Exhausted input reads as zero, so an empty input tests size 0.
            const unsigned high = in.Byte();
            const unsigned low = in.Byte();
            // A negative size is no caller's, but must not write anywhere.
            const int bufSize =
                (high & 0x80) != 0 ? -static_cast<int>(low) - 1 : static_cast<int>(((high << 8) | low) % 1100);
            FuzzReadInfo(lun, bufSize, in.Rest());
            break;
        }
        case 1:
            FuzzIostat(lun, in.Rest());
            break;
        default:
            FuzzTextLog(lun, in.Rest());
            break;
    }
    return 0;
}
