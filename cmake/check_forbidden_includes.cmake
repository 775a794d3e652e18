# Fails when one of FILES includes a header under one of the FORBIDDEN
# directories. Run by the build (see zv_forbid_includes in ZvTargets.cmake):
#   cmake "-DFILES=<files>" "-DFORBIDDEN=<dirs>" -DLABEL=<text>
#         -DSTAMP=<file> -P check_forbidden_includes.cmake
# "|" separates the list items; a directory is written like "net/log".

cmake_minimum_required(VERSION 3.16)

string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" forbidden "${FORBIDDEN}")
set(violations "")
foreach(file ${files})
  file(STRINGS "${file}" includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
    foreach(dir ${forbidden})
      string(FIND "${header}" "${dir}/" at)
      if(at EQUAL 0)
        string(APPEND violations "\n  ${file}: \"${header}\"")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  string(REPLACE ";" ", " shown "${forbidden}")
  message(FATAL_ERROR "Files under ${LABEL} may not include ${shown}:${violations}")
endif()
file(TOUCH "${STAMP}")
