# SPDX-License-Identifier: Apache-2.0
# bench_exporter: a scrape against the JSON report alone (ExporterBench.cpp).
if(TARNISCSITOP_BUILD_TOOLS AND TARNISCSITOP_BUILD_EXPORTER)
  add_executable(bench_exporter ${CMAKE_CURRENT_LIST_DIR}/ExporterBench.cpp
      ${CMAKE_CURRENT_LIST_DIR}/BenchTree.cpp)
  # tarn_fixture brings the redirecting shim, which must precede libc.
  target_link_libraries(bench_exporter PRIVATE tarniscsitop tarn_fixture exporter_core benchmark::benchmark
                        tarn_warnings)
endif()
