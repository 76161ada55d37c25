# The layering test: every include of the converter's code, read against
# what its folder may include (RULES, written by src/CMakeLists.txt from the
# folders' links). Run as
#
#   cmake -DSOURCE_DIR=<src> -DRULES=<build>/layers.cmake -P check_layers.cmake
#
# Each include names a folder and a file in it; a folder includes its own
# files and those of the folders its library reaches through its links.
# Every break is one line that names the file, the include and the rule.
cmake_minimum_required(VERSION 3.25)
include(${RULES})
get_filename_component(SOURCE_DIR ${SOURCE_DIR} ABSOLUTE)

set(breaks 0)
function(report line)
  message("${line}")
  math(EXPR count "${breaks} + 1")
  set(breaks ${count} PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS layers)
  if(folder IN_LIST uses_${folder})
    report("src/${folder}: its links reach back to it: a cycle of layers lets includes run up")
  endif()
endforeach()

file(GLOB loose RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry IN LISTS loose)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${entry} AND NOT entry STREQUAL "CMakeLists.txt")
    report("src/${entry}: a file directly in src/: every file belongs to a folder's layer")
  elseif(IS_DIRECTORY ${SOURCE_DIR}/${entry} AND NOT entry IN_LIST layers)
    report("src/${entry}: a folder that is no layer: src/CMakeLists.txt gives each folder a library")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
list(SORT sources)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT folder IN_LIST layers)
    continue()
  endif()
  set(allowed ${folder} ${uses_${folder}})
  list(JOIN allowed ", " allowed_text)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    if(NOT included MATCHES "^([^/]+)/[^/]+$")
      report("src/${source}: #include \"${included}\": an include names the folder that holds the file")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    if(NOT EXISTS ${SOURCE_DIR}/${included})
      report("src/${source}: #include \"${included}\": no such file in src/")
    elseif(NOT target IN_LIST allowed)
      report("src/${source}: #include \"${included}\": ${folder} may include only ${allowed_text}")
    endif()
  endforeach()
endforeach()

if(breaks GREATER 0)
  message(FATAL_ERROR "${breaks} include(s) break the layering")
endif()
message("the layering holds: ${layers}")
