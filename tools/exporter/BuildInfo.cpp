// SPDX-License-Identifier: Apache-2.0
#include "BuildInfo.h"

#ifndef EXPORTER_REVISION
#define EXPORTER_REVISION "unknown"
#endif

#define EXPORTER_TEXT2(x) #x
#define EXPORTER_TEXT(x) EXPORTER_TEXT2(x)

namespace exporter {

const char* BuildRevision() { return EXPORTER_REVISION; }

const char* BuildCompiler() {
    // Numbers only from the compiler: nothing in the label needs escaping.
#if defined(__clang__)
    return "clang " EXPORTER_TEXT(__clang_major__) "." EXPORTER_TEXT(__clang_minor__) "." EXPORTER_TEXT(
        __clang_patchlevel__);
#elif defined(__GNUC__)
    return "gcc " EXPORTER_TEXT(__GNUC__) "." EXPORTER_TEXT(__GNUC_MINOR__) "." EXPORTER_TEXT(__GNUC_PATCHLEVEL__);
#else
    return "unknown";
#endif
}

}  // namespace exporter
