# Cross build for 64-bit big-endian IBM Z (Debian: g++-s390x-linux-gnu), run
# under user-mode emulation (Debian: qemu-user).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QUORVEX_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

find_program(QEMU_S390X_PROGRAM qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_S390X_PROGRAM})
