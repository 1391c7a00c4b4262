// SPDX-License-Identifier: Apache-2.0
#include "Plugin.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace tarntools {

namespace {

// Directory of the running executable ("" if unknown).
std::string ExeDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    // readlink writes no terminating null, so the length comes from its return value. A link of
    // /opt/t/bin/tool yields /opt/t/bin.
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

// Order in the list is priority, as the first existing path wins. On failure, `tried` holds each
// path looked at, comma-separated, for the caller's message.
std::string FindBesideExe(const char* const* relative, size_t n, std::string& tried) {
    std::string dir = ExeDir();
    tried.clear();
    for (size_t i = 0; i < n; ++i) {
        std::string candidate = dir + "/" + relative[i];
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
        tried += (tried.empty() ? "" : ", ") + candidate;
    }
    return "";
}

std::string Plugin::Open(const std::string& path) {
    path_ = path;
    // RTLD_NOW makes an unresolved symbol fail here, not in a later call; RTLD_LOCAL keeps the
    // plug-in's symbols from resolving those of libraries loaded afterwards.
    handle_.Reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle_.valid()) {
        // dlerror clears its message once read, so it is called once and kept.
        const char* why = dlerror();
        return "cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown error");
    }
    return "";
}

// Needs a successful Open first. `err` is written only on failure, so test the pointer.
void* Plugin::Symbol(const char* name, std::string& err) {
    dlerror();
    void* sym = dlsym(handle_.get(), name);
    if (sym == nullptr) err = "plug-in " + path_ + " has no entry point " + name;
    return sym;
}

Plugin::JsonFn Plugin::Json(std::string& err) { return reinterpret_cast<JsonFn>(Symbol(kJsonEntry, err)); }

// This unmangled name carries no types, so StructsFn must be kept matching the plug-in by hand.
Plugin::StructsFn Plugin::Structs(std::string& err) { return reinterpret_cast<StructsFn>(Symbol(kStructsEntry, err)); }

}  // namespace tarntools
