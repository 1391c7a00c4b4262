// SPDX-License-Identifier: Apache-2.0
#include "Log.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "Utf8.h"
#include "WholeFile.h"

namespace exporter {
namespace {

std::atomic<int> gMinimum{static_cast<int>(Level::Info)};
std::atomic<int> gFormat{static_cast<int>(LogFormat::Logfmt)};
std::mutex gWriteMutex;

const char* LevelName(Level level) {
    switch (level) {
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info";
        case Level::Warn:
            return "warn";
        case Level::Error:
            return "error";
    }
    return "error";
}

// Keys come from the code; anything else in one would break the line.
std::string Key(const std::string& key) {
    std::string out = key.empty() ? "_" : key;
    for (char& c : out) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                  c == '-';
        if (!ok) c = '_';
    }
    return out;
}

// After the printable rule the only control character left is the line
// feed; quotes and backslashes are all that logfmt and JSON escape besides.
void AppendQuoted(std::string& out, const std::string& printable) {
    out += '"';
    for (char c : printable) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendLogfmtValue(std::string& out, const std::string& value) {
    std::string printable = tarntools::PrintableUtf8(value);
    // A bare backslash is literal in logfmt; only quoted values escape it.
    bool quote = printable.empty();
    for (char c : printable) quote = quote || static_cast<unsigned char>(c) <= ' ' || c == '=' || c == '"';
    if (quote) {
        AppendQuoted(out, printable);
    } else {
        out += printable;
    }
}

void AppendPair(std::string& out, LogFormat format, const std::string& key, const std::string& value) {
    if (format == LogFormat::Json) {
        out += out.size() == 1 ? "\"" : ",\"";
        out += key;
        out += "\":";
        AppendQuoted(out, tarntools::PrintableUtf8(value));
    } else {
        if (!out.empty()) out += ' ';
        out += key;
        out += '=';
        AppendLogfmtValue(out, value);
    }
}

std::string Timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    time_t secs = static_cast<time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --secs;
    }
    tm utc{};
    gmtime_r(&secs, &utc);
    char text[96];  // room for any int the compiler imagines
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

}  // namespace

void ConfigureLog(Level minimum, LogFormat format) {
    gMinimum.store(static_cast<int>(minimum));
    gFormat.store(static_cast<int>(format));
}

namespace {

bool LogEnabled(Level level) { return static_cast<int>(level) >= gMinimum.load(); }

}  // namespace

std::string FormatLogLine(LogFormat format, std::chrono::system_clock::time_point when, Level level,
                          const std::string& msg, std::initializer_list<LogField> fields) {
    std::string out = format == LogFormat::Json ? "{" : "";
    AppendPair(out, format, "ts", Timestamp(when));
    AppendPair(out, format, "level", LevelName(level));
    AppendPair(out, format, "msg", msg);
    for (const LogField& f : fields) AppendPair(out, format, Key(f.key), f.value);
    if (format == LogFormat::Json) out += '}';
    out += '\n';
    return out;
}

void Log(Level level, const std::string& msg, std::initializer_list<LogField> fields) {
    if (!LogEnabled(level)) return;
    std::string line =
        FormatLogLine(static_cast<LogFormat>(gFormat.load()), std::chrono::system_clock::now(), level, msg, fields);
    // One writer at a time, so that lines longer than a pipe's atomic write
    // do not interleave either.
    std::lock_guard<std::mutex> lock(gWriteMutex);
    if (tarntools::WriteAll(STDERR_FILENO, line) != 0) {
        // Standard error that takes no line leaves nowhere to say so.
    }
}

bool ParseLevel(const std::string& text, Level& out) {
    for (Level l : {Level::Debug, Level::Info, Level::Warn, Level::Error}) {
        if (text == LevelName(l)) {
            out = l;
            return true;
        }
    }
    return false;
}

bool ParseLogFormat(const std::string& text, LogFormat& out) {
    if (text == "logfmt") {
        out = LogFormat::Logfmt;
    } else if (text == "json") {
        out = LogFormat::Json;
    } else {
        return false;
    }
    return true;
}

}  // namespace exporter
