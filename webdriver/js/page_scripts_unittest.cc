#include "webdriver/js/page_scripts.h"

#include <set>
#include <string>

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

// The server carries every script file exactly as it is in the tree.
TEST(PageScriptsTest, EveryScriptFileIsEmbeddedByteForByte) {
  const base::FilePath root = SourceRoot();
  std::set<std::string> embedded;
  for (const PageScript& script : AllPageScripts()) {
    std::string contents;
    ASSERT_TRUE(base::ReadFileToString(root.Append(script.path), &contents))
        << script.path;
    EXPECT_EQ(contents, script.text) << script.path;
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
  EXPECT_EQ(kSaveGlobals.size(), 413u);
  EXPECT_EQ(kReturnElement, "function(elem) { return elem; }");
  EXPECT_EQ(kStorageSize, "%s.length");
}

}  // namespace
}  // namespace webdriver::js
