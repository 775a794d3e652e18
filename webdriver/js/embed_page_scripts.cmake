# cmake -P: writes the header and source that hold every page script as a
# string constant. Inputs: SCRIPT_DIR (the scripts with their includes
# expanded), SCRIPT_DIR_FROM_ROOT (where their sources are, relative to the
# repository root), SCRIPTS (file names separated by "|"), OUT_HEADER,
# OUT_SOURCE.

string(REPLACE "|" ";" scripts "${SCRIPTS}")

# find_element.js -> kFindElement
function(constant_name file_name out)
  string(REGEX REPLACE "\\.js$" "" stem "${file_name}")
  string(REPLACE "_" ";" words "${stem}")
  set(name "k")
  foreach(word ${words})
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND name "${first}${rest}")
  endforeach()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

set(header "// Generated from ${SCRIPT_DIR_FROM_ROOT}/*.js at build time. Do not edit.
#ifndef WEBDRIVER_JS_PAGE_SCRIPTS_H_
#define WEBDRIVER_JS_PAGE_SCRIPTS_H_

#include <span>
#include <string_view>

namespace webdriver::js {

")
set(source "// Generated from ${SCRIPT_DIR_FROM_ROOT}/*.js at build time. Do not edit.
#include \"webdriver/js/page_scripts.h\"

namespace webdriver::js {
namespace {

")
set(table "")
set(definitions "")

foreach(file_name ${scripts})
  constant_name("${file_name}" name)
  file(READ "${SCRIPT_DIR}/${file_name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND header "// ${SCRIPT_DIR_FROM_ROOT}/${file_name}\nextern const std::string_view ${name};\n")
  string(APPEND source "constexpr char ${name}Bytes[] = {\n    ${bytes}0x00};\n\n")
  string(APPEND definitions "const std::string_view ${name}(${name}Bytes, ${size});\n")
  string(APPEND table "    {\"${SCRIPT_DIR_FROM_ROOT}/${file_name}\", ${name}},\n")
endforeach()

string(APPEND header "
// Every script with the path of its file relative to the repository root.
struct PageScript {
  std::string_view path;
  std::string_view text;
};
std::span<const PageScript> AllPageScripts();

}  // namespace webdriver::js

#endif  // WEBDRIVER_JS_PAGE_SCRIPTS_H_
")
string(APPEND source "}  // namespace

${definitions}
std::span<const PageScript> AllPageScripts() {
  static const PageScript kScripts[] = {
${table}  };
  return kScripts;
}

}  // namespace webdriver::js
")

file(WRITE "${OUT_HEADER}" "${header}")
file(WRITE "${OUT_SOURCE}" "${source}")
