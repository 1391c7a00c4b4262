// SPDX-License-Identifier: Apache-2.0
// Where a tool finds the plug-in and the replay library, relative to its
// own executable: where they are installed, then where the build tree has
// them. The build gives each tool the paths from where it lies
// (tarntools_places in tools/CMakeLists.txt).
#ifndef TARNTOOLS_PLACES_H
#define TARNTOOLS_PLACES_H

namespace tarntools {

constexpr const char* kPluginPlaces[] = {TARNTOOLS_INSTALLED_PLUGIN, TARNTOOLS_BUILD_PLUGIN};
constexpr const char* kReplayPlaces[] = {TARNTOOLS_INSTALLED_REPLAY, TARNTOOLS_BUILD_REPLAY};

}  // namespace tarntools

#endif
