# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LORVAN_CROSS_TRIPLE aarch64-linux-gnu)
set(LORVAN_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/LorvanLinuxCross.cmake)
