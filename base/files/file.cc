/*
 * Wraps the POSIX calls for opening, reading, writing and inspecting files in a class that owns
 * one descriptor. Opening goes through Initialize, which vets the path, to DoInitialize, which
 * translates the flags and stores the descriptor and the outcome. The Checked and Exactly
 * transfers narrow their span length to int, run a best-effort loop and reduce its result to an
 * optional count or a bool. Reads, writes and the other later operations report failure through
 * their return values and leave error_ alone, so the reason has to be taken from errno at once.
 */
#include "base/files/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <limits>
#include <utility>

#include "base/check.h"
#include "base/files/file_blocking_call.h"
#include "base/files/retry_on_eintr.h"
#include "base/notreached.h"
#include "base/posix/safe_strerror.h"
#include "base/threading/platform_thread.h"

namespace base {

namespace {

constexpr size_t kMaxSpan =
    static_cast<size_t>(std::numeric_limits<int>::max());

// The count of a best-effort loop: what moved when anything did, else the
// last system call's result.
int TransferResult(int done, ssize_t last) {
  // An error after some progress is not reported here: 4 bytes moved before a failing call give 4,
  // and the caller learns of the error only if a later call fails too.
  return done > 0 ? done : static_cast<int>(last);
}

// Whether offset + (size - 1) stays inside int64_t.
bool RangeFits(int64_t offset, int size) {
  int64_t last;
  // Adds the index of the last byte, not the size, so a range may end exactly at the maximum: from
  // INT64_MAX, size 1 fits and size 2 does not. A negative offset such as -5 passes and is left to
  // the system call, which rejects it.
  return !__builtin_add_overflow(offset, static_cast<int64_t>(size) - 1, &last);
}

std::optional<size_t> CheckedCount(int result) {
  if (result < 0) return std::nullopt;
  return static_cast<size_t>(result);
}

int SpanSize(size_t size) {
  // The loops count in int, so the cast below would cut a longer span; the check stops the process
  // before that.
  CHECK_LE(size, kMaxSpan);
  return static_cast<int>(size);
}

timespec TimespecFromWallTime(WallTime time) {
  const timeval tv = WallTimeToTimeval(time);
  timespec ts;
  ts.tv_sec = tv.tv_sec;
  ts.tv_nsec = tv.tv_usec * 1000;
  return ts;
}

}  // namespace

File::File(const FilePath& path, uint32_t flags) : error_(FILE_OK) {
  Initialize(path, flags);
}

File::File(File&& other) noexcept
    : file_(other.file_.Release()),
      error_(other.error_),
      created_(other.created_),
      async_(other.async_) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this == &other) return *this;
  Close();
  file_.Reset(other.file_.Release());
  error_ = other.error_;
  created_ = other.created_;
  async_ = other.async_;
  return *this;
}

File::~File() { Close(); }

void File::Initialize(const FilePath& path, uint32_t flags) {
  if (path.HasParentReference()) {
    // errno is set along with error_, so GetLastFileError gives the same answer as error_details()
    // for a refused path.
    errno = EACCES;
    error_ = FILE_ERROR_ACCESS_DENIED;
    return;
  }
  DoInitialize(path, flags);
}

void File::DoInitialize(const FilePath& path, uint32_t flags) {
  SCOPED_FILE_BLOCKING_CALL("DoInitialize");
  created_ = false;

  // The creation flags are tested in this order and the first match wins. FLAG_OPEN and
  // FLAG_OPEN_OR_CREATE add nothing here; the latter is served by a second open below.
  int open_flags = 0;
  if (flags & FLAG_OPEN_TRUNCATED) {
    open_flags = O_TRUNC;
  } else if (flags & FLAG_CREATE_OR_TRUNCATE) {
    open_flags = O_CREAT | O_TRUNC;
  } else if (flags & FLAG_CREATE) {
    open_flags = O_CREAT | O_EXCL;
  }
  CHECK(flags & (FLAG_OPEN | FLAG_OPEN_OR_CREATE | FLAG_CREATE |
                 FLAG_CREATE_OR_TRUNCATE | FLAG_OPEN_TRUNCATED))
      << "no open or create flag";

  if ((flags & FLAG_READ) && (flags & FLAG_WRITE)) {
    open_flags |= O_RDWR;
  } else if (flags & FLAG_WRITE) {
    open_flags |= O_WRONLY;
  } else {
    // No access bits are added here: O_RDONLY is 0 on Linux, and FLAG_APPEND gets its write access
    // below. FLAG_OPEN_OR_CREATE on its own is accepted and gives a read-only descriptor.
    CHECK(flags & (FLAG_READ | FLAG_APPEND | FLAG_WRITE_ATTRIBUTES |
                   FLAG_OPEN_OR_CREATE))
        << "no access flag";
  }
  if (flags & FLAG_NONBLOCKING_DEVICE) open_flags |= O_NOCTTY | O_NONBLOCK;
  if (flags & FLAG_APPEND) {
    open_flags |=
        (flags & FLAG_READ) ? (O_APPEND | O_RDWR) : (O_APPEND | O_WRONLY);
  }

  const char* name = path.value().c_str();
  int descriptor = RetryOnEintr([&] { return open(name, open_flags, 0600); });
  // Opening without O_CREAT first is what lets created_ tell a new file from an existing one,
  // which a single O_CREAT open would not reveal. The retry follows any failure of the first open,
  // and if it fails too, its errno is the one reported.
  if (descriptor < 0 && (flags & FLAG_OPEN_OR_CREATE)) {
    descriptor =
        RetryOnEintr([&] { return open(name, open_flags | O_CREAT, 0600); });
    if (descriptor >= 0) created_ = true;
  }
  if (descriptor < 0) {
    error_ = OSErrorToFileError(errno);
    return;
  }

  // FLAG_CREATE_OR_TRUNCATE counts as created even when an existing file was emptied.
  if (flags & (FLAG_CREATE | FLAG_CREATE_OR_TRUNCATE)) created_ = true;
  if (flags & FLAG_DELETE_ON_CLOSE) unlink(name);
  async_ = (flags & FLAG_ASYNC) != 0;
  error_ = FILE_OK;
  // Stored last, so the failure return above leaves a descriptor held from before in place.
  file_.Reset(descriptor);
}

void File::Close() {
  if (!file_.IsValid()) return;
  SCOPED_FILE_BLOCKING_CALL("Close");
  ScopedFile::Close(file_.Release());
}

int64_t File::Seek(Whence whence, int64_t offset) {
  SCOPED_FILE_BLOCKING_CALL("Seek");
  // The enumerators must equal the lseek constants, as `whence` is passed on by a plain cast.
  static_assert(FROM_BEGIN == SEEK_SET && FROM_CURRENT == SEEK_CUR &&
                FROM_END == SEEK_END);
  return lseek(file_.Get(), static_cast<off_t>(offset),
               static_cast<int>(whence));
}

int File::Read(int64_t offset, char* data, int size) {
  SCOPED_FILE_BLOCKING_CALL("Read");
  if (size < 0 || !RangeFits(offset, size)) return -1;
  int done = 0;
  ssize_t result;
  // Runs at least once, so `result` is set even for size 0. Each pass asks for the rest: after 3
  // of 10 bytes it requests 7 at offset + 3. RangeFits has ruled out an overflow of that sum, and
  // pread leaves the file position alone.
  do {
    result = RetryOnEintr([&] {
      return pread(file_.Get(), data + done, static_cast<size_t>(size - done),
                   offset + done);
    });
    if (result <= 0) break;
    done += static_cast<int>(result);
  } while (done < size);
  return TransferResult(done, result);
}

int File::ReadAtCurrentPos(char* data, int size) {
  SCOPED_FILE_BLOCKING_CALL("ReadAtCurrentPos");
  if (size < 0) return -1;
  int done = 0;
  ssize_t result;
  do {
    result = RetryOnEintr([&] {
      return read(file_.Get(), data + done, static_cast<size_t>(size - done));
    });
    if (result <= 0) break;
    done += static_cast<int>(result);
  } while (done < size);
  return TransferResult(done, result);
}

int File::Write(int64_t offset, const char* data, int size) {
  // The descriptor itself is asked, since a File may wrap one that it did not open. In append mode
  // the offset is dropped before its range is tested, so even an overflowing one is accepted. The
  // comparison with -1 matters because a failed fcntl returns a value with every bit set, which
  // would look like O_APPEND.
  const int status_flags = fcntl(file_.Get(), F_GETFL);
  if (status_flags != -1 && (status_flags & O_APPEND)) {
    return WriteAtCurrentPos(data, size);
  }
  SCOPED_FILE_BLOCKING_CALL("Write");
  if (size < 0 || !RangeFits(offset, size)) return -1;
  int done = 0;
  ssize_t result;
  do {
    result = RetryOnEintr([&] {
      return pwrite(file_.Get(), data + done, static_cast<size_t>(size - done),
                    offset + done);
    });
    if (result <= 0) break;
    done += static_cast<int>(result);
  } while (done < size);
  return TransferResult(done, result);
}

int File::WriteAtCurrentPos(const char* data, int size) {
  SCOPED_FILE_BLOCKING_CALL("WriteAtCurrentPos");
  if (size < 0) return -1;
  int done = 0;
  ssize_t result;
  do {
    result = RetryOnEintr([&] {
      return write(file_.Get(), data + done, static_cast<size_t>(size - done));
    });
    if (result <= 0) break;
    done += static_cast<int>(result);
  } while (done < size);
  return TransferResult(done, result);
}

std::optional<size_t> File::ReadAtCurrentPosNoBestEffort(
    std::span<uint8_t> data) {
  SCOPED_FILE_BLOCKING_CALL("ReadAtCurrentPosNoBestEffort");
  const ssize_t result =
      RetryOnEintr([&] { return read(file_.Get(), data.data(), data.size()); });
  // No value means that the call failed; 0 means end of file or an empty span.
  if (result < 0) return std::nullopt;
  return static_cast<size_t>(result);
}

std::optional<size_t> File::WriteAtCurrentPosNoBestEffort(
    std::span<const uint8_t> data) {
  SCOPED_FILE_BLOCKING_CALL("WriteAtCurrentPosNoBestEffort");
  const ssize_t result = RetryOnEintr(
      [&] { return write(file_.Get(), data.data(), data.size()); });
  if (result < 0) return std::nullopt;
  return static_cast<size_t>(result);
}

std::optional<size_t> File::ReadChecked(int64_t offset,
                                        std::span<uint8_t> data) {
  const int size = SpanSize(data.size());
  return CheckedCount(Read(offset, reinterpret_cast<char*>(data.data()), size));
}

std::optional<size_t> File::ReadAtCurrentPosChecked(std::span<uint8_t> data) {
  const int size = SpanSize(data.size());
  return CheckedCount(
      ReadAtCurrentPos(reinterpret_cast<char*>(data.data()), size));
}

std::optional<size_t> File::WriteChecked(int64_t offset,
                                         std::span<const uint8_t> data) {
  const int size = SpanSize(data.size());
  return CheckedCount(
      Write(offset, reinterpret_cast<const char*>(data.data()), size));
}

std::optional<size_t> File::WriteAtCurrentPosChecked(
    std::span<const uint8_t> data) {
  const int size = SpanSize(data.size());
  return CheckedCount(
      WriteAtCurrentPos(reinterpret_cast<const char*>(data.data()), size));
}

// A range cut short by end of file gives false, though the bytes before it have already been
// stored in `data`. An empty span gives 0 == 0 and so true, unless the read itself fails.
bool File::ReadExactly(int64_t offset, std::span<uint8_t> data) {
  const int size = SpanSize(data.size());
  return Read(offset, reinterpret_cast<char*>(data.data()), size) == size;
}

bool File::ReadAtCurrentPosExactly(std::span<uint8_t> data) {
  const int size = SpanSize(data.size());
  return ReadAtCurrentPos(reinterpret_cast<char*>(data.data()), size) == size;
}

// False does not mean that nothing was written: the leading part may already be in the file.
bool File::WriteExactly(int64_t offset, std::span<const uint8_t> data) {
  const int size = SpanSize(data.size());
  return Write(offset, reinterpret_cast<const char*>(data.data()), size) ==
         size;
}

bool File::WriteAtCurrentPosExactly(std::span<const uint8_t> data) {
  const int size = SpanSize(data.size());
  return WriteAtCurrentPos(reinterpret_cast<const char*>(data.data()), size) ==
         size;
}

int64_t File::GetLength() {
  struct stat info;
  if (Fstat(file_.Get(), &info) != 0) return -1;
  return info.st_size;
}

bool File::GetInfo(FileStatus* info) {
  struct stat record;
  if (Fstat(file_.Get(), &record) != 0) return false;
  info->FillFromStatRecord(record);
  return true;
}

bool File::SetLength(int64_t length) {
  SCOPED_FILE_BLOCKING_CALL("SetLength");
  return RetryOnEintr([&] { return ftruncate(file_.Get(), length); }) == 0;
}

bool File::SetTimes(WallTime last_access, WallTime last_modified) {
  SCOPED_FILE_BLOCKING_CALL("SetTimes");
  const timespec times[2] = {TimespecFromWallTime(last_access),
                             TimespecFromWallTime(last_modified)};
  return futimens(file_.Get(), times) == 0;
}

bool File::Flush() {
  SCOPED_FILE_BLOCKING_CALL("Flush");
  // fdatasync need not write metadata, such as timestamps, that reading the data back does not
  // depend on.
  return RetryOnEintr([&] { return fdatasync(file_.Get()); }) == 0;
}

std::string File::ErrorToString(FileError error) {
  switch (error) {
    case FILE_OK:
      return "FILE_OK";
    case FILE_ERROR_FAILED:
      return "FILE_ERROR_FAILED";
    case FILE_ERROR_IN_USE:
      return "FILE_ERROR_IN_USE";
    case FILE_ERROR_EXISTS:
      return "FILE_ERROR_EXISTS";
    case FILE_ERROR_NOT_FOUND:
      return "FILE_ERROR_NOT_FOUND";
    case FILE_ERROR_ACCESS_DENIED:
      return "FILE_ERROR_ACCESS_DENIED";
    case FILE_ERROR_TOO_MANY_OPENED:
      return "FILE_ERROR_TOO_MANY_OPENED";
    case FILE_ERROR_NO_MEMORY:
      return "FILE_ERROR_NO_MEMORY";
    case FILE_ERROR_NO_SPACE:
      return "FILE_ERROR_NO_SPACE";
    case FILE_ERROR_NOT_A_DIRECTORY:
      return "FILE_ERROR_NOT_A_DIRECTORY";
    case FILE_ERROR_INVALID_OPERATION:
      return "FILE_ERROR_INVALID_OPERATION";
    case FILE_ERROR_SECURITY:
      return "FILE_ERROR_SECURITY";
    case FILE_ERROR_ABORT:
      return "FILE_ERROR_ABORT";
    case FILE_ERROR_NOT_A_FILE:
      return "FILE_ERROR_NOT_A_FILE";
    case FILE_ERROR_NOT_EMPTY:
      return "FILE_ERROR_NOT_EMPTY";
    case FILE_ERROR_INVALID_URL:
      return "FILE_ERROR_INVALID_URL";
    case FILE_ERROR_IO:
      return "FILE_ERROR_IO";
  }
  NOTREACHED() << "not a FileError: " << static_cast<int32_t>(error);
}

// Several errno values share a code, so the mapping cannot be reversed: opening a directory for
// writing (EISDIR) reads as access denied. Values not listed, 0 included, give FILE_ERROR_FAILED
// and never FILE_OK, so the result means something only after a failure.
FileError File::OSErrorToFileError(int error_number) {
  switch (error_number) {
    case EPERM:
    case EACCES:
    case EISDIR:
    case EROFS:
      return FILE_ERROR_ACCESS_DENIED;
    case ENOENT:
      return FILE_ERROR_NOT_FOUND;
    case EIO:
      return FILE_ERROR_IO;
    case ENOMEM:
      return FILE_ERROR_NO_MEMORY;
    case EBUSY:
    case ETXTBSY:
      return FILE_ERROR_IN_USE;
    case EEXIST:
      return FILE_ERROR_EXISTS;
    case ENOTDIR:
      return FILE_ERROR_NOT_A_DIRECTORY;
    case ENFILE:
    case EMFILE:
      return FILE_ERROR_TOO_MANY_OPENED;
    case ENOSPC:
      return FILE_ERROR_NO_SPACE;
    default:
      return FILE_ERROR_FAILED;
  }
}

FileError File::GetLastFileError() { return OSErrorToFileError(errno); }

// Looks at the descriptor, not at error_details(): after a failed Initialize on a File that was
// already open, this is still true.
bool FileIsValid(const File& file) { return file.Descriptor() != -1; }

int Stat(const FilePath& path, struct stat* info) {
  SCOPED_FILE_BLOCKING_CALL("Stat");
  return stat(path.value().c_str(), info);
}

int Lstat(const FilePath& path, struct stat* info) {
  SCOPED_FILE_BLOCKING_CALL("Lstat");
  return lstat(path.value().c_str(), info);
}

int Fstat(int descriptor, struct stat* info) {
  SCOPED_FILE_BLOCKING_CALL("Fstat");
  return fstat(descriptor, info);
}

int MakeDirectoryRaw(const FilePath& path, mode_t mode) {
  return mkdir(path.value().c_str(), mode);
}

pid_t CurrentProcessId() { return getpid(); }

std::string ErrnoText(int error_number) {
  return SystemErrorText(error_number);
}

}  // namespace base
