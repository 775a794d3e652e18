#include "webdriver/browser/vellum_finder.h"

#include <set>
#include <string>
#include <vector>

#include "base/base_paths.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/path_service.h"
#include "base/scoped_environment_variable_for_testing.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

// A file system holding exactly `present`; records every path asked about.
struct FakeFileSystem {
  std::set<std::string> present;
  std::vector<std::string> asked;

  BinaryExistsCallback Callback() {
    return base::BindReusable([this](const base::FilePath& path) {
      asked.push_back(path.value());
      return present.count(path.value()) > 0;
    });
  }
};

std::string ExeDir() {
  base::FilePath dir;
  EXPECT_TRUE(base::PathServiceGet(base::PATH_EXE_DIR, &dir));
  return dir.value();
}

TEST(VellumFinderTest, SearchOrder) {
  base::ScopedEnvironmentVariable path("PATH", "/first::/second");
  struct Case {
    const char* name;
    std::string browser_name;
    std::set<std::string> present;
    std::string expected;  // "" when nothing is found
  } cases[] = {
      {"next to the server wins", "vellum",
       {ExeDir() + "/argentor", "/usr/bin/vellum"},
       ExeDir() + "/argentor"},
      {"first name anywhere beats a later name earlier", "",
       {"/usr/bin/talvio-vellum", "/opt/talvio/vellum/vellum"},
       "/opt/talvio/vellum/vellum"},
      {"PATH entries come after fixed directories", "vellum",
       {"/second/vellum", "/bin/vellum"},
       "/bin/vellum"},
      {"PATH entry found", "vellum", {"/second/vellum"}, "/second/vellum"},
      {"headless shell has its own name", "vellum-headless-shell",
       {"/usr/bin/vellum", "/usr/bin/vellum-headless-shell"},
       "/usr/bin/vellum-headless-shell"},
      {"not found", "vellum", {"/elsewhere/vellum"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem files{c.present, {}};
    base::FilePath found;
    EXPECT_EQ(!c.expected.empty(),
              LocateBrowserBinary(c.browser_name, files.Callback(), &found));
    EXPECT_EQ(c.expected, found.value());
  }
}

TEST(VellumFinderTest, EmptyPathEntrySkippedAndPathSearchedLast) {
  base::ScopedEnvironmentVariable path("PATH", "/first::/second");
  FakeFileSystem files;
  base::FilePath found;
  EXPECT_FALSE(LocateBrowserBinary("vellum", files.Callback(), &found));
  std::vector<std::string> vellum_candidates;
  for (const std::string& asked : files.asked) {
    if (base::FilePath(asked).BaseName().value() == "vellum")
      vellum_candidates.push_back(asked);
  }
  const std::vector<std::string> expected = {
      ExeDir() + "/vellum", "/usr/local/sbin/vellum", "/usr/local/bin/vellum",
      "/usr/sbin/vellum",   "/usr/bin/vellum",        "/sbin/vellum",
      "/bin/vellum",        "/opt/talvio/vellum/vellum",
      "/opt/argentor/vellum", "/first/vellum",        "/second/vellum"};
  EXPECT_EQ(expected, vellum_candidates);
}

TEST(VellumFinderTest, UnknownBrowserNameFailsWithoutSearching) {
  FakeFileSystem files{{"/usr/bin/vellum"}, {}};
  base::FilePath found;
  EXPECT_FALSE(LocateBrowserBinary("tessel", files.Callback(), &found));
  EXPECT_TRUE(files.asked.empty());
  EXPECT_TRUE(found.empty());
}

TEST(VellumFinderTest, FindsRealFileThroughPath) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath binary = dir.GetPath().Append("vellum-headless-shell");
  ASSERT_TRUE(base::WriteFile(binary, std::string_view("#!/bin/sh\n")));
  base::ScopedEnvironmentVariable path("PATH", dir.GetPath().value().c_str());
  base::FilePath found;
  ASSERT_TRUE(LocateBrowserBinary("vellum-headless-shell", &found));
  EXPECT_EQ(binary, found);
}

}  // namespace
}  // namespace webdriver
