# SPDX-License-Identifier: Apache-2.0
# Throughput of the info_log grammar, from the statistics objects, with the
# sscanf reading beside it for contrast.
add_executable(bench_parser ${CMAKE_CURRENT_LIST_DIR}/ParserBench.cpp)
target_link_libraries(bench_parser PRIVATE tarn_stats tarn_scanref benchmark::benchmark tarn_warnings)
