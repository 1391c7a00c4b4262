# SPDX-License-Identifier: Apache-2.0
# bench_scan: both entry points beside the floor of the same calls.
add_executable(bench_scan ${CMAKE_CURRENT_LIST_DIR}/ScanBench.cpp ${CMAKE_CURRENT_LIST_DIR}/Floor.c
    ${CMAKE_CURRENT_LIST_DIR}/BenchTree.cpp)
# tarn_fixture brings the redirecting shim, which must precede libc.
target_link_libraries(bench_scan PRIVATE tarniscsitop tarn_fixture benchmark::benchmark tarn_warnings)
