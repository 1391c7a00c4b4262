// SPDX-License-Identifier: Apache-2.0
// The environment through which --root works: what the replay library reads,
// what each tool sets for itself across its restart, and what the test bed
// reads. Named here once for all of them.
#ifndef TARNISCSITOP_REPLAY_ENVIRONMENT_H
#define TARNISCSITOP_REPLAY_ENVIRONMENT_H

namespace replay {

// The directory the replay library maps "/config" to.
constexpr char kRootEnv[] = "TARNISCSITOP_REPLAY_ROOT";
// Set by a tool before it restarts with the library, so that it does not
// restart again.
constexpr char kLuntopRestartedEnv[] = "LUNTOP_REDIRECTED";
constexpr char kExporterRestartedEnv[] = "TARNISCSITOP_EXPORTER_REDIRECTED";
// luntop's stage directory for a replay of several trees.
constexpr char kLuntopStageEnv[] = "LUNTOP_STAGE";
// The test bed's root, which it maps "/config" to.
constexpr char kTestbedRootEnv[] = "TARN_TESTBED_ROOT";

}  // namespace replay

#endif
