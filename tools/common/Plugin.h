// SPDX-License-Identifier: Apache-2.0
// The plug-in, loaded and called the way a monitoring host does it: by the
// exported names of its entry points.
#ifndef TARNTOOLS_PLUGIN_H
#define TARNTOOLS_PLUGIN_H

#include <dlfcn.h>
#include <json/value.h>

#include <string>

#include "internal/Owned.h"
#include "tarniscsitop.h"

namespace tarntools {

constexpr const char kJsonEntry[] = "_ZN12TARNiSCSITOP19GetTarniscsitopInfoERN4Json5ValueE";
constexpr const char kStructsEntry[] = "GetTarniscsitopInfoStructs";

// First of `relative` (to the executable's directory) that exists, or "".
[[nodiscard]] std::string FindBesideExe(const char* const* relative, size_t n, std::string& tried);

class Plugin {
public:
    using JsonFn = int (*)(Json::Value&);
    using StructsFn = _tag_LunIostatInfo* (*)(int*);

    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // "" or the reason the library cannot be loaded.
    [[nodiscard]] std::string Open(const std::string& path);
    // Null, with `err` naming the missing entry point, when the library lacks it.
    [[nodiscard]] JsonFn Json(std::string& err);
    [[nodiscard]] StructsFn Structs(std::string& err);

private:
    void* Symbol(const char* name, std::string& err);
    tarn::Owned<tarn::FreedBy<void*, dlclose>> handle_;
    std::string path_;
};

}  // namespace tarntools

#endif
