/*
 * Checks shared memory regions down to their descriptors: creation, mode changes, duplication,
 * adoption of received descriptors and mapping. What a region reports is compared with what the
 * kernel says through fcntl, fstat and /proc/self/fd. Two mapper doubles observe the mapping path:
 * one records the request and forwards it to the default mapper, the other invents addresses so
 * that huge mappings cost nothing. The mapping budget is one counter for the whole process, so a
 * mapping counts against it until it is destroyed.
 */
#include "base/memory/platform_shared_memory_region.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/temp_file_util.h"
#include "base/memory/read_only_shared_memory_region.h"
#include "base/memory/shared_memory_mapper.h"
#include "base/memory/unsafe_shared_memory_region.h"
#include "base/memory/writable_shared_memory_region.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A closed descriptor makes fcntl return -1, and -1 & O_ACCMODE is 3, which equals neither
// O_RDONLY (0) nor O_RDWR (2), so the comparisons in the tests fail for it.
int AccessMode(int descriptor) { return fcntl(descriptor, F_GETFL) & O_ACCMODE; }

ino_t InodeOf(int descriptor) {
  struct stat status;
  EXPECT_EQ(fstat(descriptor, &status), 0);
  return status.st_ino;
}

// Where the descriptor's file was (it has been unlinked since).
std::string LinkTarget(int descriptor) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = readlink(link.c_str(), target, sizeof(target));
  // readlink does not terminate the text, so the string is built from the returned length. On
  // failure the result is empty, which fails the prefix checks made on it.
  return length < 0 ? std::string() : std::string(target, length);
}

// Records what the default mapper is asked to do.
class RecordingMapper : public SharedMemoryMapper {
 public:
  std::optional<std::span<uint8_t>> Map(int32_t descriptor, bool write_allowed,
                                        uint64_t offset, size_t size) override {
    // Stored before forwarding, so the request is on record even if the real mapping fails.
    last_map = {offset, size, write_allowed};
    auto span = GetDefaultInstance()->Map(descriptor, write_allowed, offset,
                                          size);
    // The address the default mapper chose, before a mapping object adds its offset within the
    // page. It keeps its old value when mapping fails.
    if (span) mapped_start = span->data();
    return span;
  }
  void Unmap(std::span<uint8_t> mapping) override {
    // Kept for its address and length; the bytes are gone after the next call, so the span must
    // not be read through.
    unmapped = mapping;
    GetDefaultInstance()->Unmap(mapping);
  }

  struct MapCall {
    uint64_t offset = 0;
    size_t size = 0;
    bool write_allowed = false;
  } last_map;
  const uint8_t* mapped_start = nullptr;
  std::span<uint8_t> unmapped;
};

TEST(PlatformSharedMemoryRegionTest, WritableRegionHasTwoDescriptorsOnOneInode) {
  PlatformSharedMemoryRegion region =
      PlatformSharedMemoryRegion::CreateWritable(4096);
  ASSERT_TRUE(region.IsValid());
  EXPECT_EQ(region.GetMode(), SharedMemoryMode::kWritable);
  EXPECT_EQ(region.GetSize(), 4096u);
  ASSERT_TRUE(region.GetGuid().has_value());
  // These are plain numbers without ownership, so they can still be tested after the conversion
  // below has closed one of them.
  const auto [fd, readonly_fd] = region.GetPlatformHandle();
  EXPECT_EQ(AccessMode(fd), O_RDWR);
  EXPECT_EQ(AccessMode(readonly_fd), O_RDONLY);
  EXPECT_EQ(InodeOf(fd), InodeOf(readonly_fd));
  // Unlinked at once, in /dev/shm.
  EXPECT_EQ(LinkTarget(fd).rfind("/dev/shm/", 0), 0u) << LinkTarget(fd);
  // The kernel appends this marker to the link of an open file that no longer has a name.
  EXPECT_NE(LinkTarget(fd).find("(deleted)"), std::string::npos);
  struct stat status;
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_GE(status.st_size, 4096);

  const OpaqueToken guid = *region.GetGuid();
  ASSERT_TRUE(region.ConvertToReadOnly());
  EXPECT_EQ(region.GetMode(), SharedMemoryMode::kReadOnly);
  // The read-only descriptor moves into the first slot, and the second becomes empty.
  EXPECT_EQ(region.GetPlatformHandle(), std::make_pair(readonly_fd, -1));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // The writable one was closed.
  // The guid names the memory rather than the access to it, so a conversion keeps it.
  EXPECT_EQ(*region.GetGuid(), guid);
}

TEST(PlatformSharedMemoryRegionTest, SizesAndConversions) {
  EXPECT_FALSE(PlatformSharedMemoryRegion::CreateWritable(0).IsValid());
  // 2^31 is one more than the largest accepted size; 2^31 - 1 is used successfully in the mapping
  // budget test.
  EXPECT_FALSE(
      PlatformSharedMemoryRegion::CreateUnsafe(uint64_t{1} << 31).IsValid());
  EXPECT_FALSE(PlatformSharedMemoryRegion().IsValid());

  PlatformSharedMemoryRegion unsafe =
      PlatformSharedMemoryRegion::CreateUnsafe(100);
  ASSERT_TRUE(unsafe.IsValid());
  // An unsafe region carries a single descriptor, which is read-write.
  EXPECT_EQ(unsafe.GetPlatformHandle().second, -1);
  EXPECT_EQ(AccessMode(unsafe.GetPlatformHandle().first), O_RDWR);

  PlatformSharedMemoryRegion writable =
      PlatformSharedMemoryRegion::CreateWritable(100);
  // Noted now, to prove after the conversion that this descriptor was closed and not merely
  // forgotten.
  const int readonly_fd = writable.GetPlatformHandle().second;
  ASSERT_TRUE(writable.ConvertToUnsafe());
  EXPECT_EQ(writable.GetMode(), SharedMemoryMode::kUnsafe);
  EXPECT_EQ(fcntl(readonly_fd, F_GETFD), -1);

  PlatformSharedMemoryRegion empty;
  // Converting an invalid region reports failure, unlike converting a valid region of the wrong
  // mode, which is fatal.
  EXPECT_FALSE(empty.ConvertToReadOnly());
  EXPECT_FALSE(empty.ConvertToUnsafe());
}

TEST(PlatformSharedMemoryRegionDeathTest, MisuseIsFatal) {
  PlatformSharedMemoryRegion unsafe =
      PlatformSharedMemoryRegion::CreateUnsafe(100);
  // EXPECT_DEATH runs its statement in a child process, so the regions here stay as they are, even
  // where the statement moves from one. The empty pattern accepts any message.
  EXPECT_DEATH((void)unsafe.ConvertToReadOnly(), "");
  PlatformSharedMemoryRegion writable =
      PlatformSharedMemoryRegion::CreateWritable(100);
  EXPECT_DEATH(writable.Duplicate(), "");
  // A typed region of the wrong mode.
  EXPECT_DEATH(UnsafeSharedMemoryRegion::Deserialize(std::move(writable)), "");
}

TEST(PlatformSharedMemoryRegionTest, DuplicateSharesTheMemory) {
  UnsafeSharedMemoryRegion region = UnsafeSharedMemoryRegion::Create(4096);
  ASSERT_TRUE(region.IsValid());
  UnsafeSharedMemoryRegion copy = region.Duplicate();
  ASSERT_TRUE(copy.IsValid());
  // Different descriptor numbers but the same guid: the copy can be closed on its own yet still
  // refers to the same memory.
  EXPECT_NE(copy.GetPlatformRegion().GetPlatformHandle().first,
            region.GetPlatformRegion().GetPlatformHandle().first);
  EXPECT_EQ(copy.GetGuid(), region.GetGuid());
  EXPECT_EQ(copy.GetSize(), 4096u);

  WritableSharedMemoryMapping first = region.MapAt(0, 4096);
  WritableSharedMemoryMapping second = copy.MapAt(0, 4096);
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(second.IsValid());
  // Written through one descriptor's mapping and read through the other's, which works because
  // both are shared mappings of one file.
  memcpy(first.bytes().data(), "shared", 6);
  EXPECT_EQ(memcmp(second.bytes().data(), "shared", 6), 0);
  EXPECT_FALSE(UnsafeSharedMemoryRegion().Duplicate().IsValid());
}

TEST(PlatformSharedMemoryRegionTest, Take) {
  using TakeError = PlatformSharedMemoryRegion::TakeError;
  const OpaqueToken guid = CreateOpaqueToken();
  // Gives the error, or nullopt when Take returned a region. An invalid region also counts as
  // nullopt, so nullopt alone does not prove that the region is usable.
  auto claiming = [&](ScopedFdPair pair, SharedMemoryMode mode, uint64_t size) {
    auto result =
        PlatformSharedMemoryRegion::Take(std::move(pair), mode, size, guid);
    const TakeError* error = std::get_if<TakeError>(&result);
    return error ? std::optional<TakeError>(*error) : std::nullopt;
  };
  // Claims 4096 bytes, the size of the files made below, so that a refusal comes from the access
  // modes and not from the size.
  auto error_of = [&](ScopedFdPair pair, SharedMemoryMode mode) {
    return claiming(std::move(pair), mode, 4096);
  };
  // A fresh writable region supplies descriptors of both kinds.
  auto descriptors = [] {
    // The handle pair takes ownership of the descriptors, so they stay open after the temporary
    // region is gone.
    return PlatformSharedMemoryRegion::CreateWritable(4096)
        .PassPlatformHandle();
  };

  ScopedFdPair pair = descriptors();
  EXPECT_EQ(error_of(ScopedFdPair(std::move(pair.fd), ScopedFile()),
                     SharedMemoryMode::kReadOnly),
            TakeError::kNotReadOnly);
  pair = descriptors();
  EXPECT_EQ(error_of(ScopedFdPair(std::move(pair.readonly_fd), ScopedFile()),
                     SharedMemoryMode::kUnsafe),
            TakeError::kNotReadWrite);
  EXPECT_EQ(error_of(descriptors(), SharedMemoryMode::kUnsafe),
            TakeError::kUnexpectedReadOnlyFd);
  pair = descriptors();
  // Read before the move below empties pair.fd. The number stays open meanwhile, because the new
  // pair owns it.
  const int writable = pair.fd.Get();
  // A duplicate made with fcntl keeps the access mode of its source, so the supposed read-only
  // half is O_RDWR and must be refused.
  EXPECT_EQ(error_of(ScopedFdPair(std::move(pair.fd),
                                  ScopedFile(fcntl(writable, F_DUPFD_CLOEXEC, 0))),
                     SharedMemoryMode::kWritable),
            TakeError::kReadOnlyFdWritable);

  // Accepted: the region keeps the given size and guid.
  auto taken = PlatformSharedMemoryRegion::Take(
      descriptors(), SharedMemoryMode::kWritable, 4096, guid);
  // Points into `taken`, which must outlive it.
  PlatformSharedMemoryRegion* region =
      std::get_if<PlatformSharedMemoryRegion>(&taken);
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(region->IsValid());
  EXPECT_EQ(*region->GetGuid(), guid);

  // A size beyond the descriptors' file: a mapping of it would fault past
  // the file's end. One byte more than the file is already refused, for
  // the region's own descriptor and for a writable region's read-only one.
  auto unsafe = [] {
    return PlatformSharedMemoryRegion::CreateUnsafe(4096).PassPlatformHandle();
  };
  EXPECT_EQ(claiming(unsafe(), SharedMemoryMode::kUnsafe, 4097),
            TakeError::kFileTooSmall);
  EXPECT_EQ(claiming(unsafe(), SharedMemoryMode::kUnsafe, 1 << 20),
            TakeError::kFileTooSmall);
  EXPECT_EQ(claiming(descriptors(), SharedMemoryMode::kWritable, 4097),
            TakeError::kFileTooSmall);
  pair = descriptors();
  EXPECT_EQ(claiming(ScopedFdPair(std::move(pair.readonly_fd), ScopedFile()),
                     SharedMemoryMode::kReadOnly, 8192),
            TakeError::kFileTooSmall);
  // The writable descriptor's file does hold 8192 bytes, so the refusal can come only from the
  // 4096-byte file behind the read-only one.
  ScopedFdPair large =
      PlatformSharedMemoryRegion::CreateWritable(8192).PassPlatformHandle();
  pair = descriptors();
  EXPECT_EQ(
      claiming(ScopedFdPair(std::move(large.fd), std::move(pair.readonly_fd)),
               SharedMemoryMode::kWritable, 8192),
      TakeError::kFileTooSmall);
  // A claim may equal the file's size or be smaller: 4096 and 100 both fit in 4096 bytes.
  EXPECT_EQ(claiming(unsafe(), SharedMemoryMode::kUnsafe, 4096), std::nullopt);
  EXPECT_EQ(claiming(unsafe(), SharedMemoryMode::kUnsafe, 100), std::nullopt);

  // No descriptor or a bad size: the invalid region, not an error.
  auto nothing = PlatformSharedMemoryRegion::Take(
      ScopedFdPair(), SharedMemoryMode::kUnsafe, 4096, guid);
  ASSERT_NE(std::get_if<PlatformSharedMemoryRegion>(&nothing), nullptr);
  EXPECT_FALSE(std::get<PlatformSharedMemoryRegion>(nothing).IsValid());
  // 2^31 bytes is also more than the 4096-byte file holds, yet the result is an invalid region and
  // not kFileTooSmall, so the size limit takes precedence over the file check.
  auto too_big = PlatformSharedMemoryRegion::Take(
      descriptors(), SharedMemoryMode::kWritable, uint64_t{1} << 31, guid);
  EXPECT_FALSE(std::get<PlatformSharedMemoryRegion>(too_big).IsValid());
}

TEST(PlatformSharedMemoryRegionTest, MapAtOffsetsAndRanges) {
  UnsafeSharedMemoryRegion region = UnsafeSharedMemoryRegion::Create(4096);
  ASSERT_TRUE(region.IsValid());
  // Declared outside the block because the mapping calls it again on destruction.
  RecordingMapper mapper;
  {
    WritableSharedMemoryMapping mapping = region.MapAt(100, 50, &mapper);
    ASSERT_TRUE(mapping.IsValid());
    // Page 0 is mapped and the view starts 100 bytes into it.
    EXPECT_EQ(mapper.last_map.offset, 0u);
    // mmap accepts only page-aligned offsets, so offset 100 is rounded down to 0 and the 100
    // skipped bytes are added to the 50 requested.
    EXPECT_EQ(mapper.last_map.size, 150u);
    EXPECT_TRUE(mapper.last_map.write_allowed);
    EXPECT_EQ(mapping.memory(), mapper.mapped_start + 100);
    EXPECT_EQ(mapping.bytes().size(), 50u);
    EXPECT_EQ(mapping.mapped_size(), 50u);
  }
  // Leaving the block destroyed the mapping. It must hand back the whole 150 bytes from the page
  // start, not the 50-byte view at +100.
  EXPECT_EQ(mapper.unmapped.data(), mapper.mapped_start);
  EXPECT_EQ(mapper.unmapped.size(), 150u);

  // 4000 + 200 = 4200 lies past 4096, while 4000 + 96 further down ends exactly at 4096 and is
  // accepted.
  EXPECT_FALSE(region.MapAt(4000, 200).IsValid());  // Beyond the end.
  EXPECT_FALSE(region.MapAt(0, 0).IsValid());
  // 2^64 - 1 plus 2 wraps to 1, which a plain comparison of the sum with the size would let
  // through.
  EXPECT_FALSE(region.MapAt(~uint64_t{0}, 2).IsValid());  // Overflow.
  EXPECT_TRUE(region.MapAt(4000, 96).IsValid());
  EXPECT_FALSE(UnsafeSharedMemoryRegion().MapAt(0, 1).IsValid());
}

// Hands out distinct addresses without mapping anything.
class FakeMapper : public SharedMemoryMapper {
 public:
  std::optional<std::span<uint8_t>> Map(int32_t, bool, uint64_t,
                                        size_t size) override {
    // Steps of 4 GiB keep ranges of up to 2 GiB from overlapping. Nothing backs these addresses,
    // so a mapping made with this mapper must not be read or written.
    next_ += uint64_t{1} << 32;
    ++maps;
    return std::span<uint8_t>(reinterpret_cast<uint8_t*>(next_), size);
  }
  void Unmap(std::span<uint8_t>) override { ++unmaps; }

  int maps = 0;
  int unmaps = 0;

 private:
  uintptr_t next_ = uintptr_t{1} << 44;
};

TEST(PlatformSharedMemoryRegionTest, TotalMappingsStayBelow32GiB) {
  // The largest region, without allocating it: its file is only extended,
  // sparsely, to the declared size.
  const uint64_t size = (uint64_t{1} << 31) - 1;
  PlatformSharedMemoryRegion base =
      PlatformSharedMemoryRegion::CreateUnsafe(4096);
  ScopedFdPair descriptors = base.PassPlatformHandle();
  // Must come before the descriptors are taken back, since a claimed size larger than the file is
  // refused.
  ASSERT_EQ(ftruncate(descriptors.fd.Get(), static_cast<off_t>(size)), 0);
  UnsafeSharedMemoryRegion region = UnsafeSharedMemoryRegion::Deserialize(
      PlatformSharedMemoryRegion::TakeChecked(std::move(descriptors),
                                              SharedMemoryMode::kUnsafe, size,
                                              CreateOpaqueToken()));
  ASSERT_TRUE(region.IsValid());

  // Declared before the vector, so it is destroyed after the mappings that call its Unmap.
  FakeMapper mapper;
  std::vector<WritableSharedMemoryMapping> mappings;
  // Each takes 2 GiB of the budget; the 16th would reach 32 GiB.
  for (int i = 0; i < 15; ++i) {
    mappings.push_back(region.MapAt(0, size, &mapper));
    ASSERT_TRUE(mappings.back().IsValid()) << i;
  }
  // 15 mappings hold 30 GiB. One more makes 32 GiB, and a total that merely reaches the limit is
  // already refused.
  EXPECT_FALSE(region.MapAt(0, size, &mapper).IsValid());
  EXPECT_EQ(mapper.maps, 15);  // Refused before mapping anything.
  // Destroying one mapping returns its 2 GiB, so the total is 28 GiB and the next attempt fits
  // again.
  mappings.pop_back();
  EXPECT_EQ(mapper.unmaps, 1);
  EXPECT_TRUE(region.MapAt(0, size, &mapper).IsValid());
  mappings.clear();
}

TEST(PlatformSharedMemoryRegionTest, DisabledDevShmUsesTheTemporaryDirectory) {
  ScopedCommandLineForTesting scoped;
  // Set before the region is created, because that is when its file is placed in a directory.
  CommandLineAppendSwitch(scoped.line(), "disable-dev-shm-usage");
  PlatformSharedMemoryRegion region =
      PlatformSharedMemoryRegion::CreateUnsafe(64);
  ASSERT_TRUE(region.IsValid());
  FilePath temp;
  ASSERT_TRUE(GetTempDir(&temp));
  // The added slash keeps a sibling from matching: with /tmp as the directory, a file under
  // /tmpfiles would otherwise pass.
  EXPECT_EQ(LinkTarget(region.GetPlatformHandle().first).rfind(temp.value() + "/", 0),
            0u)
      << LinkTarget(region.GetPlatformHandle().first);
}

TEST(WritableSharedMemoryRegionTest, CreateAndDeserialize) {
  WritableSharedMemoryRegion region = WritableSharedMemoryRegion::Create(128);
  ASSERT_TRUE(region.IsValid());
  EXPECT_EQ(region.GetSize(), 128u);
  // A writable region holds on to its read-only descriptor, which is what a later conversion to
  // read-only leaves in use.
  EXPECT_NE(region.GetPlatformRegion().GetPlatformHandle().second, -1);
  EXPECT_FALSE(WritableSharedMemoryRegion::Create(0).IsValid());
  // Wrapping an invalid region is allowed and gives an invalid typed region; a valid one of the
  // wrong mode is fatal.
  EXPECT_FALSE(
      WritableSharedMemoryRegion::Deserialize(PlatformSharedMemoryRegion())
          .IsValid());
}

}  // namespace
}  // namespace base
