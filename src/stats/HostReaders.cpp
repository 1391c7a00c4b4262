// SPDX-License-Identifier: Apache-2.0
// The readers as the host calls them: on /config by absolute path, each
// failure logged to the system log, the target core's version from the
// maker's library where it is installed. The tools link the readers without this file.
#include <json/value.h>

#include <string>
#include <string_view>

#include "stats/InfoLogGrammar.h"
#include "stats/LunStats.h"
#include "stats/TargetCoreVersion.h"
#include "tarniscsitop.h"

namespace tarn {
namespace {

int MakersVersion(const ReadPlace&) { return TargetCoreVersion(); }

constexpr ReadPlace kHostPlace{AT_FDCWD, true, MakersVersion, nullptr};

// Stores into the caller's JSON object; the first store turns null into an
// object.
class JsonSink final : public infolog::Sink {
public:
    explicit JsonSink(Json::Value& target) : target_(target) {}
    void Store(std::string_view member, std::string_view value) override {
        target_[std::string(member)] = Json::Value(value.data(), value.data() + value.size());
    }

private:
    Json::Value& target_;
};

}  // namespace

const ReadPlace& HostPlace() { return kHostPlace; }

}  // namespace tarn

int ReadInfo(const char* path, char* buf, int size) {
    tarn::ReadFailure why;
    return tarn::ReadAttributeFile(tarn::HostPlace(), path, buf, size, &why);
}

int GetLunIostatInfo(const char* lunDir, _tag_io_stat_report_t* report) {
    tarn::TextBuffer text;
    tarn::ReadFailure why;
    return tarn::ReadLunStats(tarn::HostPlace(), lunDir, report, text, &why);
}

int LunInfoParser(const char* lunDir, Json::Value& target) {
    tarn::JsonSink sink(target);
    tarn::TextBuffer text;
    tarn::ReadFailure why;
    return tarn::ParseInfoLog(tarn::HostPlace(), lunDir, sink, text, &why);
}
