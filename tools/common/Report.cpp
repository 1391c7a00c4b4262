// SPDX-License-Identifier: Apache-2.0
#include "Report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "PluginLog.h"
#include "internal/Layout.h"
#include "internal/Owned.h"

namespace tarntools {

uint64_t CounterNumber(const Json::Value& v) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!v.isString() || !v.getString(&begin, &end) || begin == end) return 0;
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(begin, end, n);
    return ec == std::errc() && ptr == end ? n : 0;
}

namespace {

namespace layout = tarn::layout;

// The first line of a LUN's name file, or "" when it cannot be read.
std::string LunName(const std::string& lunDir) {
    std::string file = lunDir + "/" + std::string(layout::kNameFile);
    tarn::OwnedFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return "";
    char buf[256];
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n <= 0) return "";
    std::string name(buf, static_cast<size_t>(n));
    return name.substr(0, name.find('\n'));
}

// The line without the plug-in's "module:line " in front.
std::string Words(const std::string& line) {
    size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) return line;
    size_t colon = line.rfind(':', space);
    if (colon == std::string::npos || colon + 1 == space || line.find_first_not_of("0123456789", colon + 1) != space)
        return line;
    return line.substr(space + 1);
}

}  // namespace

ReportRun RunReport(JsonReport report) {
    ReportRun run;
    TakePluginLog();  // lines of no report of ours
    for (int attempt = 0; attempt < 2; ++attempt) {
        run.retried = attempt > 0;
        run.report = Json::Value();
        run.complete = report(run.report) != 0;
        run.log = TakePluginLog();
        if (run.complete) break;
    }
    run.targetCore = TargetCorePresent();
    if (!run.targetCore) run.complete = false;
    return run;
}

bool TargetCorePresent() {
    struct stat st {};
    return stat(layout::kTargetDir, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NoTargetCore(const std::string& config) {
    std::string line = "no target core: " + config + "/target does not exist";
    if (config == layout::kConfigDir) line += " (is configfs mounted on /config, with the target core loaded?)";
    return line;
}

std::string FailedAt(const std::vector<std::string>& log, const std::string& config) {
    // The innermost line that names a path: each line names at most one,
    // between its first and its last double quote (a name may hold quotes).
    const std::string core = std::string(layout::kCoreDir) + "/";
    std::string words;
    size_t open = std::string::npos, close = std::string::npos;
    for (const std::string& line : log) {
        words = Words(line);
        open = words.find("\"" + core);
        close = words.rfind('"');
        if (open != std::string::npos && close > open) break;
        open = std::string::npos;
    }
    if (open == std::string::npos) return "";
    std::string path = words.substr(open + 1, close - open - 1);
    std::string rest = path.substr(core.size());
    size_t slash = rest.find('/');
    std::string backstore = rest.substr(0, slash);
    std::string lun = slash == std::string::npos ? "" : rest.substr(slash + 1, rest.find('/', slash + 1) - slash - 1);
    std::string shownPath = config + path.substr(std::strlen(layout::kConfigDir));
    std::string what;
    if (words.find("err=Success") != std::string::npos) {
        // A read that ended early sets no error number. The binary report
        // is the one read that names its LUN directory only.
        bool report = !lun.empty() && rest.find('/', slash + 1) == std::string::npos;
        what = "\"" + shownPath + (report ? "/" + std::string(layout::kIostatFile) : "") +
               "\" is short: the file ended before " +
               (report ? "a whole statistics report" : "what the plug-in reads");
    } else {
        what = words.substr(0, open + 1) + shownPath + words.substr(close);
    }
    std::string at;
    if (lun.empty()) {
        at = "backstore " + backstore;
    } else {
        at = "LUN " + lun + " of backstore " + backstore;
        std::string name = LunName(path.substr(0, core.size() + slash + 1 + lun.size()));
        if (!name.empty()) at += " (name \"" + name + "\")";
    }
    at += ": ";
    at += what;
    return at;
}

}  // namespace tarntools
