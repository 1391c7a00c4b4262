// SPDX-License-Identifier: Apache-2.0
// The text-log parser on any bytes, as a LUN's info_log, against the
// sscanf reading of the same bytes: a different result, member set, value
// or message is a finding, as a crash is.
#include <json/value.h>
#include <syslog.h>

#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "ScanReference.h"
#include "tarniscsitop.h"

namespace {

// Each input is written as the info_log of one LUN directory that lives as long as the process.
// LunInfoParser reads it back through the tree, while scanref::ParseWithSscanf gets the same bytes
// from memory. The captured log is emptied just before the parser runs, so the lines taken after
// it belong to that call alone. Result, members and log lines are then compared in that order.
const std::string kLun = "/config/target/core/fileio_0/LUN_fuzz";

// The backslash is escaped too, as \x5c, so a real newline (\x0a) and the four characters that
// spell it stay distinct in a finding.
std::string Show(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Tree();
    static testbed::LunDir lun = fuzz::Tree().Lun("fileio_0", "LUN_fuzz");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    lun.InfoLog(bytes);
    testbed::TakeLogs();

    Json::Value target;
    const int result = LunInfoParser(kLun.c_str(), target);
    const std::vector<testbed::LogLine> lines = testbed::TakeLogs();
    const scanref::Outcome want = scanref::ParseWithSscanf(bytes);

    FUZZ_CHECK(result == (want.ok ? 1 : 0), "result " + std::to_string(result));
    std::map<std::string, std::string> got;
    if (!target.isNull()) {
        FUZZ_CHECK(target.isObject());
        for (const std::string& key : target.getMemberNames()) {
            FUZZ_CHECK(target[key].isString(), Show(key));
            got[key] = target[key].asString();
        }
    }
    if (got != want.members) {
        std::string detail;
        // A value that differs is listed from both sides, a key that one side lacks only from the
        // other.
        for (const auto& [k, v] : got)
            if (want.members.count(k) == 0 || want.members.at(k) != v) detail += " parser[" + Show(k) + "]=" + Show(v);
        for (const auto& [k, v] : want.members)
            if (got.count(k) == 0 || got.at(k) != v) detail += " sscanf[" + Show(k) + "]=" + Show(v);
        fuzz::Finding("members differ", detail);
    }
    if (want.ok) {
        // The macro evaluates its detail argument only after the condition has failed, so lines[0]
        // is not touched while lines is empty.
        FUZZ_CHECK(lines.empty(), lines[0].text);
    } else {
        FUZZ_CHECK(lines.size() == 1, std::to_string(lines.size()) + " lines");
        const std::string tail = " Parse queue (" + want.failedQueue + ") fail.";
        const std::string& text = lines[0].text;
        FUZZ_CHECK(lines[0].priority == LOG_ERR);
        // The size test must come before the subtraction, which would wrap for a text shorter than
        // the tail.
        FUZZ_CHECK(text.compare(0, 19, "CommonFunction.cpp:") == 0 && text.size() >= tail.size() &&
                       text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
                   Show(text));
    }
    return 0;
}
