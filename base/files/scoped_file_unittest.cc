/*
 * Checks ScopedFile, the owner of one file descriptor, with real descriptors on /dev/null, asking
 * the kernel after a step whether a number is still open. The first tests follow a descriptor
 * through destruction, moves, Reset and the calls that give it up; the death tests then cover
 * misuse that ends the process. The last test asks the dynamic linker whose `close` the process
 * uses. Numbers are compared after being closed, so nothing else may open a file in between: the
 * kernel hands out the lowest free number again.
 */
#include "base/files/scoped_file.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "base/files/file.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// F_GETFD changes nothing and fails with EBADF for a number that is not open.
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

TEST(ScopedFileTest, ResetClosesTheOldDescriptor) {
  const int first = OpenDevNull();
  const int second = OpenDevNull();
  ScopedFile file(first);
  file.Reset(second);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(file.Get(), second);
  file.Reset();
  EXPECT_FALSE(IsOpen(second));
  EXPECT_FALSE(file.IsValid());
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
  // The emptied owner has been destroyed by now, and that must not have closed the number.
  EXPECT_TRUE(IsOpen(taken));
  ScopedFile owner(taken);
  // Release gives the number up without closing it too, so the test has to close it by hand.
  EXPECT_EQ(owner.Release(), taken);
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

TEST(ScopedFileDeathTest, ResettingToTheHeldDescriptorStops) {
  ScopedFile file(OpenDevNull());
  // The statement runs in a child process, so here `file` still holds its descriptor and closes it
  // normally.
  EXPECT_DEATH(file.Reset(file.Get()), "");
}

TEST(ScopedFileDeathTest, ClosingADescriptorClosedElsewhereStops) {
  // Another owner closed it: the double close must not go unnoticed.
  const int fd = OpenDevNull();
  close(fd);
  EXPECT_DEATH(ScopedFile::Close(fd), "Check failed: \\. : Bad file descriptor \\(9\\)");
}

// The program's close is the one every caller in the process reaches,
// shared libraries included, and it still closes.
TEST(ProcessCloseTest, IsTheProcessWideDefinitionAndCloses) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtimes define close themselves, ahead of the program.
  GTEST_SKIP() << "close is the sanitizer runtime's in this build";
#endif
  // RTLD_DEFAULT finds the first definition in the search order, RTLD_NEXT the first one after the
  // calling object, so two different addresses show that a second `close` lies behind the
  // program's.
  void* global = dlsym(RTLD_DEFAULT, "close");
  EXPECT_EQ(global, reinterpret_cast<void*>(&close));
  void* next = dlsym(RTLD_NEXT, "close");
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, global);

  Dl_info info;
  // Unlike most C calls, dladdr returns 0 for failure.
  ASSERT_NE(dladdr(global, &info), 0);
  Dl_info libc_info;
  ASSERT_NE(dladdr(next, &libc_info), 0);
  EXPECT_STRNE(info.dli_fname, libc_info.dli_fname);

  const int fd = OpenDevNull();
  EXPECT_EQ(close(fd), 0);
  EXPECT_FALSE(IsOpen(fd));
  errno = 0;
  EXPECT_EQ(close(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace base
