# Cross build for 32-bit ARM Linux, hard float (ARMv7-A with VFPv3-D16, Debian's
# armhf baseline), with Debian's g++-arm-linux-gnueabihf:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LORVAN_CROSS_TRIPLE arm-linux-gnueabihf)
set(LORVAN_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/LorvanLinuxCross.cmake)
