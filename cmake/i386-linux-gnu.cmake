# SPDX-License-Identifier: Apache-2.0
# Cross build for i386 with Debian's cross compilers
# (crossbuild-essential-i386) and the :i386 development packages of a
# multiarch system. The binaries run natively on an amd64 kernel, so the
# tests run as they are.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(PKG_CONFIG_EXECUTABLE i686-linux-gnu-pkg-config CACHE FILEPATH "pkg-config of the target")
# Built programs run as they are (the sample tree builder, gtest discovery);
# an emulator is what makes CMake name them by their path.
set(CMAKE_CROSSCOMPILING_EMULATOR env)
