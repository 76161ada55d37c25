# Build for 32-bit x86 Linux (Debian: g++-i686-linux-gnu). The programs run
# directly on an x86-64 host.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORVEX_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
