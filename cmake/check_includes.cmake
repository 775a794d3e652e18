# Fails when one of the checked files includes a header it may not use. Run
# by the build (see zv_check_includes in ZvTargets.cmake):
#   cmake -DSOURCE_DIR=<dir> [-DFILE_LIST=<file>] ["-DDIRS=<dirs>"] [-DFLAT=ON]
#         ["-DEXCLUDE=<regex>"] "-DFORBIDDEN=<patterns>" "-DSCOPE=<pattern>"
#         "-DALLOWED=<patterns>" ["-DOWNERS=<prefix=owner...>"]
#         ["-DSELF=<owner>"] ["-DALLOWED_OWNERS=<owners>"]
#         ["-DEXCEPTIONS=<file:header...>"] -DLABEL=<text>
#         -DSTAMP=<file> -DDEPFILE=<file> -DCACHE=<file> -P check_includes.cmake
# The files are those FILE_LIST names (one a line, relative to SOURCE_DIR)
# and the .cc and .h files found under DIRS (relative to SOURCE_DIR, only
# their own entries with FLAT) when the check runs, except paths matching
# EXCLUDE and anything under node_modules/. Listing the directories as the
# build runs, rather than when it is configured, spares every build a walk
# of the tree: DEPFILE names each file and directory read, so the check
# runs again only after one of them changed (a directory changes when an
# entry is added or removed).
#
# Patterns are regular expressions matched against the quoted include path
# ("net/log/net_log.h"); "|" separates the list items, so a pattern never
# uses alternation. An include is refused when it matches one of FORBIDDEN,
# or when it matches SCOPE and none of ALLOWED.
#
# OWNERS maps path prefixes to the libraries whose folders they are
# ("net/http/=net_http"); a path belongs to the owner of its longest
# prefix. With SELF, an include that belongs to an owner other than SELF
# and outside ALLOWED_OWNERS is refused, unless "<file>:<header>" is one
# of EXCEPTIONS.
#
# CACHE keeps the files that passed with their modification times, so that
# a run reads only the files changed since (and everything again when the
# rules or this script change). A time no earlier than the second the
# recording run started is not trusted: the file may have changed within
# that second.

cmake_minimum_required(VERSION 3.25)

string(TIMESTAMP started "%s" UTC)
foreach(list_var FORBIDDEN ALLOWED DIRS OWNERS ALLOWED_OWNERS EXCEPTIONS)
  string(REPLACE "|" ";" ${list_var} "${${list_var}}")
endforeach()
set(code_regex "\\.(cc|h)$")

# The files to check, and the directories whose listing chose them.
set(files)
set(walked)
if(FILE_LIST)
  file(STRINGS "${FILE_LIST}" files)
endif()
foreach(dir ${DIRS})
  list(APPEND walked "${dir}")
  if(FLAT)
    file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${dir}/*.cc"
         "${SOURCE_DIR}/${dir}/*.h")
  else()
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}"
         "${SOURCE_DIR}/${dir}/*")
  endif()
  list(FILTER entries EXCLUDE REGEX "(^|/)node_modules(/|$)")
  if(EXCLUDE)
    list(FILTER entries EXCLUDE REGEX "${EXCLUDE}")
  endif()
  foreach(entry ${entries})
    if(entry MATCHES "${code_regex}")
      list(APPEND files "${entry}")
    elseif(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
      list(APPEND walked "${entry}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES files)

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

# Sets `out` to the owner of `path` under OWNERS, empty when none: the
# owner of its folder, else of the nearest folder above it that has one.
foreach(entry ${OWNERS})
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} prefix)
  math(EXPR after "${at} + 1")
  string(SUBSTRING "${entry}" ${after} -1 "owner_at_${prefix}")
endforeach()
function(owner_of out path)
  get_filename_component(folder "${path}" DIRECTORY)
  while(folder)
    if(DEFINED "owner_at_${folder}/")
      set(${out} "${owner_at_${folder}/}" PARENT_SCOPE)
      return()
    endif()
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The rules the cache was made under.
file(MD5 "${CMAKE_CURRENT_LIST_FILE}" script_hash)
string(MD5 rules_hash "${script_hash}|${FORBIDDEN}|${SCOPE}|${ALLOWED}|${OWNERS}|${SELF}|${ALLOWED_OWNERS}|${EXCEPTIONS}")
set(cache_trusted_before 0)
if(EXISTS "${CACHE}")
  file(STRINGS "${CACHE}" cache_lines)
  list(POP_FRONT cache_lines cache_header)
  if(cache_header MATCHES "^${rules_hash} ([0-9]+)$")
    set(cache_trusted_before ${CMAKE_MATCH_1})
    foreach(line ${cache_lines})
      if(line MATCHES "^([0-9]+) (.*)$")
        set("passed_at_${CMAKE_MATCH_2}" ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
endif()

set(violations "")
set(passed "")
foreach(file ${files})
  file(TIMESTAMP "${SOURCE_DIR}/${file}" modified "%s" UTC)
  if(modified STREQUAL "")
    continue()  # Listed but gone: nothing to check.
  endif()
  if(DEFINED "passed_at_${file}" AND "${passed_at_${file}}" STREQUAL modified
     AND modified LESS cache_trusted_before)
    string(APPEND passed "${modified} ${file}\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^#include \"")
  set(file_refused FALSE)
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
    matches_any(refused "${header}" ${FORBIDDEN})
    set(why "")
    if(NOT refused AND SCOPE AND header MATCHES "${SCOPE}")
      matches_any(permitted "${header}" ${ALLOWED})
      if(NOT permitted)
        set(refused TRUE)
      endif()
    endif()
    if(NOT refused AND SELF)
      owner_of(header_owner "${header}")
      if(header_owner AND NOT header_owner STREQUAL SELF
         AND NOT header_owner IN_LIST ALLOWED_OWNERS
         AND NOT "${file}:${header}" IN_LIST EXCEPTIONS)
        set(refused TRUE)
        set(why " (${header_owner}, which ${SELF} does not depend on)")
      endif()
    endif()
    if(refused)
      string(APPEND violations "\n  ${file}: \"${header}\"${why}")
      set(file_refused TRUE)
    endif()
  endforeach()
  if(NOT file_refused)
    string(APPEND passed "${modified} ${file}\n")
  endif()
endforeach()

file(WRITE "${CACHE}" "${rules_hash} ${started}\n${passed}")
if(violations)
  message(FATAL_ERROR "${LABEL} may not include these headers, which "
                      "belong to layers it does not build on:${violations}")
endif()

# Every file and directory read, for the build to rerun the check when one
# changes.
set(depends)
foreach(path ${files} ${walked})
  string(REPLACE " " "\\ " path "${SOURCE_DIR}/${path}")
  string(APPEND depends " \\\n  ${path}")
endforeach()
if(FILE_LIST)
  string(APPEND depends " \\\n  ${FILE_LIST}")
endif()
file(WRITE "${DEPFILE}" "${STAMP}:${depends}\n")
file(TOUCH "${STAMP}")
