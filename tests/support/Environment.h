// SPDX-License-Identifier: Apache-2.0
// The environment of the test bed when it is preloaded into a program.
#ifndef TARNISCSITOP_TESTBED_ENVIRONMENT_H
#define TARNISCSITOP_TESTBED_ENVIRONMENT_H

namespace replay {

// The test bed's root, which it maps "/config" to.
constexpr char kTestbedRootEnv[] = "TARN_TESTBED_ROOT";

}  // namespace replay

#endif
