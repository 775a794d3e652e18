# Fails when one of FILES includes a header it may not use. Run by the
# build (see zv_check_includes in ZvTargets.cmake):
#   cmake -DFILE_LIST=<file> -DSOURCE_DIR=<dir> "-DFORBIDDEN=<patterns>"
#         "-DSCOPE=<pattern>" "-DALLOWED=<patterns>" -DLABEL=<text>
#         -DSTAMP=<file> -P check_includes.cmake
# FILE_LIST names the files to check, one a line, relative to SOURCE_DIR
# (a list in a file, since a whole area's paths outgrow a command line).
# Patterns are regular expressions matched against the quoted include path
# ("net/log/net_log.h"); "|" separates the list items, so a pattern never
# uses alternation. An include is refused when it matches one of FORBIDDEN,
# or when it matches SCOPE and none of ALLOWED.

cmake_minimum_required(VERSION 3.16)

file(STRINGS "${FILE_LIST}" files)
string(REPLACE "|" ";" forbidden "${FORBIDDEN}")
string(REPLACE "|" ";" allowed "${ALLOWED}")

# Sets `out` to TRUE when `header` matches one of the patterns that follow.
function(matches_any out header)
  foreach(pattern ${ARGN})
    if(header MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

set(violations "")
foreach(file ${files})
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
    matches_any(refused "${header}" ${forbidden})
    if(NOT refused AND SCOPE AND header MATCHES "${SCOPE}")
      matches_any(permitted "${header}" ${allowed})
      if(NOT permitted)
        set(refused TRUE)
      endif()
    endif()
    if(refused)
      string(APPEND violations "\n  ${file}: \"${header}\"")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "${LABEL} may not include these headers, which "
                      "belong to layers it does not build on:${violations}")
endif()
file(TOUCH "${STAMP}")
