// SPDX-License-Identifier: Apache-2.0
// Loads the plug-in the way the monitoring host does: dlopen by path and
// dlsym by name, the JSON entry point under its mangled C++ name.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "HostChecks.h"
#include "tarniscsitop.h"

namespace {

using JsonEntry = int (*)(Json::Value&);
using StructsEntry = _tag_LunIostatInfo* (*)(int*);

// TARNiSCSITOP::GetTarniscsitopInfo(Json::Value&) as the Itanium C++ ABI names it.
constexpr const char kJsonEntry[] = "_ZN12TARNiSCSITOP19GetTarniscsitopInfoERN4Json5ValueE";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    auto json = reinterpret_cast<JsonEntry>(dlsym(lib, kJsonEntry));
    auto structs = reinterpret_cast<StructsEntry>(dlsym(lib, "GetTarniscsitopInfoStructs"));
    if (json == nullptr || structs == nullptr) {
        std::fprintf(stderr, "missing entry point: json %p structs %p\n", reinterpret_cast<void*>(json),
                     reinterpret_cast<void*>(structs));
        return 1;
    }

    Json::Value luns;
    HostCheckJson(json(luns), luns);

    int count = -2;
    _tag_LunIostatInfo* recs = structs(&count);
    HostCheckRecords(recs, count);
    std::free(recs);

    // Entries share the library's constant texts; a host that unloads the
    // plug-in and then writes what it got must still read them intact.
    Json::StreamWriterBuilder writer;
    const std::string before = Json::writeString(writer, luns);
    if (dlclose(lib) != 0) {
        std::fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    if (Json::writeString(writer, luns) != before) {
        std::fprintf(stderr, "entries changed after dlclose\n");
        return 1;
    }
    if (host_failures != 0) return 1;
    std::puts("dlopen host ok");
    return 0;
}
