// SPDX-License-Identifier: Apache-2.0
// The part of the appliance's iSCSI library (libtarniscsiep.so.6) that the
// plug-in calls.
#ifndef TARNISCSIEP_H
#define TARNISCSIEP_H

#ifdef __cplusplus
extern "C" {
#endif

// The major version of the kernel's SCSI target core, -1 when unknown.
int TARNiSCSIGetLioVersion(void);

#ifdef __cplusplus
}
#endif

#endif
