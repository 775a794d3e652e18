# Runs check_includes.cmake over small trees it writes under WORK_DIR and
# checks what the build relies on: refused includes fail the check and are
# named, exceptions and allowed owners pass, FLAT and EXCLUDE choose the
# files, the dependency file names every file and directory read, a file
# changed since it passed is read again, and a file gone since the last
# run is no error.
#   cmake -DSCRIPT=<check_includes.cmake> -DWORK_DIR=<dir> -P check_includes_test.cmake

cmake_minimum_required(VERSION 3.25)

set(tree "${WORK_DIR}/tree")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${tree}")
set(failures 0)

# `condition` is the text of an if() condition.
function(expect condition what)
  cmake_language(EVAL CODE "
    if(${condition})
      set(held TRUE)
    else()
      set(held FALSE)
    endif()")
  if(NOT held)
    message(SEND_ERROR "expected: ${what}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

function(write path)
  string(REPLACE ";" "\n" lines "${ARGN}")
  file(WRITE "${tree}/${path}" "${lines}\n")
endfunction()

# Runs the check as NAME with the -D arguments that follow; sets
# `<NAME>_result` (0 passed) and `<NAME>_output`.
function(run_check name)
  set(args)
  foreach(arg ${ARGN})
    list(APPEND args "-D${arg}")
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} ${args}
            -DLABEL=${name} -DSTAMP=${WORK_DIR}/${name}.stamp
            -DDEPFILE=${WORK_DIR}/${name}.d -DCACHE=${WORK_DIR}/${name}.cache
            -P ${SCRIPT}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${name}_result ${result} PARENT_SCOPE)
  set(${name}_output "${out}${err}" PARENT_SCOPE)
endfunction()

# A layer may not include one above it; its nested folders are walked.
write(low/a.h "#include \"low/b.h\"")
write(low/deep/c.cc "#include \"high/h.h\"  // upwards")
write(low/deep/notes.txt "#include \"high/h.h\"")
write(high/h.h "#include \"low/a.h\"")
run_check(layer DIRS=low FORBIDDEN=^high/)
expect("NOT layer_result EQUAL 0" "an include of a higher layer fails the check")
string(FIND "${layer_output}" "low/deep/c.cc: \"high/h.h\"" named)
expect("named GREATER -1" "the refused include is named with its file")
string(FIND "${layer_output}" "notes.txt" named_text)
expect("named_text EQUAL -1" "files other than .cc and .h are not read")
expect("NOT EXISTS ${WORK_DIR}/layer.stamp" "a failed check leaves no stamp")

# FLAT reads only the folder's own entries; EXCLUDE leaves paths out.
run_check(flat DIRS=low FLAT=ON FORBIDDEN=^high/)
expect("flat_result EQUAL 0" "FLAT does not descend into low/deep")
run_check(excluded DIRS=low "EXCLUDE=^low/deep/" FORBIDDEN=^high/)
expect("excluded_result EQUAL 0" "EXCLUDE leaves low/deep out")

# Owners: a library may include its own folder and the libraries it may
# use, and the listed exceptions.
write(lib/z.cc "#include \"lib/z.h\"" "#include \"lib/up/w.h\"")
write(lib/z.h "#include <vector>")
write(lib/up/w.h "")
set(owner_args DIRS=lib "EXCLUDE=^lib/up/" "OWNERS=lib/=low|lib/up/=high" SELF=low)
run_check(owner ${owner_args})
expect("NOT owner_result EQUAL 0" "an include of a library not depended on fails")
string(FIND "${owner_output}" "lib/z.cc: \"lib/up/w.h\" (high, which low does not depend on)" owner_named)
expect("owner_named GREATER -1" "the refused include names its owner")
run_check(owner_allowed ${owner_args} ALLOWED_OWNERS=high)
expect("owner_allowed_result EQUAL 0" "an include of a library depended on passes")
run_check(owner_excepted ${owner_args} "EXCEPTIONS=lib/z.cc:lib/up/w.h")
expect("owner_excepted_result EQUAL 0" "a listed exception passes")

# The dependency file names every file and directory the check read.
write(low/deep/c.cc "#include \"low/a.h\"")
run_check(deps DIRS=low FORBIDDEN=^high/)
expect("deps_result EQUAL 0" "the layer passes once the include is gone")
expect("EXISTS ${WORK_DIR}/deps.stamp" "a passed check leaves its stamp")
file(READ "${WORK_DIR}/deps.d" depfile)
string(STRIP "${depfile}" depfile)
string(REPLACE " \\\n  " ";" listed "${depfile}")
list(POP_FRONT listed target)
expect("target STREQUAL \"${WORK_DIR}/deps.stamp:\"" "the dependency file is the stamp's")
foreach(path low/a.h low/deep/c.cc low low/deep)
  expect("\"${tree}/${path}\" IN_LIST listed" "the dependency file names ${path}")
endforeach()
expect("NOT \"${tree}/low/deep/notes.txt\" IN_LIST listed" "only code is a dependency")

# A file changed after it passed is read again, whatever the cache says;
# one removed since is no error.
write(low/deep/c.cc "#include \"high/h.h\"")
execute_process(COMMAND touch -d "2001-01-01 00:00:00" "${tree}/low/deep/c.cc")
run_check(deps DIRS=low FORBIDDEN=^high/)
expect("NOT deps_result EQUAL 0" "a file changed since it passed is checked again")
file(REMOVE "${tree}/low/deep/c.cc")
run_check(deps DIRS=low FORBIDDEN=^high/)
expect("deps_result EQUAL 0" "a file removed since the last run is no error")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} expectations failed")
endif()
