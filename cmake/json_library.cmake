# JSON is read through nlohmann-json (Debian: nlohmann-json3-dev): headers
# alone, the same for every target, so the cross builds take the build
# machine's copy too. They see it through a folder of its own, which holds
# nothing else: the machine's /usr/include would put its C library's
# headers before the target's. The target quorvex_json.
find_path(QUORVEX_JSON_ROOT nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUORVEX_JSON_ROOT)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
set(json_folder ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${json_folder})
file(CREATE_LINK ${QUORVEX_JSON_ROOT}/nlohmann ${json_folder}/nlohmann SYMBOLIC)
add_library(quorvex_json INTERFACE)
target_include_directories(quorvex_json SYSTEM INTERFACE ${json_folder})
