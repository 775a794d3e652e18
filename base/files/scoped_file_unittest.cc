#include "base/files/scoped_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "base/files/file.h"
#include "gtest/gtest.h"

namespace base {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int OpenDevNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(ScopedFileTest, ClosesOnDestruction) {
  int fd = OpenDevNull();
  ASSERT_GE(fd, 0);
  {
    ScopedFile file(fd);
    EXPECT_TRUE(file.IsValid());
    EXPECT_EQ(file.Get(), fd);
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(ScopedFileTest, MoveTransfersOwnership) {
  int fd = OpenDevNull();
  int other_fd = OpenDevNull();
  ScopedFile a(fd);
  ScopedFile b(std::move(a));
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(b.Get(), fd);

  ScopedFile c(other_fd);
  c = std::move(b);  // Closes what `c` held.
  EXPECT_FALSE(IsOpen(other_fd));
  EXPECT_EQ(c.Get(), fd);
  EXPECT_TRUE(IsOpen(fd));
}

TEST(ScopedFileTest, TakeDescriptorHandsOverWithoutClosing) {
  int fd = OpenDevNull();
  ASSERT_GE(fd, 0);
  int taken = -1;
  {
    ScopedFile file(fd);
    taken = file.TakeDescriptor();
    EXPECT_EQ(taken, fd);
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(file.TakeDescriptor(), -1);  // A second take finds nothing.
  }
  EXPECT_TRUE(IsOpen(taken));
  close(taken);
}

TEST(ScopedFileTest, TakeDescriptorOfEmptyOwner) {
  ScopedFile empty;
  EXPECT_EQ(empty.TakeDescriptor(), -1);
  // Descriptors outside the table are ignored.
  ScopedFile::ReleaseOwnership(&empty, 100000);
  ScopedFile::ReleaseOwnership(&empty, -5);
}

TEST(FileTest, ValidityFollowsTheDescriptor) {
  EXPECT_FALSE(FileIsValid(File()));

  int fd = OpenDevNull();
  File file{ScopedFile(fd)};
  EXPECT_TRUE(FileIsValid(file));
  File moved = std::move(file);
  EXPECT_FALSE(FileIsValid(file));
  EXPECT_TRUE(FileIsValid(moved));

  EXPECT_EQ(moved.TakeDescriptor(), fd);
  EXPECT_FALSE(FileIsValid(moved));
  EXPECT_TRUE(IsOpen(fd));
  close(fd);
}

}  // namespace
}  // namespace base
