// SPDX-License-Identifier: Apache-2.0
// The part of the maker's iSCSI library (libtarniscsiep.so.6) that the
// plug-in calls, and what the tests' stand-in for it adds.
#ifndef TARNISCSIEP_H
#define TARNISCSIEP_H

#ifdef __cplusplus
extern "C" {
#endif

// The major version of the kernel's SCSI target core, -1 when unknown.
int TARNiSCSIGetLioVersion(void);

// The stand-in's own: how often TARNiSCSIGetLioVersion was called.
unsigned long TarnStandinCalls(void);

#ifdef __cplusplus
}
#endif

#endif
