# Shared compile settings and the helpers every area's CMakeLists uses.

add_library(zv_warnings INTERFACE)
target_compile_options(zv_warnings INTERFACE -Wall -Wextra -Werror -fno-exceptions)
# Source paths in log lines and locations come out relative to the repository.
target_compile_options(zv_warnings INTERFACE
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
# Stack traces walk the chain of frame pointers (base/debug/stack_trace.h).
target_compile_options(zv_warnings INTERFACE -fno-omit-frame-pointer)

if(ZV_SANITIZE_ADDRESS AND ZV_SANITIZE_THREAD)
  message(FATAL_ERROR "Choose one of ZV_SANITIZE_ADDRESS and ZV_SANITIZE_THREAD")
endif()
# Sanitizer instrumentation makes g++'s flow analysis report uninitialised
# reads that cannot happen; the plain build keeps the warning.
if((ZV_SANITIZE_ADDRESS OR ZV_SANITIZE_THREAD) AND
   CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zv_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
# The heap and the value arenas free with the sized operator delete of
# C++14; g++ declares it by default, clang before 16 only on request.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsized-deallocation>)
endif()
if(ZV_SANITIZE_ADDRESS)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZV_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Sets `out` to the directories that follow (relative to the current
# directory) written from the repository root; "." names the current
# directory itself.
function(zv_dirs_from_root out)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  list(TRANSFORM ARGN PREPEND "${here}/" OUTPUT_VARIABLE dirs)
  list(TRANSFORM dirs REPLACE "/\\.$" "")
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# zv_area_library(NAME <target> [DIRS <dirs>...] [EXCLUDE <regex>]
#                 [DEPS <libs>...])
# One static library per area: every .cc under the given directories except
# tests (*_unittest.cc), benchmarks, programs (*_main.cc) and files whose
# path matches EXCLUDE.
function(zv_area_library)
  cmake_parse_arguments(ARG "" "NAME;EXCLUDE" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "(_unittest|_main|_benchmark)\\.cc$")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} Threads::Threads
                        PRIVATE zv_warnings)
  # For zv_library_layers: the library's folders from the repository root,
  # and what it depends on.
  zv_dirs_from_root(dirs ${ARG_DIRS})
  set_property(GLOBAL APPEND PROPERTY ZV_AREA_LIBRARIES ${ARG_NAME})
  set_property(GLOBAL PROPERTY ZV_AREA_LIBRARY_DIRS_${ARG_NAME} ${dirs})
  set_property(GLOBAL PROPERTY ZV_AREA_LIBRARY_DEPS_${ARG_NAME} ${ARG_DEPS})
endfunction()

# zv_check_includes(NAME <name> LABEL <text> [FILES <files>...]
#                   [DIRS <dirs>... [FLAT] [EXCLUDE <regex>]]
#                   [FORBIDDEN <patterns>...] [SCOPE <pattern> ALLOWED <patterns>...]
#                   [OWNERS <prefix=owner>... SELF <owner> [ALLOWED_OWNERS <owners>...]
#                    [EXCEPTIONS <file:header>...]]
#                   [TARGET <target>])
# The one include check of the tree (cmake/check_includes.cmake): the build
# fails while one of the checked files includes a header matching one of
# FORBIDDEN, one matching SCOPE but none of ALLOWED, or (with SELF) one in
# a folder of an owner other than SELF and ALLOWED_OWNERS. The checked
# files are FILES (absolute paths) and the .cc and .h files under DIRS
# (from the repository root; only their own entries with FLAT) whose paths
# do not match EXCLUDE. The directories are listed when the check runs,
# not when the build is configured, so that no build walks the tree to
# learn whether one of them has new files. Patterns are regular
# expressions over the quoted include path, without alternation. The check
# runs before TARGET is built, or with every build when no TARGET is
# given; it runs again only once a file or directory it read has changed,
# and then reads only the files changed since they last passed.
function(zv_check_includes)
  cmake_parse_arguments(ARG "FLAT" "NAME;LABEL;SCOPE;TARGET;EXCLUDE;SELF"
                        "FILES;DIRS;FORBIDDEN;ALLOWED;OWNERS;ALLOWED_OWNERS;EXCEPTIONS"
                        ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_includes)
  set(stamp ${base}.stamp)
  set(list_args)
  set(list_file)
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES REPLACE "^${CMAKE_SOURCE_DIR}/" "" OUTPUT_VARIABLE relative)
    string(REPLACE ";" "\n" listed "${relative}")
    set(list_file ${base}.list)
    file(GENERATE OUTPUT ${list_file} CONTENT "${listed}\n")
    set(list_args -DFILE_LIST=${list_file})
  endif()
  foreach(list_var DIRS FORBIDDEN ALLOWED OWNERS ALLOWED_OWNERS EXCEPTIONS)
    string(REPLACE ";" "|" ${list_var}_arg "${ARG_${list_var}}")
  endforeach()
  set(script ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} ${list_args}
            "-DDIRS=${DIRS_arg}" -DFLAT=${ARG_FLAT} "-DEXCLUDE=${ARG_EXCLUDE}"
            "-DFORBIDDEN=${FORBIDDEN_arg}" "-DSCOPE=${ARG_SCOPE}"
            "-DALLOWED=${ALLOWED_arg}" "-DOWNERS=${OWNERS_arg}"
            "-DSELF=${ARG_SELF}" "-DALLOWED_OWNERS=${ALLOWED_OWNERS_arg}"
            "-DEXCEPTIONS=${EXCEPTIONS_arg}" "-DLABEL=${ARG_LABEL}"
            -DSTAMP=${stamp} -DDEPFILE=${base}.d -DCACHE=${base}.cache
            -P ${script}
    DEPENDS ${ARG_FILES} ${list_file} ${script}
    DEPFILE ${base}.d
    COMMENT "Checking the includes of ${ARG_LABEL}"
    VERBATIM)
  if(ARG_TARGET)
    add_custom_target(${ARG_NAME}_includes DEPENDS ${stamp})
    add_dependencies(${ARG_TARGET} ${ARG_NAME}_includes)
  else()
    add_custom_target(${ARG_NAME}_includes ALL DEPENDS ${stamp})
  endif()
endfunction()

# zv_forbid_includes(TARGET <target> DIRS <dirs>... FORBIDDEN <dirs>...)
# Makes TARGET fail to build while a file under one of DIRS (relative to the
# current directory) includes a header under one of the FORBIDDEN
# directories (written from the repository root, like "net/log"): the
# layers inside one library.
function(zv_forbid_includes)
  cmake_parse_arguments(ARG "" "TARGET" "DIRS;FORBIDDEN" ${ARGN})
  zv_dirs_from_root(dirs ${ARG_DIRS})
  list(TRANSFORM ARG_FORBIDDEN PREPEND "^" OUTPUT_VARIABLE patterns)
  list(TRANSFORM patterns APPEND "/")
  string(REPLACE ";" "_" name "${ARG_TARGET}_${ARG_DIRS}")
  string(REPLACE "/" "_" name "${name}")
  string(REGEX REPLACE "_\\.$" "" name "${name}")
  string(REPLACE ";" "," dirs_shown "${dirs}")
  zv_check_includes(NAME ${name} LABEL "${dirs_shown}" DIRS ${dirs}
                    FORBIDDEN ${patterns} TARGET ${ARG_TARGET})
endfunction()

# zv_layer_order("<dirs of the lowest layer>" "<dirs of the next>" ...)
# The order of the tree's areas, lowest first, each argument one layer
# (directories from the repository root, separated by spaces). The build
# fails while a file of one layer includes a header of any layer above it;
# includes within a layer and downwards are free.
function(zv_layer_order)
  set(count ${ARGC})
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET ARGN ${index} layer)
    string(REPLACE " " ";" dirs "${layer}")
    set(higher)
    math(EXPR next "${index} + 1")
    if(next LESS count)
      foreach(upper RANGE ${next} ${last})
        list(GET ARGN ${upper} upper_layer)
        string(REPLACE " " ";" upper_dirs "${upper_layer}")
        list(TRANSFORM upper_dirs PREPEND "^")
        list(TRANSFORM upper_dirs APPEND "/")
        list(APPEND higher ${upper_dirs})
      endforeach()
    endif()
    if(NOT higher)
      continue()
    endif()
    list(GET dirs 0 first)
    string(REPLACE "/" "_" name "layer_${first}")
    string(REPLACE ";" ", " shown "${dirs}")
    zv_check_includes(NAME ${name} LABEL "the layer of ${shown}"
                      DIRS ${dirs} FORBIDDEN ${higher})
  endforeach()
endfunction()

# zv_library_layers(AREA <dir> [EXCEPTIONS <file:header>...])
# The zv_area_library libraries whose folders are under AREA (from the
# repository root) may include, of that area, only their own headers and
# those of the libraries they depend on (their DEPS, and theirs in turn):
# a header belongs to the library of its nearest folder that one lists.
# Tests (*_unittest.cc) are programs above every library and are not
# checked. EXCEPTIONS lists the includes, as "<file>:<header>", that still
# break the rule. Call it once every library of the area is declared.
function(zv_library_layers)
  cmake_parse_arguments(ARG "" "AREA" "EXCEPTIONS" ${ARGN})
  get_property(libraries GLOBAL PROPERTY ZV_AREA_LIBRARIES)
  set(owners)
  set(area_libraries)
  foreach(library ${libraries})
    get_property(dirs GLOBAL PROPERTY ZV_AREA_LIBRARY_DIRS_${library})
    foreach(dir ${dirs})
      if(dir MATCHES "^${ARG_AREA}(/|$)")
        list(APPEND owners "${dir}/=${library}")
        list(APPEND area_libraries ${library})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES area_libraries)
  foreach(library ${area_libraries})
    # Everything the library builds on, however indirectly.
    set(closure)
    get_property(pending GLOBAL PROPERTY ZV_AREA_LIBRARY_DEPS_${library})
    while(pending)
      list(POP_FRONT pending dep)
      if(dep IN_LIST closure OR NOT dep IN_LIST libraries)
        continue()
      endif()
      list(APPEND closure ${dep})
      get_property(more GLOBAL PROPERTY ZV_AREA_LIBRARY_DEPS_${dep})
      list(APPEND pending ${more})
    endwhile()
    # Its folders, without those of other libraries nested in them.
    get_property(dirs GLOBAL PROPERTY ZV_AREA_LIBRARY_DIRS_${library})
    set(nested)
    foreach(entry ${owners})
      string(REGEX REPLACE "/=.*$" "" other_dir "${entry}")
      string(REGEX REPLACE "^.*=" "" other "${entry}")
      if(other STREQUAL library)
        continue()
      endif()
      foreach(dir ${dirs})
        string(LENGTH "${dir}/" length)
        string(SUBSTRING "${other_dir}" 0 ${length} start)
        if(start STREQUAL "${dir}/")
          list(APPEND nested "${other_dir}")
        endif()
      endforeach()
    endforeach()
    set(exclude "_unittest\\.cc$")
    if(nested)
      list(JOIN nested "|" nested_alternatives)
      string(APPEND exclude "|^(${nested_alternatives})/")
    endif()
    string(REPLACE "/" "_" name "library_${library}")
    zv_check_includes(NAME ${name} LABEL "the library ${library}"
                      DIRS ${dirs} EXCLUDE "${exclude}" OWNERS ${owners}
                      SELF ${library} ALLOWED_OWNERS ${closure}
                      EXCEPTIONS ${ARG_EXCEPTIONS} TARGET ${library})
  endforeach()
endfunction()

# zv_area_tests(NAME <target> DIRS <dirs>... [EXCLUDE <regex>] DEPS <libs>...)
# One test binary per area from every *_unittest.cc under the directories
# whose path does not match EXCLUDE.
function(zv_area_tests)
  cmake_parse_arguments(ARG "" "NAME;EXCLUDE" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_unittest.cc)
    list(APPEND sources ${found})
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  zv_tests(NAME ${ARG_NAME} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

# zv_name_plain_checks(<test program>)
# A plain failed check writes nothing; in a test program it names itself
# on stderr before it traps (base/test/plain_check_texts_for_testing.cc),
# so that a death test can tell which check stopped the process.
function(zv_name_plain_checks target)
  target_link_options(${target} PRIVATE
                      "LINKER:--undefined=zv_plain_check_texts_installed")
endfunction()

# zv_tests(NAME <target> SOURCES <files>... DEPS <libs>...)
# One test binary of the given test sources, its tests registered with ctest.
function(zv_tests)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} zv_warnings
                        GTest::gmock GTest::gtest_main)
  zv_name_plain_checks(${ARG_NAME})
  # One value per property: gtest_discover_tests splits list values.
  set(test_properties ENVIRONMENT "AR_SOURCE_ROOT=${CMAKE_SOURCE_DIR}")
  if(ZV_SANITIZE_ADDRESS)
    # Leaks inside the system's own libraries are listed there.
    list(APPEND test_properties ENVIRONMENT_MODIFICATION
         "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tools/lsan_suppressions.txt")
  endif()
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES ${test_properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Sets `out` to a python3 that can import `modules` (as written after
# "import"). The first python3 on PATH may be another installation without
# the Debian packages tools/install-deps installs; the system's own is then
# tried. Falls back to the first one on PATH, whose tests then fail loudly.
function(zv_find_python3_with out modules)
  find_program(_zv_path_python3 NAMES python3)
  find_program(_zv_system_python3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  foreach(candidate ${_zv_path_python3} ${_zv_system_python3})
    execute_process(COMMAND ${candidate} -c "import ${modules}"
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
      set(${out} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} ${_zv_path_python3} PARENT_SCOPE)
endfunction()

# zv_fuzzer(NAME <program> SOURCES <files>... DEPS <libs>...
#           [CORPUS <file> TAG <tag>])
# A libFuzzer program (clang builds only: `make fuzz`). Its entry point is
# shared with a test program that replays the same committed corpus (lines
# "<tag> <hex>") under g++, so what a fuzzer once found stays a test.
# zv_write_fuzzer_list() lists every fuzzer, its corpus and its tag in
# fuzzers.txt of the build directory for tools/run-fuzzers.
function(zv_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;CORPUS;TAG" "SOURCES;DEPS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} zv_warnings)
  # A failed plain check names itself and aborts, which the fuzzer records
  # with its input (a bare trap would end the run with nothing kept).
  zv_name_plain_checks(${ARG_NAME})
  set(corpus "${ARG_CORPUS}")
  if(corpus AND NOT IS_ABSOLUTE "${corpus}")
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${corpus}")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZV_FUZZERS
               "${ARG_NAME}|$<TARGET_FILE:${ARG_NAME}>|${corpus}|${ARG_TAG}")
  set_property(GLOBAL APPEND PROPERTY ZV_FUZZER_TARGETS ${ARG_NAME})
endfunction()

function(zv_write_fuzzer_list)
  get_property(entries GLOBAL PROPERTY ZV_FUZZERS)
  get_property(targets GLOBAL PROPERTY ZV_FUZZER_TARGETS)
  string(REPLACE ";" "\n" lines "${entries}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${lines}\n")
  add_custom_target(fuzzers)
  if(targets)
    add_dependencies(fuzzers ${targets})
  endif()
endfunction()
