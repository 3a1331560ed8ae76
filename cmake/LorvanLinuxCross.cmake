# Shared part of the Linux cross toolchain files: Debian's cross compilers
# (g++-TRIPLE) and their sysroot in /usr/TRIPLE. The including file sets
# CMAKE_SYSTEM_PROCESSOR and LORVAN_CROSS_TRIPLE first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${LORVAN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LORVAN_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${LORVAN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs run under qemu-user with this sysroot (tests/cross).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${LORVAN_QEMU_ARCH} -L /usr/${LORVAN_CROSS_TRIPLE})
