/*
 * Checks the order in which the browser search probes paths, what it logs and when it gives up.
 * Most tests swap the file system for a fake that holds a chosen set of paths and records each
 * question, so both the result and the full sequence of probes can be compared. PATH is overridden
 * wherever an expectation depends on its entries, and one test goes through a real file on disk
 * instead.
 */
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
#include "webdriver/common/server_log_recorder_for_testing.h"

namespace webdriver {
namespace {

// A file system holding exactly `present`; records every path asked about.
struct FakeFileSystem {
  std::set<std::string> present;
  std::vector<std::string> asked;

  // The callback keeps a pointer to this object, so the object has to outlive it and must not be
  // moved while it is in use.
  BinaryExistsCallback Callback() {
    return base::BindReusable([this](const base::FilePath& path) {
      asked.push_back(path.value());
      return present.count(path.value()) > 0;
    });
  }
};

// The expectations need the real directory of the test binary, because the search asks the path
// service for it and the fake does not replace that.
std::string ExeDir() {
  base::FilePath dir;
  EXPECT_TRUE(base::PathServiceGet(base::PATH_EXE_DIR, &dir));
  return dir.value();
}

TEST(VellumFinderTest, SearchOrder) {
  // The doubled colon puts an empty entry between the two directories; the search has to pass over
  // it.
  base::ScopedEnvironmentVariable path("PATH", "/first::/second");
  struct Case {
    const char* name;
    std::string browser_name;
    std::set<std::string> present;
    // The second case shows that names outrank directories: /usr/bin comes before
    // /opt/talvio/vellum in the fixed list, yet "vellum" is tried everywhere before
    // "talvio-vellum" is tried at all.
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
    // `found` starts out empty and a failed search does not write it, so the same comparison also
    // covers the case where nothing is found.
    EXPECT_EQ(c.expected, found.value());
  }
}

// Every candidate tried, and the one found or that none was, is in the
// server log at INFO as a running server writes it.
TEST(VellumFinderTest, SearchIsInTheServerLog) {
  {
    SCOPED_TRACE("found in the second place");
    FakeFileSystem files{{"/b/vellum"}, {}};
    ScopedServerLogRecorder log;
    base::FilePath found;
    ASSERT_TRUE(FindBinaryInLocations(
        files.Callback(), {base::FilePath("vellum")},
        {base::FilePath("/a"), base::FilePath("/b"), base::FilePath("/c")},
        &found));
    // /c is missing from the log because the search stops at the first hit.
    EXPECT_EQ((std::vector<std::string>{
                  "Browser search. Trying... /a/vellum",
                  "Browser search. Trying... /b/vellum",
                  "Browser search. Found at  /b/vellum"}),
              log.Messages(LogLevel::kInfo));
  }
  {
    SCOPED_TRACE("not found");
    FakeFileSystem files{{}, {}};
    ScopedServerLogRecorder log;
    base::FilePath found;
    ASSERT_FALSE(LocateBrowserBinary("vellum", files.Callback(), &found));
    // The expected lines are built from the paths the fake was asked about, so the test holds for
    // whatever PATH the machine has.
    std::vector<std::string> expected;
    for (const std::string& path : files.asked)
      expected.push_back("Browser search. Trying... " + path);
    expected.push_back("Browser search. Not found.");
    EXPECT_EQ(expected, log.Messages(LogLevel::kInfo));
  }
}

TEST(VellumFinderTest, EmptyPathEntrySkippedAndPathSearchedLast) {
  base::ScopedEnvironmentVariable path("PATH", "/first::/second");
  FakeFileSystem files;
  base::FilePath found;
  EXPECT_FALSE(LocateBrowserBinary("vellum", files.Callback(), &found));
  std::vector<std::string> vellum_candidates;
  // Four names are tried, so the record is cut down to one of them; what remains is the directory
  // order, with the server's own directory in front.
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
  // An empty record proves that the name was turned down before the first probe, although a
  // browser is present in the fake.
  EXPECT_TRUE(files.asked.empty());
  EXPECT_TRUE(found.empty());
}

TEST(VellumFinderTest, FindsRealFileThroughPath) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath binary = dir.GetPath().Append("vellum-headless-shell");
  ASSERT_TRUE(base::WriteFile(binary, std::string_view("#!/bin/sh\n")));
  // With PATH set to the temporary directory alone, the file can be reached only through the PATH
  // entries, which come last. This expects no executable of that name in the places searched
  // before.
  base::ScopedEnvironmentVariable path("PATH", dir.GetPath().value().c_str());
  base::FilePath found;
  ASSERT_TRUE(LocateBrowserBinary("vellum-headless-shell", &found));
  EXPECT_EQ(binary, found);
}

}  // namespace
}  // namespace webdriver
