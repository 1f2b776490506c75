# Debian's cross compiler for 32-bit ARM with hardware floating point (a
# Raspberry Pi on a 32-bit system); programs built with it run here under
# qemu-user.
set(SITECARD_CROSS_TRIPLE arm-linux-gnueabihf)
set(SITECARD_CROSS_QEMU qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
