# PNG goes through libspng, with zlib: the target quorvex_png_libraries.
#
# A native build that links dynamically takes the system's libraries
# (Debian: libspng-dev, zlib1g-dev). A static program (the release) and the
# cross builds (s390x, i686, Windows) need them as static archives for their
# target, which Debian ships only for zlib, on the host and for MinGW
# (libz-mingw-w64-dev). What is missing is compiled here from Debian's
# source packages, fetched into the build tree with apt-get source (which
# needs a deb-src entry), without the project's warnings.

# Sets out to the folder that Debian's source package holds, fetching and
# unpacking it on the first configure.
function(quorvex_debian_source package out)
  set(base ${CMAKE_BINARY_DIR}/debian-sources/${package})
  file(MAKE_DIRECTORY ${base})
  foreach(attempt fetched fetching)
    file(GLOB entries ${base}/*)
    foreach(entry IN LISTS entries)
      if(IS_DIRECTORY ${entry})
        set(${out} ${entry} PARENT_SCOPE)
        return()
      endif()
    endforeach()
    if(attempt STREQUAL fetched)
      message(STATUS "Quorvex: fetching Debian's source of ${package}")
      execute_process(COMMAND apt-get source ${package} WORKING_DIRECTORY ${base}
                      RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
      if(result)
        message(FATAL_ERROR "apt-get source ${package} failed; it needs a deb-src entry and dpkg-dev:\n${error}")
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "apt-get source ${package} unpacked no folder in ${base}")
endfunction()

add_library(quorvex_png_libraries INTERFACE)
if(NOT CMAKE_CROSSCOMPILING AND NOT QUORVEX_STATIC)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng zlib)
  target_link_libraries(quorvex_png_libraries INTERFACE PkgConfig::SPNG)
  return()
endif()

enable_language(C)
find_library(QUORVEX_ZLIB_ARCHIVE NAMES libz.a)
find_path(QUORVEX_ZLIB_INCLUDE zlib.h)
if(QUORVEX_ZLIB_ARCHIVE AND QUORVEX_ZLIB_INCLUDE)
  add_library(quorvex_zlib STATIC IMPORTED)
  set_target_properties(quorvex_zlib PROPERTIES IMPORTED_LOCATION ${QUORVEX_ZLIB_ARCHIVE}
                                                INTERFACE_INCLUDE_DIRECTORIES ${QUORVEX_ZLIB_INCLUDE})
else()
  quorvex_debian_source(zlib zlib_source)
  set(zlib_files adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
  list(TRANSFORM zlib_files PREPEND ${zlib_source}/)
  list(TRANSFORM zlib_files APPEND .c)
  add_library(quorvex_zlib STATIC ${zlib_files})
  target_include_directories(quorvex_zlib SYSTEM PUBLIC ${zlib_source})
  set_target_properties(quorvex_zlib PROPERTIES COMPILE_OPTIONS -w)
endif()

quorvex_debian_source(libspng spng_source)
add_library(quorvex_spng STATIC ${spng_source}/spng/spng.c)
target_include_directories(quorvex_spng SYSTEM PUBLIC ${spng_source}/spng)
target_compile_definitions(quorvex_spng PUBLIC SPNG_STATIC)
set_target_properties(quorvex_spng PROPERTIES COMPILE_OPTIONS -w)
# Its SSE filters need SSE2, which a 32-bit x86 target does not assume.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
  target_compile_definitions(quorvex_spng PRIVATE SPNG_DISABLE_OPT)
endif()
target_link_libraries(quorvex_spng PUBLIC quorvex_zlib)
if(NOT WIN32)
  target_link_libraries(quorvex_spng PUBLIC m)
endif()
target_link_libraries(quorvex_png_libraries INTERFACE quorvex_spng)
