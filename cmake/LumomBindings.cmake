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
  set(inputs)
  foreach(yaml ${ARG_FILES})
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${yaml})
  endforeach()
  foreach(yaml ${ARG_IMPORTS})
    list(APPEND inputs ${CMAKE_SOURCE_DIR}/${yaml})
  endforeach()
  set(sources)
  foreach(yaml ${ARG_FILES})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/${yaml})
    string(REGEX REPLACE "\\.yaml$" "" stem ${relative})
    set(header ${ZV_LUMOM_OUT}/${stem}.lumom.h)
    set(source ${ZV_LUMOM_OUT}/${stem}.lumom.cc)
    add_custom_command(
      OUTPUT ${header} ${source}
      COMMAND ${ZV_BINDINGS_PYTHON} ${ZV_LUMOM_GENERATOR}
              --root ${CMAKE_SOURCE_DIR} --out ${ZV_LUMOM_OUT}
              ${CMAKE_CURRENT_SOURCE_DIR}/${yaml}
      DEPENDS ${inputs} ${ZV_LUMOM_GENERATOR} ${ZV_LUMOM_GENERATOR_FILES}
      COMMENT "Generating bindings of ${relative}"
      VERBATIM)
    list(APPEND sources ${header} ${source})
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
  # The rows name records of imported files; any bindings file of the
  # directory may be one.
  file(GLOB inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.yaml)
  set(support)
  foreach(header ${ARG_SUPPORT})
    list(APPEND support --rows-support ${header})
  endforeach()
  set(headers)
  foreach(yaml ${ARG_FILES})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/${yaml})
    string(REGEX REPLACE "\\.yaml$" "" stem ${relative})
    set(header ${ZV_LUMOM_OUT}/${stem}_rows.lumom-test.h)
    add_custom_command(
      OUTPUT ${header}
      COMMAND ${ZV_BINDINGS_PYTHON} ${ZV_LUMOM_GENERATOR}
              --root ${CMAKE_SOURCE_DIR} --out ${ZV_LUMOM_OUT} ${support}
              ${CMAKE_CURRENT_SOURCE_DIR}/${yaml}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${yaml} ${inputs}
              ${ZV_LUMOM_GENERATOR} ${ZV_LUMOM_GENERATOR_FILES}
      COMMENT "Generating test rows of ${relative}"
      VERBATIM)
    list(APPEND headers ${header})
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
  file(GLOB inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.yaml)
  # "=" with nothing after it: a table even without support headers.
  set(support --fuzz-support=)
  foreach(header ${ARG_SUPPORT})
    list(APPEND support --fuzz-support ${header})
  endforeach()
  set(sources)
  foreach(yaml ${ARG_FILES})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/${yaml})
    string(REGEX REPLACE "\\.yaml$" "" stem ${relative})
    set(header ${ZV_LUMOM_OUT}/${stem}_fuzz.lumom-test.h)
    set(source ${ZV_LUMOM_OUT}/${stem}_fuzz.lumom-test.cc)
    add_custom_command(
      OUTPUT ${header} ${source}
      COMMAND ${ZV_BINDINGS_PYTHON} ${ZV_LUMOM_GENERATOR}
              --root ${CMAKE_SOURCE_DIR} --out ${ZV_LUMOM_OUT} ${support}
              ${CMAKE_CURRENT_SOURCE_DIR}/${yaml}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${yaml} ${inputs}
              ${ZV_LUMOM_GENERATOR} ${ZV_LUMOM_GENERATOR_FILES}
      COMMENT "Generating the fuzz table of ${relative}"
      VERBATIM)
    list(APPEND sources ${header} ${source})
  endforeach()
  add_library(${ARG_NAME} OBJECT ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR}
                             ${ZV_LUMOM_OUT})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE zv_warnings)
endfunction()
