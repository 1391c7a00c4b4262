// SPDX-License-Identifier: Apache-2.0
// Pieces shared by the fuzz targets: a reader over the input bytes, one
// fixture tree per process, and the abort that turns a broken property
// into a finding.
#ifndef TARN_TESTS_FUZZ_FUZZINPUT_H
#define TARN_TESTS_FUZZ_FUZZINPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "Fixture.h"
#include "Testbed.h"

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool Empty() const { return p_ == end_; }
    uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
    std::string Take(size_t n) {
        size_t k = static_cast<size_t>(end_ - p_) < n ? static_cast<size_t>(end_ - p_) : n;
        std::string s(reinterpret_cast<const char*>(p_), k);
        p_ += k;
        return s;
    }
    std::string Rest() { return Take(static_cast<size_t>(end_ - p_)); }
    // A file body: short ones from the input, or one of the sizes at which
    // the library's buffers and records change behaviour.
    std::string Blob() {
        uint8_t s = Byte();
        if (s < 224) return Take(s % 96);
        static const size_t kEdges[] = {41, 42,  255, 256, 447, 448, 511, 512, 600, 0, 1, 449, 1000, 2,  3,  4,
                                        40, 254, 510, 513, 446, 450, 100, 5,   6,   7, 8, 9,   10,   11, 12, 13};
        std::string body = Take(8);
        size_t want = kEdges[s - 224];
        while (body.size() < want) body += static_cast<char>('a' + body.size() % 26);
        body.resize(want);
        return body;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// One tree per process, so that fixed "/config" paths work; inputs rebuild
// what they need below it.
inline testbed::ConfigTree& Tree() {
    static testbed::ConfigTree* tree = [] {
        auto* t = new testbed::ConfigTree;  // lives until exit: libFuzzer may _exit
        testbed::StartLogCapture();
        return t;
    }();
    return *tree;
}

[[noreturn]] inline void Finding(const char* what, const std::string& detail = "") {
    fprintf(stderr, "FINDING: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    abort();
}

#define FUZZ_CHECK(cond, ...)                                                            \
    do {                                                                                 \
        if (!(cond)) ::fuzz::Finding("check failed: " #cond __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

}  // namespace fuzz

#endif
