/*
 * Builds small trees in a temporary directory and compares them with what an enumerator reports.
 * Walk collects the results as relative paths in a multiset: readdir promises no order, yet a path
 * reported twice must still show as a difference. Tests that look at order, at the data of single
 * entries or at changes made during a walk call Next themselves.
 */
#include "base/files/file_enumerator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Every path an enumerator returns, relative to `root`.
std::multiset<std::string> Walk(FileEnumerator& enumerator,
                                const FilePath& root) {
  std::multiset<std::string> result;
  for (FilePath path = enumerator.Next(); !path.empty();
       path = enumerator.Next()) {
    // Strips the temporary directory's own path, so that an entry "d/b" compares as "d/b" wherever
    // the tree was created.
    FilePath relative;
    EXPECT_TRUE(root.AppendRelative(path, &relative)) << path;
    result.insert(relative.value());
  }
  return result;
}

std::multiset<std::string> Walk(const FilePath& root, bool recursive, int flags,
                                const std::string& pattern = "") {
  // An enumerator can be walked once, so each call builds a new one. The default empty pattern
  // filters nothing.
  FileEnumerator enumerator(root, recursive, flags, pattern);
  return Walk(enumerator, root);
}

class FileEnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    root_ = temp_.GetPath();
  }
  // mkdir creates a single level, so a test makes "d" before "d/e".
  void MakeDir(std::string_view name) {
    ASSERT_EQ(mkdir(root_.Append(name).value().c_str(), 0700), 0) << name;
  }
  void MakeFile(std::string_view name, std::string_view contents = "") {
    ASSERT_TRUE(WriteFile(root_.Append(name), contents)) << name;
  }

  ScopedTempDir temp_;
  FilePath root_;
};

constexpr int kAll =
    FileEnumerator::ENUM_FILES | FileEnumerator::ENUM_DIRECTORIES;

TEST_F(FileEnumeratorTest, MissingRootEndsAtOnce) {
  FileEnumerator enumerator(root_.Append("missing"), true, kAll);
  EXPECT_TRUE(enumerator.Next().empty());
  // Asking again after the end is allowed and stays empty, while GetInfo has no entry to give and
  // stops the process.
  EXPECT_TRUE(enumerator.Next().empty());
  EXPECT_DEATH(enumerator.GetInfo(), "");
}

TEST_F(FileEnumeratorTest, TypesAndRecursion) {
  MakeDir("d");
  MakeDir("d/e");
  MakeFile("a", "12345");
  MakeFile("d/b");
  MakeFile("d/e/c");

  using Set = std::multiset<std::string>;
  EXPECT_EQ(Walk(root_, false, kAll), (Set{"a", "d"}));
  EXPECT_EQ(Walk(root_, false, FileEnumerator::ENUM_FILES), (Set{"a"}));
  // "d" and "d/e" are filtered out of the result but still descended into, or their files would be
  // missing.
  EXPECT_EQ(Walk(root_, true, FileEnumerator::ENUM_FILES),
            (Set{"a", "d/b", "d/e/c"}));
  EXPECT_EQ(Walk(root_, true, FileEnumerator::ENUM_DIRECTORIES),
            (Set{"d", "d/e"}));
  // ".." is a directory.
  EXPECT_EQ(
      Walk(root_, false,
           FileEnumerator::ENUM_FILES | FileEnumerator::ENUM_INCLUDE_DOT_DOT),
      (Set{"a"}));
  EXPECT_EQ(Walk(root_, false, kAll | FileEnumerator::ENUM_INCLUDE_DOT_DOT),
            (Set{"..", "a", "d"}));
  // ".." is reported but never climbed.
  EXPECT_EQ(Walk(root_, true,
                 kAll | FileEnumerator::ENUM_INCLUDE_DOT_DOT |
                     FileEnumerator::ENUM_NO_FOLLOW_LINKS),
            (Set{"..", "a", "d", "d/..", "d/b", "d/e", "d/e/..", "d/e/c"}));
}

TEST_F(FileEnumeratorTest, DirectoryEntriesComeBeforeTheirContents) {
  MakeDir("d");
  MakeDir("d/e");
  // Each directory holds a single entry, so the expected order does not depend on readdir.
  MakeFile("d/e/c");
  FileEnumerator enumerator(root_, true, kAll);
  std::vector<std::string> order;
  for (FilePath p = enumerator.Next(); !p.empty(); p = enumerator.Next()) {
    order.push_back(p.BaseName().value());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"d", "e", "c"}));
}

TEST_F(FileEnumeratorTest, InfoOfTheCurrentEntry) {
  MakeFile("a", "12345");
  MakeDir("d");
  FileEnumerator enumerator(root_, false, kAll);
  int seen = 0;
  for (FilePath p = enumerator.Next(); !p.empty(); p = enumerator.Next()) {
    const FileEnumerator::FileInfo info = enumerator.GetInfo();
    EXPECT_EQ(info.GetName(), p.BaseName());
    struct stat expected;
    // stat, not lstat, matches what the enumerator calls when links are followed.
    ASSERT_EQ(stat(p.value().c_str(), &expected), 0);
    EXPECT_EQ(info.IsDirectory(), S_ISDIR(expected.st_mode));
    EXPECT_EQ(info.stat().st_ino, expected.st_ino);
    // The size of a directory depends on the file system, so just the file's five bytes are
    // checked.
    if (!info.IsDirectory()) {
      EXPECT_EQ(info.GetSize(), 5);
    }
    EXPECT_EQ(
        info.GetLastModifiedTime(),
        WallTime::UnixEpoch() + TimeDelta::FromSeconds(expected.st_mtime));
    ++seen;
  }
  // Shows that the checks in the loop ran for both entries.
  EXPECT_EQ(seen, 2);
  EXPECT_DEATH(enumerator.GetInfo(), "");
}

TEST_F(FileEnumeratorTest, PatternSelectsAmongTheRootsEntriesOnly) {
  MakeFile("a.txt");
  MakeFile("b.dat");
  MakeDir("notes.txt");
  MakeFile("notes.txt/inner.dat");
  MakeDir("other");
  MakeFile("other/skipped.txt");
  using Set = std::multiset<std::string>;
  // "inner.dat" does not match but is reported because its directory did; "other/skipped.txt"
  // would match but is not reached, since "other" was filtered out.
  EXPECT_EQ(Walk(root_, true, kAll, "*.txt"),
            (Set{"a.txt", "notes.txt", "notes.txt/inner.dat"}));
  EXPECT_EQ(Walk(root_, false, FileEnumerator::ENUM_FILES, "[ab].*"),
            (Set{"a.txt", "b.dat"}));
}

TEST_F(FileEnumeratorTest, LinksToDirectories) {
  MakeDir("real");
  MakeFile("real/f");
  ASSERT_TRUE(CreateSymbolicLink(FilePath("real"), root_.Append("link1")));
  ASSERT_TRUE(CreateSymbolicLink(FilePath("real"), root_.Append("link2")));
  // A relative target is resolved from the link's own directory, so "self" leads back to "real".
  ASSERT_TRUE(CreateSymbolicLink(FilePath("."), root_.Append("real/self")));

  // Followed: the directory's contents appear once, whichever name got
  // there first, and the cycle through "self" ends.
  const std::multiset<std::string> followed =
      Walk(root_, true, FileEnumerator::ENUM_FILES);
  EXPECT_EQ(followed.size(), 1u);
  // Whether "real/f", "link1/f" or "link2/f" is reported depends on which name readdir gives
  // first, so just the last component is compared.
  EXPECT_EQ(FilePath(*followed.begin()).BaseName().value(), "f");

  // Not followed: links are files, never descended into.
  using Set = std::multiset<std::string>;
  EXPECT_EQ(
      Walk(root_, true,
           FileEnumerator::ENUM_FILES | FileEnumerator::ENUM_NO_FOLLOW_LINKS),
      (Set{"link1", "link2", "real/f", "real/self"}));
  EXPECT_EQ(Walk(root_, true,
                 FileEnumerator::ENUM_DIRECTORIES |
                     FileEnumerator::ENUM_NO_FOLLOW_LINKS),
            (Set{"real"}));
}

TEST_F(FileEnumeratorTest, DanglingLinksAreDroppedWhenFollowed) {
  ASSERT_TRUE(
      CreateSymbolicLink(FilePath("nowhere"), root_.Append("dangling")));
  // stat on the link fails for want of a target, and the entry is dropped; lstat, used below,
  // describes the link itself and succeeds.
  EXPECT_TRUE(Walk(root_, false, kAll).empty());
  EXPECT_EQ(
      Walk(root_, false,
           FileEnumerator::ENUM_FILES | FileEnumerator::ENUM_NO_FOLLOW_LINKS)
          .count("dangling"),
      1u);
}

TEST_F(FileEnumeratorTest, NamesOnly) {
  MakeDir("d");
  MakeFile("d/inner");
  MakeFile("f", "123");
  // Recursion is requested but has no effect: without stat data no entry is known to be a
  // directory, so "d/inner" does not appear.
  FileEnumerator enumerator(root_, true, FileEnumerator::ENUM_NAMES_ONLY);
  std::multiset<std::string> names;
  for (FilePath p = enumerator.Next(); !p.empty(); p = enumerator.Next()) {
    names.insert(p.BaseName().value());
    // The zeroed mode holds for "d" too, so IsDirectory would be false for it.
    EXPECT_EQ(enumerator.GetInfo().stat().st_mode, 0u);
    EXPECT_EQ(enumerator.GetInfo().GetSize(), 0);
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"d", "f"}));
}

TEST_F(FileEnumeratorTest, DirectoriesThatCannotBeOpenedAreSkipped) {
  MakeDir("one");
  MakeFile("one/f");
  MakeDir("two");
  MakeFile("two/f");
  FileEnumerator enumerator(root_, true, FileEnumerator::ENUM_FILES);
  // Reading the root queued both subdirectories; the one still queued
  // disappears before it is read.
  const FilePath first = enumerator.Next();
  ASSERT_EQ(first.BaseName().value(), "f");
  // Either subdirectory may have been read first. If the first path ends in "one/f", "two" is the
  // one still queued, and the other way round.
  const FilePath other =
      root_.Append(first.DirName().BaseName().value() == "one" ? "two" : "one");
  std::error_code ignored;
  // Two removals: the directory and its file.
  ASSERT_EQ(std::filesystem::remove_all(other.value(), ignored), 2u);
  // The queued directory fails to open and nothing else is pending, so the walk ends without an
  // error.
  EXPECT_TRUE(enumerator.Next().empty());
}

TEST_F(FileEnumeratorTest, IsDirectoryEmpty) {
  EXPECT_TRUE(IsDirectoryEmpty(root_));
  EXPECT_TRUE(IsDirectoryEmpty(root_.Append("missing")));
  MakeDir("d");
  EXPECT_FALSE(IsDirectoryEmpty(root_));
  // The "." and ".." entries do not count as contents.
  EXPECT_TRUE(IsDirectoryEmpty(root_.Append("d")));
}

}  // namespace
}  // namespace base
