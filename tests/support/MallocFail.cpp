// SPDX-License-Identifier: Apache-2.0
// libtarn_testbed_malloc.so: a malloc that can be told to fail for one
// block size. Only tests that need it link it; everything else is passed
// to glibc's allocator, which free() also belongs to.
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

#include <atomic>

extern "C" void* __libc_malloc(size_t size) noexcept;

namespace {
std::atomic<int> gLeft{0};
std::atomic<size_t> gSize{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) void* malloc(size_t size) noexcept {
    if (gLeft.load(std::memory_order_relaxed) > 0 && size == gSize.load(std::memory_order_relaxed)) {
        int left = gLeft.load(std::memory_order_relaxed);
        while (left > 0 && !gLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
        }
        if (left > 0) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    return __libc_malloc(size);
}

// Called by testbed::FailMallocOfSize. Refuses when callers reach another
// malloc: a sanitizer runtime's (found by symbol lookup) or one that
// replaces ours in place, as valgrind does (found by a probe).
extern "C" __attribute__((visibility("default"))) bool tarn_testbed_fail_malloc(unsigned long size, int count) {
    Dl_info inEffect{}, self{};
    if (dladdr(dlsym(RTLD_DEFAULT, "malloc"), &inEffect) == 0 ||
        dladdr(reinterpret_cast<void*>(&tarn_testbed_fail_malloc), &self) == 0 || inEffect.dli_fbase != self.dli_fbase)
        return false;
    constexpr size_t kProbe = 0x7ffff1;  // a size nobody else asks for
    gLeft.store(0, std::memory_order_relaxed);
    gSize.store(kProbe, std::memory_order_relaxed);
    gLeft.store(1, std::memory_order_relaxed);
    void* (*volatile allocate)(size_t) = &malloc;
    void* probe = allocate(kProbe);
    gLeft.store(0, std::memory_order_relaxed);
    if (probe != nullptr) {
        free(probe);
        return false;
    }
    gSize.store(size, std::memory_order_relaxed);
    gLeft.store(count, std::memory_order_relaxed);
    return true;
}
