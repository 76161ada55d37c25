# What the Linux cross toolchain files share. Each sets CMAKE_SYSTEM_PROCESSOR
# and QUORVEX_TRIPLET (the prefix of Debian's cross compilers) first. The
# programs are linked statically, so that they run without the target's
# shared libraries.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QUORVEX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEX_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
