// SPDX-License-Identifier: Apache-2.0
// Version files and the major version each one gives: the digits right
// after the first " v" of the first line, else -1. Both readers of the
// file (the library's fallback and the maker's stand-in) must agree on
// every row.
#ifndef TARN_TESTS_VERSIONLINES_H
#define TARN_TESTS_VERSIONLINES_H

#include <string>

namespace testbed {

struct VersionLine {
    const char* name;
    std::string text;
    int want;
};

inline const VersionLine kVersionLines[] = {
    {"release_line", "Target Engine Core ConfigFS Infrastructure v4.1.0 on Linux/x86_64 on 6.1.0\n", 4},
    {"no_newline", "Core v3", 3},
    {"leading_zero", "Core v07.2\n", 7},
    {"two_digits", "Core v12.0\n", 12},
    {"v_only_on_a_later_line", "Target Engine Core\nConfigFS v4.0.0\n", -1},
    {"v_without_digits", "Target Engine Core vX.1\n", -1},
    {"first_v_without_digits_later_v_with", "Core vnext v4.0\n", -1},
    {"v_at_the_end", "Target Engine Core v\n", -1},
    {"v_without_blank", "Corev4.0\n", -1},
    {"above_int_max", "Core v2147483648\n", -1},
    {"int_max", "Core v2147483647\n", 2147483647},
    {"zero_byte_before_v", std::string("Core\0 v4\n", 9), -1},
    {"empty_file", "", -1},
    {"blank_line", "\n", -1},
};

}  // namespace testbed

#endif
