// SPDX-License-Identifier: Apache-2.0
// A plug-in that calls a function no library defines. Bound lazily it
// would load, and the tool would die at its first report with the dynamic
// loader's "symbol lookup error" (exit 127) instead of refusing it.
#include "tarniscsitop.h"

extern "C" int TarnFixtureDefinedNowhere();

namespace TARNiSCSITOP {
TARNISCSITOP_API int GetTarniscsitopInfo(Json::Value&) { return TarnFixtureDefinedNowhere(); }
}  // namespace TARNiSCSITOP
