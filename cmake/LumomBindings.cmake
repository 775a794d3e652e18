# Typed-message bindings generated at build time from YAML bindings files.
# The generator runs on Debian's interpreter, which carries python3-yaml and
# python3-jinja2, whatever python3 comes first on PATH.
find_program(ZV_BINDINGS_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH
             REQUIRED)
set(ZV_LUMOM_GENERATOR ${CMAKE_SOURCE_DIR}/lumo/bindings/generator/generate.py)
file(GLOB ZV_LUMOM_GENERATOR_FILES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/lumo/bindings/generator/lumom_gen/*.py
     ${CMAKE_SOURCE_DIR}/lumo/bindings/generator/lumom_gen/templates/*.j2)
set(ZV_LUMOM_OUT ${CMAKE_BINARY_DIR}/gen)

# _zv_lumom_generate(OUT <var> YAML <file> SUFFIXES <suffix>... WHAT <text>
#                    [OPTIONS <args>...] [SUPPORT_FLAG <flag> SUPPORT <header>...]
#                    [DEPENDS <files>...] [DIRECTORY_INPUTS])
# One run of the generator over YAML (a path relative to the current source
# directory), with OPTIONS and then SUPPORT_FLAG before each SUPPORT header,
# producing <stem><suffix> under gen/ for each of SUFFIXES, where <stem> is
# the file's path from the source root without ".yaml". The run depends on
# the file, on DEPENDS, on every bindings file of the directory with
# DIRECTORY_INPUTS, and on the generator. Appends the outputs to <var>.
function(_zv_lumom_generate)
  cmake_parse_arguments(ARG "DIRECTORY_INPUTS" "OUT;YAML;WHAT;SUPPORT_FLAG"
                        "SUFFIXES;OPTIONS;SUPPORT;DEPENDS" ${ARGN})
  set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_YAML} ${ARG_DEPENDS})
  if(ARG_DIRECTORY_INPUTS)
    # Records of imported files, which may be any bindings file of the
    # directory, end up in the output.
    file(GLOB directory_inputs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.yaml)
    list(APPEND inputs ${directory_inputs})
  endif()
  set(options ${ARG_OPTIONS})
  foreach(header ${ARG_SUPPORT})
    list(APPEND options ${ARG_SUPPORT_FLAG} ${header})
  endforeach()
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_YAML})
  string(REGEX REPLACE "\\.yaml$" "" stem ${relative})
  set(outputs)
  foreach(suffix ${ARG_SUFFIXES})
    list(APPEND outputs ${ZV_LUMOM_OUT}/${stem}${suffix})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${ZV_BINDINGS_PYTHON} ${ZV_LUMOM_GENERATOR}
            --root ${CMAKE_SOURCE_DIR} --out ${ZV_LUMOM_OUT} ${options}
            ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_YAML}
    DEPENDS ${inputs} ${ZV_LUMOM_GENERATOR} ${ZV_LUMOM_GENERATOR_FILES}
    COMMENT "Generating ${ARG_WHAT} of ${relative}"
    VERBATIM)
  set(${ARG_OUT} ${${ARG_OUT}} ${outputs} PARENT_SCOPE)
endfunction()

# zv_lumom_bindings(NAME <target> FILES <yaml>... [IMPORTS <yaml>...]
#                   [SOURCES <files>...] [DEPS <libs>...])
# One static library of the sources generated from FILES (paths relative to
# the current source directory); each file gives <path>.lumom.h and .cc
# under the build tree's gen/ directory, included as "<path>.lumom.h".
# IMPORTS are further bindings files (from the source root) that FILES
# import, so that editing them regenerates. SOURCES are hand-written files
# of the library, such as the hooks that generated code calls.
function(zv_lumom_bindings)
  cmake_parse_arguments(ARG "" "NAME" "FILES;IMPORTS;SOURCES;DEPS" ${ARGN})
  # Each file depends on all of FILES and IMPORTS: any of them may be
  # imported.
  set(inputs)
  foreach(yaml ${ARG_FILES})
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${yaml})
  endforeach()
  foreach(yaml ${ARG_IMPORTS})
    list(APPEND inputs ${CMAKE_SOURCE_DIR}/${yaml})
  endforeach()
  set(sources)
  foreach(yaml ${ARG_FILES})
    _zv_lumom_generate(OUT sources YAML ${yaml} WHAT bindings
                       SUFFIXES .lumom.h .lumom.cc DEPENDS ${inputs})
  endforeach()
  add_library(${ARG_NAME} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR}
                             ${ZV_LUMOM_OUT})
  target_link_libraries(${ARG_NAME} PUBLIC lumo_bindings ${ARG_DEPS}
                        PRIVATE zv_warnings)
endfunction()

# zv_lumom_test_rows(NAME <target> FILES <yaml>... SUPPORT <header>...
#                    [DEPS <libs>...])
# A header-only library of test rows for test targets: each file of FILES
# (paths relative to the current source directory) gives
# <path>_rows.lumom-test.h under gen/, one `<Interface>Rows` struct per
# interface with methods (its method table, an echoing implementation and
# sample calls). SUPPORT are the headers (from the source root) that
# declare InterfaceRow, EchoLog, IsOptional/IsVector/IsMap and
# RowSample<Rows, T> (a static Make() giving a value of T for those rows,
# `kGeneric` when the rows may fill its fields) in the namespace's ::test;
# DEPS are the libraries of the bindings and of those headers.
function(zv_lumom_test_rows)
  cmake_parse_arguments(ARG "" "NAME" "FILES;SUPPORT;DEPS" ${ARGN})
  set(headers)
  foreach(yaml ${ARG_FILES})
    _zv_lumom_generate(OUT headers YAML ${yaml} WHAT "test rows"
                       SUFFIXES _rows.lumom-test.h
                       SUPPORT_FLAG --rows-support SUPPORT ${ARG_SUPPORT}
                       DIRECTORY_INPUTS)
  endforeach()
  add_custom_target(${ARG_NAME}_headers DEPENDS ${headers})
  add_library(${ARG_NAME} INTERFACE)
  add_dependencies(${ARG_NAME} ${ARG_NAME}_headers)
  target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_SOURCE_DIR}
                             ${ZV_LUMOM_OUT})
  target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
endfunction()

# zv_lumom_fuzz_tables(NAME <target> FILES <yaml>... [SUPPORT <header>...]
#                      [DEPS <libs>...])
# An object library of fuzz tables for fuzzers and their corpus tests: each
# file of FILES (paths relative to the current source directory) gives
# <path>_fuzz.lumom-test.h and .cc under gen/, which fill every record from
# fuzz bytes and register the file's interfaces with
# lumo/bindings/test/interface_fuzz.h at start-up (an object library, so
# that no table is dropped). A file's imports need tables too. SUPPORT are
# headers (from the source root) the sources include after
# interface_fuzz.h, such as specialisations of lumo::test::FuzzSample;
# DEPS are the libraries of the bindings and of those headers.
function(zv_lumom_fuzz_tables)
  cmake_parse_arguments(ARG "" "NAME" "FILES;SUPPORT;DEPS" ${ARGN})
  set(sources)
  foreach(yaml ${ARG_FILES})
    # "=" with nothing after it: a table even without support headers.
    _zv_lumom_generate(OUT sources YAML ${yaml} WHAT "the fuzz table"
                       SUFFIXES _fuzz.lumom-test.h _fuzz.lumom-test.cc
                       OPTIONS --fuzz-support=
                       SUPPORT_FLAG --fuzz-support SUPPORT ${ARG_SUPPORT}
                       DIRECTORY_INPUTS)
  endforeach()
  add_library(${ARG_NAME} OBJECT ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR}
                             ${ZV_LUMOM_OUT})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE zv_warnings)
endfunction()
