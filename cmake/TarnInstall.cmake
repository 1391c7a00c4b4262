# SPDX-License-Identifier: Apache-2.0
# Install rules of the plug-in: the library with its SONAME links, the public
# header, a CMake package (tarniscsitop::tarniscsitop) and a pkg-config file.
# Included from src/, where the tarniscsitop target is defined. All of it is
# the component "tarniscsitop", so that hosts' tests can install the library
# alone; a plain cmake --install installs every component.
include(CMakePackageConfigHelpers)

set(TARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarniscsitop)

install(TARGETS tarniscsitop
    EXPORT tarniscsitopTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tarniscsitop)
install(FILES ${PROJECT_SOURCE_DIR}/include/tarniscsitop.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT tarniscsitop)

install(EXPORT tarniscsitopTargets
    NAMESPACE tarniscsitop::
    DESTINATION ${TARN_CMAKE_DIR}
    COMPONENT tarniscsitop)
configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/tarniscsitopConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/tarniscsitopConfig.cmake
    INSTALL_DESTINATION ${TARN_CMAKE_DIR})
write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/tarniscsitopConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/tarniscsitopConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/tarniscsitopConfigVersion.cmake
    DESTINATION ${TARN_CMAKE_DIR}
    COMPONENT tarniscsitop)

# Paths in the .pc file are relative to the file itself, so that a --prefix
# given to cmake --install (or DESTDIR) holds as well as the configured one;
# a distribution's package, installed at its prefix only, gives plain paths.
option(TARNISCSITOP_PC_RELOCATABLE "Paths in the pkg-config file relative to the file" ON)
set(TARN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(TARN_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(TARN_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${TARN_PC_DIR}" OR NOT TARNISCSITOP_PC_RELOCATABLE)
  set(TARN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH TARN_PC_UP /prefix/${TARN_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" TARN_PC_UP "${TARN_PC_UP}")
  set(TARN_PC_PREFIX "\${pcfiledir}/${TARN_PC_UP}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tarniscsitop.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/tarniscsitop.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarniscsitop.pc
    DESTINATION ${TARN_PC_DIR} COMPONENT tarniscsitop)
