# Throughput of the info_log grammar, from the statistics objects, with the
# sscanf reading beside it for contrast.
add_executable(bench_parser
    ${CMAKE_CURRENT_LIST_DIR}/ParserBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/stats/ScanReference.cpp)
target_include_directories(bench_parser PRIVATE ${PROJECT_SOURCE_DIR}/tests/stats)
target_link_libraries(bench_parser PRIVATE tarn_stats benchmark::benchmark tarn_warnings)
