/*
 * Tests that a read-only region can be read but not made writable, within one process and across a
 * fork. The writer is the mapping returned by Create; readers map the region or a descriptor taken
 * from it. The forked child reports through its exit code, which the parent checks after waiting.
 */
#include "base/memory/read_only_shared_memory_region.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "gtest/gtest.h"

namespace base {
namespace {

constexpr char kMessage[] = "written by the parent";

TEST(ReadOnlySharedMemoryRegionTest, CreateGivesAReadOnlyRegionAndItsWriter) {
  ReadOnlyRegionAndMapping shm = ReadOnlySharedMemoryRegion::Create(4096);
  ASSERT_TRUE(shm.region.IsValid());
  ASSERT_TRUE(shm.mapping.IsValid());
  EXPECT_EQ(shm.mapping.size(), 4096u);
  EXPECT_EQ(shm.mapping.guid(), shm.region.GetGuid());
  const auto [fd, readonly_fd] = shm.region.GetPlatformRegion().GetPlatformHandle();
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(readonly_fd, -1);

  // sizeof counts the terminating zero, which EXPECT_STREQ needs in the mapped bytes.
  memcpy(shm.mapping.bytes().data(), kMessage, sizeof(kMessage));
  ReadOnlySharedMemoryMapping reader = shm.region.MapAt(0, sizeof(kMessage));
  ASSERT_TRUE(reader.IsValid());
  EXPECT_STREQ(reinterpret_cast<const char*>(reader.bytes().data()), kMessage);

  ReadOnlySharedMemoryRegion copy = shm.region.Duplicate();
  ASSERT_TRUE(copy.IsValid());
  EXPECT_EQ(copy.GetGuid(), shm.region.GetGuid());

  EXPECT_FALSE(ReadOnlySharedMemoryRegion::Create(0).region.IsValid());
  EXPECT_FALSE(ReadOnlySharedMemoryRegion::Create(0).mapping.IsValid());
}

// The parent writes; a forked child receives only the read-only descriptor,
// reads the bytes through it and cannot map it writable.
TEST(ReadOnlySharedMemoryRegionTest, ForkedChildReadsThroughReadOnlyDescriptor) {
  ReadOnlyRegionAndMapping shm = ReadOnlySharedMemoryRegion::Create(8192);
  ASSERT_TRUE(shm.region.IsValid());
  // With 4096-byte pages, 5000 falls in the second page, so the child also exercises an unaligned
  // offset: 904 bytes into the page at 4096.
  memcpy(shm.mapping.bytes().data() + 5000, kMessage, sizeof(kMessage));
  const int descriptor = shm.region.GetPlatformRegion().GetPlatformHandle().first;
  const OpaqueToken guid = *shm.region.GetGuid();

  const pid_t pid = fork();
  // A gtest failure recorded in the child would not reach the parent, so each failing step has its
  // own exit code. _exit also skips the exit handlers inherited from the parent.
  if (pid == 0) {
    // As a receiving process would: adopt the descriptor it was sent.
    auto taken = PlatformSharedMemoryRegion::Take(
        ScopedFdPair(ScopedFile(fcntl(descriptor, F_DUPFD_CLOEXEC, 0)),
                     ScopedFile()),
        SharedMemoryMode::kReadOnly, 8192, guid);
    auto* platform = std::get_if<PlatformSharedMemoryRegion>(&taken);
    if (platform == nullptr) _exit(1);
    ReadOnlySharedMemoryRegion region =
        ReadOnlySharedMemoryRegion::Deserialize(std::move(*platform));
    ReadOnlySharedMemoryMapping mapping = region.MapAt(5000, sizeof(kMessage));
    if (!mapping.IsValid()) _exit(2);
    if (memcmp(mapping.bytes().data(), kMessage, sizeof(kMessage)) != 0) {
      _exit(3);
    }
    const int fd = region.GetPlatformRegion().GetPlatformHandle().first;
    void* writable =
        mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // EACCES is what mmap gives for a shared writable mapping of a read-only descriptor. Another
    // error would not prove that the access mode was the reason.
    if (writable != MAP_FAILED || errno != EACCES) _exit(4);
    // Nor can the read-only descriptor be taken as a writable region.
    auto as_unsafe = PlatformSharedMemoryRegion::Take(
        ScopedFdPair(ScopedFile(fcntl(fd, F_DUPFD_CLOEXEC, 0)), ScopedFile()),
        SharedMemoryMode::kUnsafe, 8192, guid);
    if (std::get_if<PlatformSharedMemoryRegion::TakeError>(&as_unsafe) ==
        nullptr) {
      _exit(5);
    }
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal, for example from a fatal check, fails here; its exit status would
  // mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace base
