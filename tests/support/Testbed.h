// SPDX-License-Identifier: Apache-2.0
// Test bed: runs the real, unchanged library against fixture trees.
//
// libtarn_testbed.so interposes the libc entry points through which a path
// reaches the kernel and maps the "/config" prefix to a directory of the
// test's choosing; it also captures syslog lines and injects faults. Link it
// into a test executable, or LD_PRELOAD it (root from TARN_TESTBED_ROOT).
#ifndef TARN_TESTBED_H
#define TARN_TESTBED_H

#include <string>
#include <vector>

// The shim is built with hidden visibility; this interface is its export.
#pragma GCC visibility push(default)
namespace testbed {

// Directory that stands in for "/config" ("/config" itself and every path
// below it; "/configx" is not touched). Empty: the redirection is off.
void SetConfigRoot(const std::string& dir);
std::string ConfigRoot();

// Maps a path the library would use to the real path it reaches.
std::string Redirect(const std::string& path);

struct LogLine {
    int priority;
    std::string text;  // formatted, with %m expanded from errno at the call
};

// While capture is on, syslog lines are recorded instead of sent.
void StartLogCapture();
void StopLogCapture();
std::vector<LogLine> TakeLogs();  // returns the lines so far and forgets them

// Faults for the next `count` calls on a path that ends with `pathSuffix`
// (the path as the library passed it, before redirection). Read, ShortRead
// and Close follow the descriptor from a matching open*() call; Fclose and
// Closedir the stream or directory from a matching fopen*()/opendir(). At
// most 32 faults between ClearFaults() calls; err must not be 0.
enum class Fault {
    Open,       // open/open64/openat... fails with err
    Fopen,      // fopen/fopen64 fails with err
    Opendir,    // opendir fails with err
    Read,       // read() on a descriptor opened from that path fails with err;
                // a stream from fopen(path, "r") fails with err once it has
                // delivered shortLen bytes (0: its first read)
    ShortRead,  // read() delivers at most shortLen bytes (err unused)
    Close,      // close() closes, then reports failure with err
    Fclose,     // fclose() closes, then reports failure with err
    Closedir,   // closedir() closes, then reports failure with err
};
void InjectFault(Fault fault, const std::string& pathSuffix, int err, int count = 1, long shortLen = 0);
void ClearFaults();

// The next `count` malloc() calls of exactly `size` bytes return null.
// Returns false when this build cannot intercept malloc (sanitizer runtimes
// or valgrind own it, or libtarn_testbed_malloc.so is not linked); tests
// then skip.
bool FailMallocOfSize(unsigned long size, int count = 1);

}  // namespace testbed
#pragma GCC visibility pop

#endif
