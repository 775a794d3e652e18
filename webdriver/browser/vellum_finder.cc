/*
 * Maps a browser name to its executable names, in order of preference, and probes candidate paths
 * one at a time until one exists. The server's own directory is tried first with each name; after
 * that a name-by-name search runs over the fixed directories followed by the PATH entries. Each
 * probe goes through one helper that logs the path and asks the caller's predicate, which lets
 * tests replace the file system.
 */
#include "webdriver/browser/vellum_finder.h"

#include <optional>

#include "base/base_paths.h"
#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/strings/string_split.h"

namespace webdriver {

namespace {

// Installation directories searched after the server's own directory.
constexpr const char* kInstallDirectories[] = {
    "/usr/local/sbin", "/usr/local/bin",     "/usr/sbin",    "/usr/bin",
    "/sbin",           "/bin",               "/opt/talvio/vellum",
    "/opt/argentor",
};

// No value means an unknown name, which ends the search before any path is probed. The order of
// the list is the order of preference, since the callers try the names front to back.
std::optional<std::vector<base::FilePath>> NamesForBrowser(
    const std::string& browser_name) {
  std::vector<base::FilePath> names;
  if (browser_name == "vellum-headless-shell") {
    names.emplace_back("vellum-headless-shell");
  } else if (browser_name.empty() || browser_name == "vellum") {
    for (const char* name :
         {"vellum", "talvio-vellum", "argentor", "argentor-browser"}) {
      names.emplace_back(name);
    }
  } else {
    return std::nullopt;
  }
  return names;
}

std::vector<base::FilePath> SearchDirectories() {
  std::vector<base::FilePath> directories;
  for (const char* directory : kInstallDirectories)
    directories.emplace_back(directory);
  // PATH is read anew for each search. Empty entries are dropped, so "/first::/second" adds two
  // directories, and an unset PATH leaves just the fixed ones.
  std::optional<std::string> path = base::Environment::Create()->Get("PATH");
  if (path) {
    for (const std::string& entry :
         base::SplitText(*path, ":", base::WhitespaceHandling::kKeepWhitespace,
                         base::SplitResultMode::kDropEmpty)) {
      directories.emplace_back(entry);
    }
  }
  return directories;
}

// Writes `*out` on a hit alone, so a failed search leaves the caller's path as it was.
bool TryCandidate(const BinaryExistsCallback& exists,
                  const base::FilePath& candidate, base::FilePath* out) {
  VLOG(0) << "Browser search. Trying... " << candidate.value();
  if (!exists.Run(candidate)) return false;
  VLOG(0) << "Browser search. Found at  " << candidate.value();
  *out = candidate;
  return true;
}

}  // namespace

bool FindBinaryInLocations(const BinaryExistsCallback& exists,
                           const std::vector<base::FilePath>& names,
                           const std::vector<base::FilePath>& locations,
                           base::FilePath* out) {
  // Names form the outer loop: "vellum" in the last directory wins over "argentor" in the first.
  for (const base::FilePath& name : names) {
    for (const base::FilePath& location : locations) {
      if (TryCandidate(exists, location.Append(name), out)) return true;
    }
  }
  return false;
}

bool LocateBrowserBinary(const std::string& browser_name,
                         const BinaryExistsCallback& exists,
                         base::FilePath* browser_exe) {
  std::optional<std::vector<base::FilePath>> names =
      NamesForBrowser(browser_name);
  if (!names) {
    VLOG(2) << "Unknown browser name: " << browser_name;
    return false;
  }
  base::FilePath exe_dir;
  // If the server's directory cannot be looked up, this step is skipped and the search goes on.
  if (base::PathServiceGet(base::PATH_EXE_DIR, &exe_dir)) {
    for (const base::FilePath& name : *names) {
      if (TryCandidate(exists, exe_dir.Append(name), browser_exe)) return true;
    }
  }
  if (FindBinaryInLocations(exists, *names, SearchDirectories(), browser_exe))
    return true;
  VLOG(0) << "Browser search. Not found.";
  return false;
}

bool LocateBrowserBinary(const std::string& browser_name,
                         base::FilePath* browser_exe) {
  return LocateBrowserBinary(
      browser_name,
      base::BindReusable([](const base::FilePath& path) {
        return base::PathExists(path);
      }),
      browser_exe);
}

}  // namespace webdriver
