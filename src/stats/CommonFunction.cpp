// Per-LUN statistics and attribute files of the target core's config tree.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Log.h"
#include "stats/InfoLogGrammar.h"
#include "stats/IostatFields.h"
#include "tarniscsiep.h"
#include "tarniscsitop.h"

namespace {

constexpr int kTargetCoreWithIostat = 4;
constexpr std::size_t kPathBufferSize = 512;

// Stores into the caller's JSON object; the first store turns null into an
// object.
class JsonSink final : public tarn::infolog::Sink {
public:
    explicit JsonSink(Json::Value& target) : target_(target) {}
    void Store(std::string_view member, std::string_view value) override {
        target_[std::string(member)] = Json::Value(value.data(), value.data() + value.size());
    }

private:
    Json::Value& target_;
};

// Closes the log and releases the line buffer on every way out, also when a
// store throws.
class InfoLogFile {
public:
    InfoLogFile(FILE* file, const char* lunDir) : file_(file), lunDir_(lunDir) {}
    InfoLogFile(const InfoLogFile&) = delete;
    InfoLogFile& operator=(const InfoLogFile&) = delete;
    ~InfoLogFile() {
        if (std::fclose(file_) != 0) TARN_LOG("Close LUN info of \"%s\" fail, err=%m.", lunDir_);
        std::free(line_);
    }

    // The next line with its newline; false at the end or on any failure.
    // getdelim keeps NUL bytes inside the line, and the grammar stops at them.
    bool Next(const char** line, std::size_t* length) {
        if (std::feof(file_) || std::ferror(file_)) return false;
        const ssize_t n = getdelim(&line_, &capacity_, '\n', file_);
        if (n < 0) return false;
        *line = line_;
        *length = static_cast<std::size_t>(n);
        return true;
    }

private:
    FILE* file_;
    const char* lunDir_;
    char* line_ = nullptr;
    std::size_t capacity_ = 0;
};

// Reads lunDir's info_log through the grammar into sink. 0 when the log
// cannot be opened or a queue value does not split (both logged here).
int ParseInfoLog(const char* lunDir, tarn::infolog::Sink& sink) {
    const std::string path = std::string(lunDir) + "/info_log";
    FILE* file = fopen64(path.c_str(), "r");
    if (file == nullptr) {
        TARN_LOG("Open LUN info of \"%s\" fail, err=%m.", lunDir);
        return 0;
    }
    InfoLogFile log(file, lunDir);
    const char* line = nullptr;
    std::size_t length = 0;
    while (log.Next(&line, &length)) {
        std::string_view failed;
        if (tarn::infolog::ScanLine(line, length, sink, &failed) ==
            tarn::infolog::LineResult::SplitFailed) {
            const std::string value(failed);
            TARN_LOG("Parse queue (%s) fail.", value.c_str());
            return 0;
        }
    }
    return 1;
}

int ReadIostatFile(const char* lunDir, _tag_io_stat_report_t* report) {
    char path[kPathBufferSize] = {};
    const int length = std::snprintf(path, sizeof path, "%s/statistics/scsi_lu/iostat", lunDir);
    // A cut path would name a different file: refuse it instead of opening it.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        TARN_LOG("Open LUN info of \"%s\" fail, err=%m.", lunDir);
        return 0;
    }
    const int fd = open64(path, O_RDONLY);
    if (fd < 0) {
        TARN_LOG("Open LUN info of \"%s\" fail, err=%m.", lunDir);
        return 0;
    }
    int result = 1;
    // The target core serves the whole record in one read.
    if (read(fd, report, sizeof *report) != static_cast<ssize_t>(sizeof *report)) {
        TARN_LOG("Read file \"%s\" fail, err=%m.", lunDir);
        result = 0;
    }
    if (close(fd) != 0) TARN_LOG("Close file \"%s/statistics/scsi_lu/iostat\" fail, err=%m.", lunDir);
    return result;
}

}  // namespace

int ReadInfo(const char* path, char* buf, int size) {
    if (size < 0) {
        errno = EINVAL;
        TARN_LOG("Read file \"%s\" fail, err=%m.", path);
        return 0;
    }
    const int fd = open64(path, O_RDONLY);
    if (fd < 0) {
        TARN_LOG("Open file \"%s\" fail, err=%m.", path);
        return 0;
    }
    int result = 0;
    const ssize_t n = read(fd, buf, static_cast<std::size_t>(size));
    if (n < 0) {
        TARN_LOG("Read file \"%s\" fail, err=%m.", path);
    } else if (n == size) {
        // One read cannot tell a file of exactly size bytes from a longer one.
        TARN_LOG("File \"%s\" is too big to read.", path);
    } else {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') buf[i] = '\0';
        }
        result = 1;
    }
    if (close(fd) != 0) TARN_LOG("Close file \"%s\" fail, err=%m.", path);
    return result;
}

int LunInfoParser(const char* lunDir, Json::Value& target) {
    JsonSink sink(target);
    return ParseInfoLog(lunDir, sink);
}

int GetLunIostatInfo(const char* lunDir, _tag_io_stat_report_t* report) {
    const int version = TARNiSCSIGetLioVersion();
    if (version == kTargetCoreWithIostat) return ReadIostatFile(lunDir, report);

    // Filled straight from the grammar: the same fields as converting
    // LunInfoParser's object, without building it on every scan.
    tarn::IostatFieldSink fields;
    if (ParseInfoLog(lunDir, fields) == 0) {
        TARN_LOG("Lun iostat parser for \"%s\" fail.", lunDir);
        return 0;
    }
    fields.Apply(report);
    return 1;
}
