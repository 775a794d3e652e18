# Fails when a file of one layer of the WebDriver server includes a header
# of a layer it may not use. Run by the build (see CMakeLists.txt):
#   cmake -DLAYER=<name> "-DALLOWED=<layers>" "-DFILES=<files>"
#         -DSTAMP=<file> -P check_layer_includes.cmake
# A header "webdriver/<dir>/x.h" belongs to the layer <dir>; one directly
# under webdriver/ belongs to "commands". "|" separates the list items.

cmake_minimum_required(VERSION 3.16)

string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" files "${FILES}")
set(violations "")
foreach(file ${files})
  file(STRINGS "${file}" includes REGEX "^#include \"webdriver/")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"webdriver/([^\"]*)\".*" "\\1" header
           "${line}")
    if(header MATCHES "^([a-z_0-9]+)/")
      set(layer ${CMAKE_MATCH_1})
    else()
      set(layer commands)
    endif()
    if(NOT layer IN_LIST allowed)
      string(APPEND violations
             "\n  ${file}: \"webdriver/${header}\" (layer ${layer})")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "The ${LAYER} layer may include only the layers "
                      "${allowed}; these includes reach others:${violations}")
endif()
file(TOUCH "${STAMP}")
