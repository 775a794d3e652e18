/*
 * Runs UnpackWebExtensionData on real zip data and compares the rewritten command, or the error
 * message, with what is expected. The fixture builds one small archive per test and keeps it both
 * as a file and as bytes, so the same package can be given in either form. Install wraps an
 * extensionData snippet in a full command, and Rewrite reduces the outcome to one string that a
 * table of cases can compare.
 */
#include "webdriver/web_extension_data.h"

#include <string>

#include "base/base64.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/process/run_tool_for_testing.h"
#include "gtest/gtest.h"
#include "webdriver/test_json_for_testing.h"

namespace webdriver {
namespace {

using test_json::Dict;
using test_json::Json;

class WebExtensionDataTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.CreateUniqueTempDir());
    const base::FilePath source = scratch_.GetPath().Append("src");
    // The source directory must exist before the manifest is written, and the manifest before zip
    // runs.
    ASSERT_TRUE(base::CreateDirectory(source));
    ASSERT_TRUE(base::WriteFile(source.Append("manifest.json"),
                                R"({"name": "x", "version": "1",
                                    "manifest_version": 3})"));
    archive_ = scratch_.GetPath().Append("ext.zip");
    // zip runs inside the source directory, so manifest.json sits at the root of the archive and
    // not under "src/". The first test looks for it directly under the unpacked directory.
    ASSERT_EQ(0, base::RunToolForTesting(
                     {"zip", "-q", archive_.value(), "manifest.json"}, source));
    ASSERT_TRUE(base::ReadFileToString(archive_, &zip_));
  }

  // The command after the rewrite, or the error's message.
  std::string Rewrite(const std::string& json) {
    base::DictValue command = Dict(json);
    const CommandStatus status = UnpackWebExtensionData(&session_dir_, &command);
    return status.IsError() ? status.message() : Json(command);
  }

  base::ScopedTempDir scratch_;
  // SetUp does not create this one, unlike `scratch_`: the code under test has to make it on first
  // use and cope with finding it there on the next call.
  RetryingTempDir session_dir_;
  base::FilePath archive_;
  std::string zip_;
};

// The argument is pasted in as raw JSON, so a string needs its own quotes, as in the "text" case
// below.
std::string Install(const std::string& extension_data) {
  return R"({"id": 1, "method": "webExtension.install", "params": {)"
         R"("extensionData": )" + extension_data + "}}";
}

// An archive on disk and a base64 package both arrive as the directory the
// browser can load, holding the manifest, inside the session's directory.
TEST_F(WebExtensionDataTest, ArchivesAndPackagesBecomeDirectories) {
  const std::string forms[] = {
      Install(R"({"type": "archivePath", "path": ")" + archive_.value() +
              R"("})"),
      Install(R"({"type": "base64", "value": ")" + base::EncodeBase64(zip_) +
              R"("})"),
  };
  // Both forms share one session directory, so the second pass also covers unpacking when that
  // directory already exists.
  for (const std::string& form : forms) {
    base::DictValue command = Dict(form);
    ASSERT_TRUE(UnpackWebExtensionData(&session_dir_, &command).IsOk()) << form;
    const base::DictValue* data = base::DictFindDictByPath(
        command, "params.extensionData");
    ASSERT_NE(nullptr, data);
    EXPECT_EQ("path", *base::DictFindString(*data, "type"));
    const base::FilePath directory(*base::DictFindString(*data, "path"));
    EXPECT_TRUE(session_dir_.GetPath().IsParentOf(directory)) << directory.value();
    std::string manifest;
    EXPECT_TRUE(base::ReadFileToString(directory.Append("manifest.json"),
                                       &manifest));
    EXPECT_NE(std::string::npos, manifest.find("\"name\"")) << manifest;
    // The id lies outside extensionData and must survive the rewrite.
    EXPECT_EQ(1, *base::DictFindInt(command, "id"));
  }
}

// What the browser could not load is an invalid web extension; other
// commands and other forms go on to the mapper as they came.
TEST_F(WebExtensionDataTest, RefusesBadPackagesAndLeavesTheRestAlone) {
  struct Case {
    std::string command;
    std::string expected;  // the error, or "same" for an unchanged command
  } cases[] = {
      {Install(R"({"type": "archivePath", "path": "/no/such/ext.zip"})"),
       "invalid web extension: cannot read the archive /no/such/ext.zip"},
      {Install(R"({"type": "base64", "value": "***"})"),
       "invalid web extension\nfrom unknown error: cannot base64 decode"},
      {Install(R"({"type": "base64", "value": ")" +
               base::EncodeBase64("not a zip at all") + R"("})"),
       "invalid web extension\nfrom unknown error: cannot unzip"},
      {Install(R"({"type": "path", "path": "/some/dir"})"), "same"},
      {Install(R"({"type": "base64"})"), "same"},
      {Install(R"({"type": "archivePath", "path": 7})"), "same"},
      {Install(R"("text")"), "same"},
      {R"({"id": 2, "method": "webExtension.uninstall",
           "params": {"extensionData": {"type": "base64", "value": "x"}}})",
       "same"},
      {R"({"id": 3, "method": "session.status"})", "same"},
  };
  for (const Case& c : cases) {
    // An unchanged command goes through the same parse and print as the result, so the spacing of
    // the literals above cannot cause a mismatch.
    const std::string expected =
        c.expected == "same" ? Json(Dict(c.command)) : c.expected;
    EXPECT_EQ(expected, Rewrite(c.command)) << c.command;
  }
}

}  // namespace
}  // namespace webdriver
