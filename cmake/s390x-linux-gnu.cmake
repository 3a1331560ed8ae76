# Cross build for big-endian 64-bit IBM Z Linux with Debian's g++-s390x-linux-gnu:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LORVAN_CROSS_TRIPLE s390x-linux-gnu)
set(LORVAN_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/LorvanLinuxCross.cmake)
