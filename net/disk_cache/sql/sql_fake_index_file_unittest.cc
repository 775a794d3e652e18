/*
 * Runs the index file check against real temporary directories, first writing a file for one shard
 * count and checking it with another, then comparing the bytes on disk. Hex needs the xxd tool and
 * returns an empty string if the pipe cannot be opened.
 */
#include "net/disk_cache/sql/sql_fake_index_file.h"

#include <string>

#include "base/files/scoped_temp_dir.h"
#include <cstdio>
#include "gtest/gtest.h"

namespace disk_cache {
namespace {

// The file's bytes as xxd prints them.
std::string Hex(const base::FilePath& path) {
  std::string output;
  FILE* pipe = popen(("xxd -p '" + path.value() + "'").c_str(), "r");
  if (!pipe) return "";
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(SqlFakeIndexFileTest, Outcomes) {
  struct Case {
    int written_with;  // 0: no file.
    int checked_with;
    FakeIndexFileError outcome;
  } cases[] = {
      {0, 3, FakeIndexFileError::kOkNewFile},
      {3, 3, FakeIndexFileError::kOkExisting},
      {12, 3, FakeIndexFileError::kWrongFileSize},
      {4, 3, FakeIndexFileError::kWrongFileContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written_with);
    base::ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir("fakeindex"));
    // This subdirectory does not exist yet, so the first check must create it along with the file.
    base::FilePath cache = dir.GetPath().Append("cache");
    if (c.written_with) {
      ASSERT_EQ(CheckFakeIndexFileForOutcome(cache, c.written_with),
                FakeIndexFileError::kOkNewFile);
    }
    EXPECT_EQ(CheckFakeIndexFileForOutcome(cache, c.checked_with), c.outcome);
  }
}

TEST(SqlFakeIndexFileTest, TheFileHoldsTheTextAndNothingElse) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("fakeindex"));
  EXPECT_TRUE(CheckFakeIndexFile(dir.GetPath(), 3));
  // "SQLCache3", nine bytes, no line end.
  EXPECT_EQ(Hex(dir.GetPath().Append("index")), "53514c436163686533\n");
  // "SQLCache4" is as long as the stored text, so the content decides here, not the size.
  EXPECT_FALSE(CheckFakeIndexFile(dir.GetPath(), 4));
}

}  // namespace
}  // namespace disk_cache
