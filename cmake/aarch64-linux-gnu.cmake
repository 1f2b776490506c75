# Debian's cross compiler for 64-bit ARM (a Raspberry Pi 3 or later); programs
# built with it run here under qemu-user.
set(SITECARD_CROSS_TRIPLE aarch64-linux-gnu)
set(SITECARD_CROSS_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
