// SPDX-License-Identifier: Apache-2.0
// What tarniscsitop_exporter_build_info shows besides the version.
#ifndef EXPORTER_BUILDINFO_H
#define EXPORTER_BUILDINFO_H

namespace exporter {

// The source's git commit when the build was configured, or "unknown"
// (a build from a release tarball, as the Debian package's).
const char* BuildRevision();

// The compiler, as "gcc 12.2.0" or "clang 14.0.6".
const char* BuildCompiler();

}  // namespace exporter

#endif
