/*
 * Tests how the per-user directories are chosen: from a variable, from the text of a user-dirs
 * file, or from the fallback below the home directory. Variables come from an in-memory
 * environment and the file text from a string, so those cases leave the process alone. The last
 * test changes the real HOME and working directory, and a scoped object puts both back.
 */
#include "base/system/xdg.h"

#include <map>
#include <optional>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "base/base_paths.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/path_service.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// An environment made of a fixed map.
class FakeEnvironment : public Environment {
 public:
  using Vars = std::map<std::string, std::string>;
  explicit FakeEnvironment(Vars vars) : vars_(std::move(vars)) {}
  std::optional<std::string> Get(std::string_view name) override {
    const auto it = vars_.find(std::string(name));
    // A missing variable gives nullopt while one stored as "" gives an empty string; the tests
    // need both, as each must lead to the fallback.
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  bool Set(std::string_view, std::string_view) override { return false; }
  bool Unset(std::string_view) override { return false; }

 private:
  Vars vars_;
};

// Asks for the same path key that the fallback uses, so the expectations hold whatever the home
// directory is.
FilePath Home() {
  FilePath home;
  EXPECT_TRUE(PathServiceGet(PATH_HOME_DIR, &home));
  return home;
}

TEST(XdgTest, XdgDirectoryPrefersNonEmptyVariable) {
  FakeEnvironment set(FakeEnvironment::Vars{{"XDG_CACHE_HOME", "/c/cache//"}});
  EXPECT_EQ(XdgDirectory(set, "XDG_CACHE_HOME", ".cache").value(), "/c/cache");

  FakeEnvironment empty(FakeEnvironment::Vars{{"XDG_CACHE_HOME", ""}});
  EXPECT_EQ(XdgDirectory(empty, "XDG_CACHE_HOME", ".cache"),
            Home().Append(".cache"));
  FakeEnvironment none(FakeEnvironment::Vars{});
  // The fallback's own trailing separator is stripped as well, not just one from a variable.
  EXPECT_EQ(XdgDirectory(none, "XDG_CACHE_HOME", "a/b/"),
            Home().Append("a/b"));

  FakeEnvironment data(FakeEnvironment::Vars{{"XDG_DATA_HOME", "/d/"}});
  EXPECT_EQ(XdgDataHome(data).value(), "/d");
  EXPECT_EQ(XdgDataHome(none), Home().Append(".local/share"));
}

TEST(XdgTest, FindUserDirectoryParsesUserDirsFile) {
  constexpr std::string_view kFile =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
      "XDG_DOWNLOAD_DIR=\"/abs/down\"\n"
      "  XDG_MUSIC_DIR = \"$HOME/M\\\"x\"\n"
      "XDG_HOMEONLY_DIR=\"$HOME\"\n"
      "XDG_BAD_DIR=\"relative/path\"\n"
      "XDG_VARS_DIR=\"$HOMEWORK/x\"\n"
      "XDG_TWICE_DIR=\"/first\"\n"
      "XDG_TWICE_DIR=\"/second\"\n"
      "XDG_NOQUOTE_DIR=/x\n"
      "XDG_DESKTOP_DIRX=\"/wrong\"\n"
      "XDG_LAST_DIR=\"/no/newline\"";
  const auto find = [&](std::string_view name) {
    return xdg_internal::FindUserDirectory(kFile, name, "/home/u");
  };
  EXPECT_EQ(find("DESKTOP"), "/home/u/Desk top");
  EXPECT_EQ(find("DOWNLOAD"), "/abs/down");
  // This line has blanks before the key and around the equals sign, and its escaped quote belongs
  // to the value instead of ending it.
  EXPECT_EQ(find("MUSIC"), "/home/u/M\"x");
  EXPECT_EQ(find("HOMEONLY"), "/home/u");
  EXPECT_EQ(find("BAD"), std::nullopt);
  // $HOMEWORK merely begins with $HOME; without a slash or closing quote after it, the value is
  // rejected.
  EXPECT_EQ(find("VARS"), std::nullopt);
  EXPECT_EQ(find("TWICE"), "/second");
  EXPECT_EQ(find("NOQUOTE"), std::nullopt);
  EXPECT_EQ(find("LAST"), "/no/newline");
  EXPECT_EQ(find("PICTURES"), std::nullopt);
  EXPECT_EQ(xdg_internal::FindUserDirectory("", "DESKTOP", "/h"),
            std::nullopt);
}

// Restores an environment variable and the working directory on exit.
class ScopedHomeAndDirectory {
 public:
  ScopedHomeAndDirectory() {
    if (const char* home = getenv("HOME")) home_ = home;
    // Given a null buffer, getcwd allocates the result, so it is copied and then freed.
    if (char* cwd = getcwd(nullptr, 0)) {
      cwd_ = cwd;
      free(cwd);
    }
  }
  ~ScopedHomeAndDirectory() {
    // An unset HOME is kept apart from an empty one, so it is unset again instead of being left as
    // "".
    if (home_) {
      setenv("HOME", home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    if (!cwd_.empty()) {
      EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }
  }

 private:
  std::optional<std::string> home_;
  std::string cwd_;
};

TEST(XdgTest, EmptyHomeNeverReadsUserDirsFromTheWorkingDirectory) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const FilePath config = dir.GetPath().Append(".config");
  ASSERT_TRUE(CreateDirectory(config));
  ASSERT_TRUE(WriteFile(config.Append("user-dirs.dirs"),
                        "XDG_DESKTOP_DIR=\"/from/cwd\"\n"));
  // Created before HOME and the directory change, so it records the originals. Being declared
  // after dir, it is destroyed first and leaves the temporary directory before that is deleted.
  ScopedHomeAndDirectory restore;
  ASSERT_EQ(chdir(dir.GetPath().value().c_str()), 0);
  setenv("HOME", "", 1);
  const FilePath desktop = XdgUserDirectory("DESKTOP", "Desktop");
  EXPECT_NE(desktop.value(), "/from/cwd");
  // Only the last component is compared, because the home directory found with HOME empty depends
  // on the machine.
  EXPECT_EQ(desktop.BaseName().value(), "Desktop");
}

}  // namespace
}  // namespace base
