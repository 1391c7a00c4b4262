#include "Report.h"

#include <sys/stat.h>

namespace tarntools {

bool TargetCorePresent() {
    struct stat st {};
    return stat("/config/target", &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NoTargetCore(const std::string& config) {
    std::string line = "no target core: " + config + "/target does not exist";
    if (config == "/config") line += " (is configfs mounted on /config, with the target core loaded?)";
    return line;
}

}  // namespace tarntools
