#include "webdriver/js/page_scripts.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/base_paths.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/path_service.h"
#include "gtest/gtest.h"

namespace webdriver::js {
namespace {

base::FilePath SourceRoot() {
  base::FilePath root;
  EXPECT_TRUE(base::PathServiceGet(base::PATH_SOURCE_ROOT, &root))
      << "AR_SOURCE_ROOT must name the source tree";
  return root;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// The name in a line that holds only `//#include "name"` after its
// indentation, or "" for any other line.
std::string_view IncludedName(std::string_view line, std::string_view indent) {
  std::string_view rest = line.substr(indent.size());
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
    rest.remove_suffix(1);
  }
  constexpr std::string_view kPrefix = "//#include \"";
  if (!rest.starts_with(kPrefix) || !rest.ends_with('"')) return {};
  rest = rest.substr(kPrefix.size(), rest.size() - kPrefix.size() - 1);
  return rest.find('"') == std::string_view::npos ? rest : std::string_view();
}

// What the server should carry for a script file, worked out here on its
// own: the file with each include line replaced by the named file (beside
// the including one), expanded in turn and indented as the line is.
std::string Expanded(const base::FilePath& file, int depth = 0) {
  std::string text;
  EXPECT_TRUE(base::ReadFileToString(file, &text)) << file.value();
  if (depth > 8) {
    ADD_FAILURE() << "includes nest too deep at " << file.value();
    return text;
  }
  std::string out;
  bool first = true;
  for (std::string_view line : Lines(text)) {
    if (!first) out += '\n';
    first = false;
    const std::string_view indent =
        line.substr(0, line.find_first_not_of(" \t"));
    const std::string_view name = IncludedName(line, indent);
    if (name.empty()) {
      out += line;
      continue;
    }
    std::string included = Expanded(file.DirName().Append(name), depth + 1);
    if (included.ends_with('\n')) included.pop_back();
    bool first_included = true;
    for (std::string_view part : Lines(included)) {
      if (!first_included) out += '\n';
      first_included = false;
      if (!part.empty()) out.append(indent).append(part);
    }
  }
  return out;
}

// The server carries every script file as it is in the tree, with the
// shared code it includes copied in.
TEST(PageScriptsTest, EveryScriptFileIsEmbeddedExpanded) {
  const base::FilePath root = SourceRoot();
  std::set<std::string> embedded;
  for (const PageScript& script : AllPageScripts()) {
    EXPECT_EQ(Expanded(root.Append(script.path)), script.text) << script.path;
    EXPECT_EQ(script.text.find("//#include"), std::string_view::npos)
        << script.path;
    embedded.insert(std::string(script.path));
  }

  base::FileEnumerator files(root.Append("webdriver/js"), /*recursive=*/false,
                             base::FileEnumerator::ENUM_FILES, "*.js");
  size_t on_disk = 0;
  for (base::FilePath path = files.Next(); !path.empty(); path = files.Next()) {
    ++on_disk;
    EXPECT_TRUE(embedded.count("webdriver/js/" + path.BaseName().value()))
        << path.value() << " is not embedded";
  }
  EXPECT_EQ(on_disk, embedded.size());
}

// The constants the server code names are the files they are named after.
TEST(PageScriptsTest, ConstantsAreNamedAfterTheirFiles) {
  for (const PageScript& script : AllPageScripts()) {
    if (script.path == "webdriver/js/find_element.js") {
      EXPECT_EQ(script.text.data(), kFindElement.data());
    }
    if (script.path == "webdriver/js/save_globals.js") {
      EXPECT_EQ(script.text.data(), kSaveGlobals.data());
    }
  }
  EXPECT_NE(kFindElements.find("  function renderedText(element) {\n"),
            std::string_view::npos);
  EXPECT_EQ(kSaveGlobals.size(), 413u);
  EXPECT_EQ(kReturnElement, "function(elem) { return elem; }");
  EXPECT_EQ(kStorageSize, "%s.length");
}

}  // namespace
}  // namespace webdriver::js
