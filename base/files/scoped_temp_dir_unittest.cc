/*
 * Runs ScopedTempDir against the real file system: creation and naming, recursive removal, handing
 * over with Take, and what stays owned after a failure. Most tests put their entries inside a
 * ScopedTempDir of their own, so cleaning up relies on the class under test. Inner scopes are used
 * where the effect of the destructor is to be checked afterwards.
 */
#include "base/files/scoped_temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/files/undeletable_entries_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The caller passes the new directory's parent through MakeAbsoluteFilePath as well, so both paths
// are compared in the same form.
std::string TempDirPath() {
  FilePath temp;
  EXPECT_TRUE(GetTempDir(&temp));
  return MakeAbsoluteFilePath(temp).value();
}

TEST(ScopedTempDirTest, UniqueDirectoryIsRemovedWithItsContents) {
  // A directory outside, reached through a link inside.
  ScopedTempDir outside;
  ASSERT_TRUE(outside.CreateUniqueTempDir());
  const FilePath kept = outside.GetPath().Append("kept");
  ASSERT_TRUE(WriteFile(kept, "precious"));

  FilePath path;
  {
    ScopedTempDir dir;
    EXPECT_FALSE(dir.IsValid());
    ASSERT_TRUE(dir.CreateUniqueTempDir("scoped_dir"));
    path = dir.GetPath();
    EXPECT_TRUE(dir.IsValid());
    EXPECT_EQ(MakeAbsoluteFilePath(path.DirName()).value(), TempDirPath());
    const std::string name = path.BaseName().value();
    // A search with rfind from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind("org.argentor.Argentor.scoped_dir.", 0), 0u) << name;
    // The 6 stands for the X characters that mkdtemp replaces.
    EXPECT_EQ(name.size(),
              std::string("org.argentor.Argentor.scoped_dir.").size() + 6);

    ASSERT_TRUE(CreateDirectory(path.Append("a/b")));
    ASSERT_TRUE(WriteFile(path.Append("a/b/file"), "x"));
    ASSERT_TRUE(WriteFile(path.Append("top"), "y"));
    // The link sits one level down, so the recursion itself meets it; following it would delete
    // `kept`.
    ASSERT_TRUE(CreateSymbolicLink(outside.GetPath(), path.Append("a/out")));
    // A second directory cannot be taken on.
    EXPECT_FALSE(dir.CreateUniqueTempDir());
    EXPECT_FALSE(dir.Set(path.Append("a")));
    EXPECT_EQ(dir.GetPath(), path);
  }
  EXPECT_FALSE(PathExists(path));
  std::string contents;
  EXPECT_TRUE(ReadFileToString(kept, &contents));
  EXPECT_EQ(contents, "precious");
}

TEST(ScopedTempDirTest, SetCreatesTakeKeeps) {
  ScopedTempDir parent;
  ASSERT_TRUE(parent.CreateUniqueTempDir());
  const FilePath wanted = parent.GetPath().Append("x/y");
  {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.Set(wanted));
    EXPECT_TRUE(dir.IsValid());
  }
  EXPECT_FALSE(PathExists(wanted));
  // Set made both "x" and "x/y" but owns only the last; "x" goes later with `parent`.
  EXPECT_TRUE(PathExists(wanted.DirName()));

  ScopedTempDir dir;
  ASSERT_TRUE(dir.Set(wanted));
  EXPECT_EQ(dir.Take(), wanted);
  EXPECT_TRUE(dir.GetPath().empty());
  EXPECT_FALSE(dir.Delete());  // Nothing owned.
  EXPECT_TRUE(DirectoryExists(wanted));

  // Set fails on a path that cannot be a directory.
  const FilePath file = parent.GetPath().Append("file");
  ASSERT_TRUE(WriteFile(file, ""));
  ScopedTempDir other;
  // A regular file is in the way, so mkdir below it fails and no path is stored.
  EXPECT_FALSE(other.Set(file.Append("sub")));
  EXPECT_TRUE(other.GetPath().empty());
}

TEST(ScopedTempDirTest, DirectoryRemovedBySomeoneElseStillDeletes) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  ASSERT_EQ(rmdir(dir.GetPath().value().c_str()), 0);
  EXPECT_FALSE(dir.IsValid());
  EXPECT_TRUE(dir.Delete());
  EXPECT_TRUE(dir.GetPath().empty());
}

TEST(ScopedTempDirTest, FailedDeletionKeepsOwnership) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const FilePath locked = dir.GetPath().Append("locked");
  ASSERT_TRUE(CreateDirectory(locked));
  // With an entry inside, removing `locked` first needs a change to the locked directory.
  ASSERT_TRUE(WriteFile(locked.Append("f"), ""));
  ScopedUndeletableEntries undeletable(locked);
  if (!undeletable.active()) GTEST_SKIP() << "cannot lock a directory here";
  EXPECT_FALSE(dir.Delete());
  EXPECT_EQ(dir.GetPath(), locked.DirName());
  // The lock has to go before the second Delete, which shows that the path was kept for another
  // try.
  undeletable.Undo();
  EXPECT_TRUE(dir.Delete());
  EXPECT_FALSE(PathExists(locked));
}

TEST(ScopedTempDirTest, UsesTmpdir) {
  ScopedTempDir base_dir;
  ASSERT_TRUE(base_dir.CreateUniqueTempDir());
  const char* old = getenv("TMPDIR");
  // Copied, because setenv may invalidate the string that getenv returned.
  const std::optional<std::string> saved =
      old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TMPDIR", base_dir.GetPath().value().c_str(), 1);
  ScopedTempDir dir;
  // The result is only checked once TMPDIR is restored: a failing ASSERT returns at once and would
  // leave later tests with a directory that `base_dir` has deleted.
  const bool created = dir.CreateUniqueTempDir();
  if (saved) {
    setenv("TMPDIR", saved->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(created);
  EXPECT_EQ(dir.GetPath().DirName(), base_dir.GetPath());
  EXPECT_EQ(dir.GetPath().BaseName().value().rfind("org.argentor.Argentor.", 0),
            0u);
}

}  // namespace
}  // namespace base
