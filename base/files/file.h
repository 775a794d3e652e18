// File: an open file, holding its descriptor in a ScopedFile, together with
// the result of its last open. FileError: the codes that file operations
// report, with the mapping from errno.
//
//   File file(path, File::FLAG_OPEN | File::FLAG_READ);
//   if (!FileIsValid(file)) return File::ErrorToString(file.error_details());
//   std::optional<size_t> n = file.ReadAtCurrentPosChecked(buffer);
//
// Every blocking operation runs inside a ScopedBlockingCall named after it.
// A File has no locking: one sequence uses it at a time.

#ifndef BASE_FILES_FILE_H_
#define BASE_FILES_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/files/file_path.h"
#include "base/files/file_status.h"
#include "base/files/scoped_file.h"
#include "base/time/time.h"

namespace base {

enum [[nodiscard]] FileError : int32_t {
  FILE_OK = 0,
  FILE_ERROR_FAILED = -1,
  FILE_ERROR_IN_USE = -2,
  FILE_ERROR_EXISTS = -3,
  FILE_ERROR_NOT_FOUND = -4,
  FILE_ERROR_ACCESS_DENIED = -5,
  FILE_ERROR_TOO_MANY_OPENED = -6,
  FILE_ERROR_NO_MEMORY = -7,
  FILE_ERROR_NO_SPACE = -8,
  FILE_ERROR_NOT_A_DIRECTORY = -9,
  FILE_ERROR_INVALID_OPERATION = -10,
  FILE_ERROR_SECURITY = -11,
  FILE_ERROR_ABORT = -12,
  FILE_ERROR_NOT_A_FILE = -13,
  FILE_ERROR_NOT_EMPTY = -14,
  FILE_ERROR_INVALID_URL = -15,
  FILE_ERROR_IO = -16,
};

class File {
 public:
  // Open flags. Exactly one of the first five decides whether the file is
  // opened or created; READ, WRITE and APPEND decide the access. Other bits
  // are ignored.
  static constexpr uint32_t FLAG_OPEN = 0x1;
  static constexpr uint32_t FLAG_CREATE = 0x2;  // Fails when it exists.
  static constexpr uint32_t FLAG_OPEN_OR_CREATE = 0x4;
  static constexpr uint32_t FLAG_CREATE_OR_TRUNCATE = 0x8;
  static constexpr uint32_t FLAG_OPEN_TRUNCATED = 0x10;
  static constexpr uint32_t FLAG_READ = 0x20;
  static constexpr uint32_t FLAG_WRITE = 0x40;
  static constexpr uint32_t FLAG_APPEND = 0x80;
  // Only recorded (async()); no operation behaves differently.
  static constexpr uint32_t FLAG_ASYNC = 0x400;
  // The path is unlinked right after the open; the descriptor keeps the
  // file alive until it is closed.
  static constexpr uint32_t FLAG_DELETE_ON_CLOSE = 0x2000;
  // Allows an open without READ or WRITE (for SetTimes).
  static constexpr uint32_t FLAG_WRITE_ATTRIBUTES = 0x4000;
  // O_NOCTTY | O_NONBLOCK, for devices and pipes.
  static constexpr uint32_t FLAG_NONBLOCKING_DEVICE = 0x10000;

  enum Whence : int32_t { FROM_BEGIN = 0, FROM_CURRENT = 1, FROM_END = 2 };

  // No descriptor; error_details() is FILE_ERROR_FAILED.
  File() = default;
  // Opens `path` (see Initialize).
  File(const FilePath& path, uint32_t flags);
  // Takes the descriptor; FILE_OK, not created.
  explicit File(ScopedFile file) : file_(std::move(file)), error_(FILE_OK) {}
  File(ScopedFile file, bool async)
      : file_(std::move(file)), error_(FILE_OK), async_(async) {}
  // Takes ownership of a bare descriptor.
  explicit File(int32_t descriptor) : File(ScopedFile(descriptor)) {}
  // No descriptor; error_details() is `error`.
  explicit File(FileError error) : error_(error) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens `path` with `flags`, replacing (and closing) a held descriptor on
  // success. A path with a ".." component is refused with
  // FILE_ERROR_ACCESS_DENIED (errno EACCES) without touching the file
  // system. Failures leave the held descriptor and set error_details().
  // Flags without an open/create flag or without a usable access flag stop
  // the process.
  void Initialize(const FilePath& path, uint32_t flags);

  // The descriptor, or -1.
  int32_t Descriptor() const { return file_.Get(); }
  // Hands the descriptor to the caller without closing it.
  int32_t TakeDescriptor() { return file_.Release(); }

  FileError error_details() const { return error_; }
  bool created() const { return created_; }
  bool async() const { return async_; }

  // Closes the descriptor, if any.
  void Close();

  // lseek: the new position, or -1.
  int64_t Seek(Whence whence, int64_t offset);

  // Best-effort transfers: keep going until `size` bytes moved, end of file
  // or an error. The count moved when it is positive, else the last system
  // call's result (0 at end of file, -1 on error). A negative size, or an
  // offset whose range would overflow, gives -1.
  [[nodiscard]] int Read(int64_t offset, char* data, int size);
  [[nodiscard]] int ReadAtCurrentPos(char* data, int size);
  // Ignores `offset` when the file was opened for appending.
  [[nodiscard]] int Write(int64_t offset, const char* data, int size);
  [[nodiscard]] int WriteAtCurrentPos(const char* data, int size);

  // A single read or write (interruptions retried); nothing on failure.
  [[nodiscard]] std::optional<size_t> ReadAtCurrentPosNoBestEffort(std::span<uint8_t> data);
  [[nodiscard]] std::optional<size_t> WriteAtCurrentPosNoBestEffort(
      std::span<const uint8_t> data);

  // Span forms of the best-effort transfers. A span longer than INT32_MAX
  // bytes stops the process. The Checked forms give the count (nothing on
  // failure); the Exactly forms whether the whole span moved.
  [[nodiscard]] std::optional<size_t> ReadChecked(int64_t offset, std::span<uint8_t> data);
  [[nodiscard]] std::optional<size_t> ReadAtCurrentPosChecked(std::span<uint8_t> data);
  [[nodiscard]] std::optional<size_t> WriteChecked(int64_t offset,
                                     std::span<const uint8_t> data);
  [[nodiscard]] std::optional<size_t> WriteAtCurrentPosChecked(std::span<const uint8_t> data);
  [[nodiscard]] bool ReadExactly(int64_t offset, std::span<uint8_t> data);
  [[nodiscard]] bool ReadAtCurrentPosExactly(std::span<uint8_t> data);
  [[nodiscard]] bool WriteExactly(int64_t offset, std::span<const uint8_t> data);
  [[nodiscard]] bool WriteAtCurrentPosExactly(std::span<const uint8_t> data);
  // The names the storage code uses for the positional Exactly forms.
  [[nodiscard]] bool ReadAndCheck(int64_t offset, std::span<uint8_t> data) {
    return ReadExactly(offset, data);
  }
  [[nodiscard]] bool WriteAndCheck(int64_t offset, std::span<const uint8_t> data) {
    return WriteExactly(offset, data);
  }

  // The size from fstat, or -1.
  int64_t GetLength();
  // Fills `*info` from fstat; false (untouched) on failure.
  [[nodiscard]] bool GetInfo(FileStatus* info);
  // ftruncate.
  [[nodiscard]] bool SetLength(int64_t length);
  // futimens with microsecond precision.
  [[nodiscard]] bool SetTimes(WallTime last_access, WallTime last_modified);
  // fdatasync.
  [[nodiscard]] bool Flush();

  // "FILE_OK", "FILE_ERROR_FAILED", ...; a value outside FileError stops
  // the process.
  static std::string ErrorToString(FileError error);
  static FileError OSErrorToFileError(int error_number);
  // OSErrorToFileError(errno).
  static FileError GetLastFileError();

 private:
  void DoInitialize(const FilePath& path, uint32_t flags);

  ScopedFile file_;
  FileError error_ = FILE_ERROR_FAILED;
  bool created_ = false;
  bool async_ = false;
};

// True when the File holds a descriptor.
bool FileIsValid(const File& file);

// stat(2), lstat(2) and fstat(2) inside blocking scopes; the system call's
// result.
[[nodiscard]] int Stat(const FilePath& path, struct stat* info);
[[nodiscard]] int Lstat(const FilePath& path, struct stat* info);
[[nodiscard]] int Fstat(int descriptor, struct stat* info);

// mkdir(2).
[[nodiscard]] int MakeDirectoryRaw(const FilePath& path, mode_t mode);
// getpid(2).
pid_t CurrentProcessId();
// The system's text for an error number (at most 255 bytes).
std::string ErrnoText(int error_number);

}  // namespace base

#endif  // BASE_FILES_FILE_H_
