/*
 * Creates, adopts, converts and maps blocks of shared memory backed by files whose names are
 * removed as soon as they are made. Create builds a region from a new temporary file, while Take
 * accepts descriptors from elsewhere only after checking access modes and file length. Both end in
 * the private constructor, which checks nothing itself. A writable region carries a second,
 * read-only descriptor until a conversion drops one of the two, and MapAt turns part of a valid
 * region into a span while charging the mapping budget.
 */
#include "base/memory/platform_shared_memory_region.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/check.h"
#include "base/check_op.h"
#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/files/storage_util.h"
#include "base/files/temp_file_util.h"
#include "base/logging.h"
#include "base/memory/shared_memory_mapper.h"
#include "base/system/sys_info.h"
#include "base/threading/thread_restrictions.h"

namespace base {

namespace {

// Unlinks a path when it goes away, whatever happened meanwhile.
class ScopedPathUnlinker {
 public:
  explicit ScopedPathUnlinker(const FilePath& path) : path_(path) {}
  ScopedPathUnlinker(const ScopedPathUnlinker&) = delete;
  ScopedPathUnlinker& operator=(const ScopedPathUnlinker&) = delete;
  // Failure is only logged, since a destructor has no way to report it to the caller.
  ~ScopedPathUnlinker() {
    if (unlink(path_.value().c_str()) != 0) PLOG(WARNING) << "unlink";
  }

 private:
  const FilePath path_;
};

// Opens the path afresh because a duplicate of the read-write descriptor would share its access
// mode. An open interrupted by a signal is retried; any other failure returns -1.
int32_t OpenReadOnly(const FilePath& path) {
  int32_t descriptor;
  do {
    descriptor = open(path.value().c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor == -1 && errno == EINTR);
  return descriptor;
}

// The return value tells whether both files could be examined, and `*same` is written only when it
// is true. Device and inode are compared together because inode numbers are unique only within one
// device.
bool SameFile(int32_t first, int32_t second, bool* same) {
  struct stat first_status, second_status;
  if (fstat(first, &first_status) != 0 || fstat(second, &second_status) != 0) {
    return false;
  }
  *same = first_status.st_dev == second_status.st_dev &&
          first_status.st_ino == second_status.st_ino;
  return true;
}

// The access mode bits of `descriptor`, or -1 (logged) when unreadable.
int AccessModeOf(int32_t descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags == -1) {
    PLOG(ERROR) << "fcntl(" << descriptor << ", F_GETFL) failed";
    return -1;
  }
  // The access mode is a value inside the flags rather than a set of independent bits (O_RDONLY is
  // 0 on Linux), so callers must compare the masked result for equality.
  return flags & O_ACCMODE;
}

// Why the file could not be created, as helpfully as possible.
void ReportCreationFailure(const FilePath& path) {
  PLOG(ERROR) << "Creating shared memory in " << path.value() << " failed";
  const FilePath directory = path.DirName();
  // Creating a file needs both write and search permission on its directory. When that is lacking,
  // "/dev/shm" stops the process, while other directories are only logged.
  if (access(directory.value().c_str(), W_OK | X_OK) < 0) {
    PLOG(ERROR) << "Unable to access(W_OK|X_OK) " << directory.value();
    if (directory.value() == "/dev/shm") {
      LOG(FATAL) << "This is frequently caused by incorrect permissions on "
                 << "/dev/shm.  Try 'sudo chmod 1777 /dev/shm' to fix.";
    }
  }
}

// Whether the file behind `descriptor` holds at least `size` bytes. A
// mapping of a shorter file is only good up to its end: a touch past it
// stops the process with SIGBUS, so a sender that claims more than it
// sends must be refused before anything is mapped.
bool FileHolds(int32_t descriptor, uint64_t size) {
  struct stat status;
  // The sign is tested before the cast, as a negative size would otherwise become a huge unsigned
  // one and pass.
  return fstat(descriptor, &status) == 0 && status.st_size >= 0 &&
         static_cast<uint64_t>(status.st_size) >= size;
}

// The upper bound is exclusive: 2^31 - 1 passes and 2^31 does not. Sizes that pass therefore also
// fit the signed 64-bit length used in Create.
bool SizeIsAllowed(uint64_t size) {
  return size != 0 && size < PlatformSharedMemoryRegion::kMaxSize;
}

}  // namespace

PlatformSharedMemoryRegion::PlatformSharedMemoryRegion(ScopedFdPair handle,
                                                       SharedMemoryMode mode,
                                                       uint64_t size,
                                                       const OpaqueToken& guid)
    : handle_(std::move(handle)), mode_(mode), size_(size), guid_(guid) {}

PlatformSharedMemoryRegion::~PlatformSharedMemoryRegion() = default;

PlatformSharedMemoryRegion PlatformSharedMemoryRegion::CreateWritable(
    uint64_t size) {
  return Create(SharedMemoryMode::kWritable, size);
}

PlatformSharedMemoryRegion PlatformSharedMemoryRegion::CreateUnsafe(
    uint64_t size) {
  return Create(SharedMemoryMode::kUnsafe, size);
}

PlatformSharedMemoryRegion PlatformSharedMemoryRegion::Create(
    SharedMemoryMode mode, uint64_t size) {
  if (!SizeIsAllowed(size)) return {};
  ScopedAllowBlocking allow_blocking(FROM_HERE);

  FilePath directory;
  if (!GetSharedMemoryTempDir(/*executable=*/false, &directory)) return {};
  FilePath path;
  ScopedFile writable = CreateAndOpenFdForTemporaryFileInDir(directory, &path);
  if (!writable.IsValid()) {
    ReportCreationFailure(path);
    return {};
  }
  // The memory must have no name: it lives exactly as long as some
  // descriptor or mapping of it.
  ScopedPathUnlinker unlinker(path);

  ScopedFile readonly;
  // This has to happen while the file still has its name, which the unlinker removes on every way
  // out of the function.
  if (mode == SharedMemoryMode::kWritable) {
    readonly.Reset(OpenReadOnly(path));
    if (!readonly.IsValid()) return {};
  }

  // ReserveFileRegion works on a File, so the descriptor is lent to one and taken back before the
  // outcome is tested.
  File file(std::move(writable));
  const bool reserved =
      ReserveFileRegion(file, 0, static_cast<int64_t>(size));
  writable.Reset(file.TakeDescriptor());
  if (!reserved) return {};

  if (mode == SharedMemoryMode::kWritable) {
    bool same = false;
    // The second open went by name, so this confirms that it reached the same file; otherwise the
    // two descriptors could refer to different memory.
    if (!SameFile(writable.Get(), readonly.Get(), &same)) return {};
    if (!same) {
      LOG(ERROR) << "Writable and read-only inodes don't match; bailing";
      return {};
    }
  }
  return PlatformSharedMemoryRegion(
      ScopedFdPair(std::move(writable), std::move(readonly)), mode, size,
      CreateOpaqueToken());
}

std::variant<PlatformSharedMemoryRegion,
             PlatformSharedMemoryRegion::TakeError>
PlatformSharedMemoryRegion::Take(ScopedFdPair handle, SharedMemoryMode mode,
                                 uint64_t size, const OpaqueToken& guid) {
  // Comes before the access mode is read, because a missing descriptor would otherwise be reported
  // as kFcntlFailed instead of giving the invalid region.
  if (!handle.fd.IsValid() || !SizeIsAllowed(size)) {
    return PlatformSharedMemoryRegion();
  }
  const int access_mode = AccessModeOf(handle.fd.Get());
  if (access_mode == -1) return TakeError::kFcntlFailed;
  // Both tests demand an exact mode, so a write-only descriptor is refused for every kind of
  // region.
  if (mode == SharedMemoryMode::kReadOnly && access_mode != O_RDONLY) {
    return TakeError::kNotReadOnly;
  }
  if (mode != SharedMemoryMode::kReadOnly && access_mode != O_RDWR) {
    return TakeError::kNotReadWrite;
  }
  if (mode == SharedMemoryMode::kWritable) {
    // A writable region that arrives without its second descriptor ends here too: fcntl fails on
    // -1 and the result is kFcntlFailed.
    const int readonly_mode = AccessModeOf(handle.readonly_fd.Get());
    if (readonly_mode == -1) return TakeError::kFcntlFailed;
    if (readonly_mode != O_RDONLY) return TakeError::kReadOnlyFdWritable;
  } else if (handle.readonly_fd.IsValid()) {
    return TakeError::kUnexpectedReadOnlyFd;
  }
  // The read-only descriptor becomes the region's own on a conversion, so
  // its file must hold the region too.
  if (!FileHolds(handle.fd.Get(), size) ||
      (mode == SharedMemoryMode::kWritable &&
       !FileHolds(handle.readonly_fd.Get(), size))) {
    return TakeError::kFileTooSmall;
  }
  return PlatformSharedMemoryRegion(std::move(handle), mode, size, guid);
}

PlatformSharedMemoryRegion PlatformSharedMemoryRegion::TakeChecked(
    ScopedFdPair handle, SharedMemoryMode mode, uint64_t size,
    const OpaqueToken& guid) {
  // Only a TakeError is fatal. The invalid region that Take gives for a missing descriptor or a
  // disallowed size passes through, so callers still need IsValid().
  auto result = Take(std::move(handle), mode, size, guid);
  const TakeError* error = std::get_if<TakeError>(&result);
  CHECK(error == nullptr) << "shared memory descriptors refused: "
                          << static_cast<int32_t>(*error);
  return std::move(std::get<PlatformSharedMemoryRegion>(result));
}

bool PlatformSharedMemoryRegion::IsValid() const {
  return handle_.fd.IsValid() && (mode_ != SharedMemoryMode::kWritable ||
                                  handle_.readonly_fd.IsValid());
}

std::pair<int32_t, int32_t> PlatformSharedMemoryRegion::GetPlatformHandle()
    const {
  return {handle_.fd.Get(), handle_.readonly_fd.Get()};
}

ScopedFdPair PlatformSharedMemoryRegion::PassPlatformHandle() {
  // The descriptors are moved out first, since the assignment below replaces all members, leaving
  // size 0, no guid and the default mode.
  ScopedFdPair handle = std::move(handle_);
  *this = PlatformSharedMemoryRegion();
  return handle;
}

PlatformSharedMemoryRegion PlatformSharedMemoryRegion::Duplicate() const {
  // Tested before the mode, so a region without descriptors gives the invalid region instead of
  // the fatal check.
  if (!IsValid()) return {};
  CHECK(mode_ != SharedMemoryMode::kWritable)
      << "a writable region cannot be duplicated";
  int32_t descriptor;
  do {
    // Takes the lowest free descriptor number and sets close-on-exec in the same step. The
    // duplicate keeps the mode, size and guid, so both regions still identify the same memory.
    descriptor = fcntl(handle_.fd.Get(), F_DUPFD_CLOEXEC, 0);
  } while (descriptor == -1 && errno == EINTR);
  if (descriptor == -1) return {};
  return PlatformSharedMemoryRegion(
      ScopedFdPair(ScopedFile(descriptor), ScopedFile()), mode_, size_,
      *guid_);
}

bool PlatformSharedMemoryRegion::ConvertToReadOnly() {
  if (!handle_.fd.IsValid()) return false;
  CHECK(mode_ == SharedMemoryMode::kWritable)
      << "only a writable region can be made read-only";
  // Checked before anything changes, so a refused conversion leaves the region as it was.
  if (!handle_.readonly_fd.IsValid()) return false;
  // Replacing `fd` gives up the read-write descriptor and empties `readonly_fd`, as a kReadOnly
  // region requires. Mappings made earlier are not touched.
  handle_.fd = std::move(handle_.readonly_fd);
  mode_ = SharedMemoryMode::kReadOnly;
  return true;
}

bool PlatformSharedMemoryRegion::ConvertToUnsafe() {
  if (!handle_.fd.IsValid()) return false;
  CHECK(mode_ == SharedMemoryMode::kWritable)
      << "only a writable region can be made unsafe";
  if (!handle_.readonly_fd.IsValid()) return false;
  handle_.readonly_fd.Reset();
  mode_ = SharedMemoryMode::kUnsafe;
  return true;
}

std::optional<std::span<uint8_t>> PlatformSharedMemoryRegion::MapAt(
    uint64_t offset, uint64_t size, SharedMemoryMapper* mapper) const {
  uint64_t end;
  // The sum is checked for overflow so that a huge offset cannot wrap round to a small end. In a
  // region of 8192 bytes, offset 8000 with size 192 ends at 8192 and fits, while size 200 ends at
  // 8200 and is refused.
  if (!IsValid() || size == 0 || __builtin_add_overflow(offset, size, &end) ||
      end > size_) {
    return std::nullopt;
  }
  const std::optional<uint64_t> budget = internal::RoundUpToPages(size);
  // The budget is reserved before mapping and given back below if the mapping fails; on success it
  // stays charged after this returns.
  if (!budget || !internal::ReserveMappingBudget(*budget)) return std::nullopt;

  const uint64_t page = VMAllocationGranularity();
  // File offsets must be aligned for mapping, so the start is rounded down and the extra bytes are
  // skipped afterwards. With a granularity of 4096, offset 5000 and size 100 give an aligned
  // offset of 4096 and an adjust of 904: 1004 bytes are mapped and the returned span begins 904
  // bytes in.
  const uint64_t aligned_offset = offset / page * page;
  const uint64_t adjust = offset - aligned_offset;
  if (mapper == nullptr) mapper = SharedMemoryMapper::GetDefaultInstance();
  const std::optional<std::span<uint8_t>> mapped =
      mapper->Map(handle_.fd.Get(), mode_ != SharedMemoryMode::kReadOnly,
                  aligned_offset, static_cast<size_t>(adjust + size));
  if (!mapped) {
    internal::ReleaseMappingBudget(*budget);
    return std::nullopt;
  }
  // subspan requires an offset within the span, so a mapper that returned less than the skipped
  // part stops the process here.
  CHECK_GE(mapped->size(), adjust);
  return mapped->subspan(static_cast<size_t>(adjust));
}

}  // namespace base
