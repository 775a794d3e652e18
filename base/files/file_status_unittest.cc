/*
 * Checks how a POSIX status record becomes a FileStatus, first with records built by hand, then
 * with a real directory and a link to it. The time conversion is also called directly, because its
 * limits are easier to reach with plain numbers than through files. Times are compared as
 * microsecond counts, in which the Unix epoch is 11644473600000000 and 0 is the null time.
 */
#include "base/files/file_status.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(FileStatusTest, NewStatusIsAllZero) {
  FileStatus status;
  EXPECT_EQ(status.size, 0);
  EXPECT_FALSE(status.directory);
  EXPECT_FALSE(status.symbolic_link);
  EXPECT_TRUE(status.last_modified.IsNull());
  EXPECT_TRUE(status.last_accessed.IsNull());
  EXPECT_TRUE(status.status_changed.IsNull());
}

TEST(FileStatusTest, ModeGivesTheFileType) {
  // The file type is a number in the top mode bits, not a set of flags. A socket's 0140000 and a
  // block device's 060000 both contain the directory bit 040000, so testing that bit alone would
  // report them as directories.
  struct Case {
    mode_t mode;
    bool directory;
    bool symbolic_link;
  } cases[] = {
      {040755, true, false},
      {0120777, false, true},
      {0100644, false, false},
      {0140777, false, false},  // A socket: its type bits include S_IFDIR's.
      {060600, false, false},   // A block device, likewise.
  };
  for (const Case& c : cases) {
    struct stat record = {};
    record.st_mode = c.mode;
    FileStatus status;
    status.FillFromStatRecord(record);
    EXPECT_EQ(status.directory, c.directory) << std::oct << c.mode;
    EXPECT_EQ(status.symbolic_link, c.symbolic_link) << std::oct << c.mode;
  }
}

TEST(FileStatusTest, StatTimesToWallTime) {
  // In the last row the seconds plus the epoch's 11644473600 make 9223372036854, which still fits
  // as microseconds; adding 999999 gives 9223372036854999999, above the maximum of
  // 9223372036854775807, so the sum is pinned.
  struct Case {
    int64_t seconds;
    int64_t nanoseconds;
    int64_t expected;
  } cases[] = {
      {0, 0, 0},
      {0, 999999999, 999999},
      {1700000000, 123456789, INT64_C(13344473600123456)},
      {-1, 0, INT64_C(11644473599000000)},
      {kMax, 0, kMax},
      {kMax, 999999999, kMax},
      {INT64_C(9223372036855), 0, kMax},
      {INT64_C(9223372036855), 999999999, kMax},
      {INT64_C(-9223372036855), 0, kMin},
      // Seconds below the range saturate; the sub-second part still counts.
      {INT64_C(-9223372036855), 999999999, kMin + 999999},
      {INT64_C(-9223372036855), 1000, kMin + 1},
      // The last second before the sum passes INT64_MAX.
      {INT64_C(9211727563254), 999999999, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::WallTimeFromStatTime(c.seconds, c.nanoseconds)
                  .ToMicroseconds(),
              c.expected)
        << c.seconds << "s " << c.nanoseconds << "ns";
  }
}

TEST(FileStatusTest, FillsEveryFieldFromTheRecord) {
  struct stat record = {};
  record.st_size = 12345;
  record.st_mode = 0100644;
  // The three times differ so that a mix-up between fields would show.
  record.st_mtim = {1700000000, 123456789};
  record.st_atim = {1, 2000};
  record.st_ctim = {0, 5000};
  FileStatus status;
  status.FillFromStatRecord(record);
  EXPECT_EQ(status.size, 12345);
  EXPECT_EQ(status.last_modified.ToMicroseconds(), INT64_C(13344473600123456));
  EXPECT_EQ(status.last_accessed.ToMicroseconds(), INT64_C(11644473601000002));
  // Zero seconds map to the null time, not to the Unix epoch, so only the 5000 ns remain, as 5
  // microseconds.
  EXPECT_EQ(status.status_changed.ToMicroseconds(), 5);
}

TEST(FileStatusTest, RealDirectoryAndLink) {
  // mkdtemp() writes the final name over the X's, so this has to be a writable array.
  char dir_template[] = "/tmp/file_status_testXXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string link = dir + "/link";
  ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);

  struct stat record;
  FileStatus status;
  // stat() follows links, while lstat() below reports on the link itself.
  ASSERT_EQ(stat(dir.c_str(), &record), 0);
  status.FillFromStatRecord(record);
  EXPECT_TRUE(status.directory);
  EXPECT_FALSE(status.symbolic_link);
  // A real file time lies well after the Unix epoch.
  EXPECT_GT(status.last_modified, WallTime::UnixEpoch());

  ASSERT_EQ(lstat(link.c_str(), &record), 0);
  status.FillFromStatRecord(record);
  EXPECT_FALSE(status.directory);
  EXPECT_TRUE(status.symbolic_link);
  // The size of a symbolic link is the length of the target path it stores.
  EXPECT_EQ(status.size, static_cast<int64_t>(dir.size()));

  // rmdir() removes only an empty directory, so the link has to go first.
  unlink(link.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace base
