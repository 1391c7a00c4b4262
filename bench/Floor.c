// SPDX-License-Identifier: Apache-2.0
#define _GNU_SOURCE
/* The floor of a scan: what any reader of the tree has to do, and nothing
 * else. It lists the same backstore directories and opens, reads and closes
 * the same files as the library (skip flag, the version file that the
 * platform library reads for every LUN, the report or the whole log, name,
 * UUID), with plain open/read/close into one buffer, and builds nothing:
 * paths are written once per LUN into a fixed buffer, only the file name
 * after the LUN directory changes. */
#include "Floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* const kDirs[] = {
    "/config/target/core/epio_0/",
    "/config/target/core/fileio_0/",
    "/config/target/core/multifile_0/",
    "/config/target/core/iblock_0/",
};

static char gBuf[4096];

static void ReadOnce(const char* path, size_t size, int flags) {
    int fd = open(path, O_RDONLY | flags);
    if (fd < 0) abort();
    if (read(fd, gBuf, size) < 0) abort();
    close(fd);
}

static void ReadToEnd(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) abort();
    ssize_t n;
    do n = read(fd, gBuf, sizeof gBuf);
    while (n > 0);
    close(fd);
}

/* Appends `name` at `at` and returns the path. */
static const char* At(char* path, char* at, const char* name, size_t len) {
    memcpy(at, name, len + 1);
    return path;
}
#define AT(path, at, lit) At(path, at, lit, sizeof lit - 1)

size_t TarnFloorScan(int version) {
    char path[512];
    size_t luns = 0;
    for (size_t b = 0; b < sizeof kDirs / sizeof *kDirs; ++b) {
        size_t dirLen = strlen(kDirs[b]);
        memcpy(path, kDirs[b], dirLen + 1);
        DIR* dir = opendir(path);
        if (dir == NULL) continue;
        const struct dirent64* e;
        while ((e = readdir64(dir)) != NULL) {
            if (e->d_type != DT_DIR || strncmp(e->d_name, "LUN_", 4) != 0) continue;
            size_t nameLen = strlen(e->d_name);
            if (dirLen + nameLen + 64 > sizeof path) abort();
            memcpy(path + dirLen, e->d_name, nameLen);
            char* at = path + dirLen + nameLen;
            ReadOnce(AT(path, at, "/attrib/is_skip_resource_monitor"), 512, 0);
            ReadOnce("/config/target/version", 255, O_CLOEXEC);
            if (version == 4)
                ReadOnce(AT(path, at, "/statistics/scsi_lu/iostat"), 448, 0);
            else
                ReadToEnd(AT(path, at, "/info_log"));
            ReadOnce(AT(path, at, "/attrib/lun_name"), 512, 0);
            ReadOnce(AT(path, at, "/attrib/uuid"), 512, 0);
            ++luns;
        }
        path[dirLen] = '\0';
        closedir(dir);
    }
    return luns;
}
