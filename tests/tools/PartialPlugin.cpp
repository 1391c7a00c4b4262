// SPDX-License-Identifier: Apache-2.0
// A plug-in that lacks one entry point: built once with each left out, so
// that luntop's refusal to use it can be seen.
#include <cstdlib>

#include "tarniscsitop.h"

#ifdef WITH_JSON_ENTRY
namespace TARNiSCSITOP {
TARNISCSITOP_API int GetTarniscsitopInfo(Json::Value&) { return 1; }
}  // namespace TARNiSCSITOP
#endif

#ifdef WITH_STRUCTS_ENTRY
extern "C" TARNISCSITOP_API _tag_LunIostatInfo* GetTarniscsitopInfoStructs(int* count) {
    *count = 0;
    return static_cast<_tag_LunIostatInfo*>(std::malloc(1));
}
#endif
