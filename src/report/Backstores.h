// The backstores the target core may hold LUNs in, in the order the host
// expects them reported.
#ifndef TARNISCSITOP_SRC_REPORT_BACKSTORES_H
#define TARNISCSITOP_SRC_REPORT_BACKSTORES_H

#include <cstdint>

namespace tarn {

struct Backstore {
    const char* dir;
    const char* typeName;     // "type" of a JSON entry
    std::int32_t typeCode;    // LunType of a record
    const char* failMessage;  // logged by the record entry point when the scan fails
};

// File and multi-file LUNs look alike to the host: same name, same code.
inline constexpr Backstore kBackstores[] = {
    {"/config/target/core/epio_0", "Advanced LUN", 15, "Get advanced LUN info failed."},
    {"/config/target/core/fileio_0", "File LUN", 3, "Get file LUN info failed."},
    {"/config/target/core/multifile_0", "File LUN", 3, "Get multi file LUN info failed."},
    {"/config/target/core/iblock_0", "Block LUN", 1, "Get block LUN info failed."},
};

}  // namespace tarn

#endif
