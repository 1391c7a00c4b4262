# The grammar and the field table stand in files of their own so that tests,
# fuzzers and benchmarks can compile them in directly.
set(TARN_STATS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CommonFunction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InfoLogGrammar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IostatFields.cpp)
