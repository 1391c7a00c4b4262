// Log lines of the library: syslog at LOG_ERR, "file:line " in front.
#ifndef TARNISCSITOP_SRC_COMMON_LOG_H
#define TARNISCSITOP_SRC_COMMON_LOG_H

#include <syslog.h>

namespace tarn {

// The base name keeps build paths out of the log.
constexpr const char* SourceBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') base = p + 1;
    }
    return base;
}

}  // namespace tarn

// FMT is a literal; text from files always travels as an argument. %m is
// left for syslog to expand from the errno current at the call.
#define TARN_LOG_AT(FILE_NAME, LINE, FMT, ...) \
    syslog(LOG_ERR, "%s:%d " FMT, (FILE_NAME), (LINE), ##__VA_ARGS__)

#define TARN_LOG(FMT, ...)                                                              \
    do {                                                                                \
        static constexpr const char* tarn_log_file_ = ::tarn::SourceBaseName(__FILE__); \
        TARN_LOG_AT(tarn_log_file_, __LINE__, FMT, ##__VA_ARGS__);                       \
    } while (0)

#endif
