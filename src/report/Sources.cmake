set(TARN_REPORT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarniscsitop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarniscsitopc.cpp)
