// SPDX-License-Identifier: Apache-2.0
// The exporter's log: one line per event on standard error, in logfmt (the
// default) or JSON, with ts, level and msg first and then the event's own
// key=value pairs, the way Prometheus' programs log. Every value passes the
// tools' printable UTF-8 rule and is then quoted, so nothing a client or the
// tree sent can break a line or forge a field.
//
//   Log(Level::Warn, "SIGHUP: no --web.config.file to re-read");
//   Log(Level::Error, "scrape failed", {{"luns", std::to_string(n)}});
#ifndef EXPORTER_LOG_H
#define EXPORTER_LOG_H

#include <chrono>
#include <initializer_list>
#include <string>

namespace exporter {

enum class Level { Debug, Info, Warn, Error };
enum class LogFormat { Logfmt, Json };

struct LogField {
    std::string key;    // a name from the code: letters, digits, '_', '.', '-'
    std::string value;  // any bytes
};

// What Log writes from here on; until called: info and up, logfmt.
void ConfigureLog(Level minimum, LogFormat format);

// Writes one line, whole, with one write(2); safe from any thread.
void Log(Level level, const std::string& msg, std::initializer_list<LogField> fields = {});

// The flag values: "debug", "info", "warn", "error"; "logfmt", "json".
[[nodiscard]] bool ParseLevel(const std::string& text, Level& out);
[[nodiscard]] bool ParseLogFormat(const std::string& text, LogFormat& out);

// The line Log writes (newline included), for a given time.
std::string FormatLogLine(LogFormat format, std::chrono::system_clock::time_point when, Level level,
                          const std::string& msg, std::initializer_list<LogField> fields);

}  // namespace exporter

#endif
