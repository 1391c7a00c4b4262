set(TARN_REPORT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarniscsitop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarniscsitopc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Backstores.h
    ${CMAKE_CURRENT_LIST_DIR}/LunWalk.h)
