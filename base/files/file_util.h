// Simple questions to the file system and whole-file reading and writing,
// plus a few operations on bare descriptors. All synchronous; the ones that
// touch the file system through a path run inside a ScopedBlockingCall, so
// do not call them on threads that must not block. Failures are reported
// through the result only; errno is left as the failing call set it.

#ifndef BASE_FILES_FILE_UTIL_H_
#define BASE_FILES_FILE_UTIL_H_

#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/files/file_path.h"
#include "base/files/file_status.h"
#include "base/files/scoped_file.h"

namespace base {

// Paths.

// The absolute form of `path` with every symbolic link resolved; empty when
// the path does not exist or cannot be resolved.
FilePath MakeAbsoluteFilePath(const FilePath& path);
// The absolute form of `path` without consulting the file system for
// anything but the current directory: "." components are dropped and ".."
// removes the component before it. Nothing for an empty path or when the
// current directory cannot be read.
std::optional<FilePath> MakeAbsoluteFilePathLexically(const FilePath& path);
// The current working directory. False, leaving `*dir` unchanged, when it
// cannot be read.
[[nodiscard]] bool GetCurrentDirectory(FilePath* dir);

// Existence and information. Symbolic links are followed.

bool PathExists(const FilePath& path);
bool DirectoryExists(const FilePath& path);
// False when `path` cannot be stat'ed.
[[nodiscard]] bool GetFileInfo(const FilePath& path, FileStatus* info);
[[nodiscard]] std::optional<int64_t> GetFileSize(const FilePath& path);

// Whole files.

// Reads the whole file into `*contents` (may be null to only test that the
// file reads). A path with a ".." component is refused. `*contents` is
// cleared first, and holds what could be read on a read error.
[[nodiscard]] bool ReadFileToString(const FilePath& path, std::string* contents);
// For /proc and /sys files: opens with O_NONBLOCK and reads 4096-byte chunks
// to end of file. On a read error the bytes read so far stay in `*contents`.
[[nodiscard]] bool ReadFileNonBlocking(const FilePath& path, std::string* contents);
// fopen with close-on-exec ("e" added to `mode`, before its first comma
// when it has one). Null on failure.
FILE* OpenFile(const FilePath& path, const char* mode);
// Creates or truncates `path` (mode 0666 before the umask) and writes all of
// `data`. True only when every byte was written and the file closed.
[[nodiscard]] bool WriteFile(const FilePath& path, std::span<const uint8_t> data);
[[nodiscard]] bool WriteFile(const FilePath& path, std::string_view data);

// Descriptors.

// Reads exactly `size` bytes; false on end of input or error.
[[nodiscard]] bool ReadFromFD(int descriptor, char* buffer, size_t size);
// A pipe; with `non_blocking` both ends are O_NONBLOCK and O_CLOEXEC. On
// success the ends replace what the outputs held.
[[nodiscard]] bool CreatePipe(ScopedFile* read_end, ScopedFile* write_end, bool non_blocking);
[[nodiscard]] bool SetNonBlocking(int descriptor);
[[nodiscard]] bool SetCloseOnExec(int descriptor);
[[nodiscard]] bool RemoveCloseOnExec(int descriptor);

// Links and memory.

// symlink(2): creates `link` pointing to `target`.
[[nodiscard]] bool CreateSymbolicLink(const FilePath& target, const FilePath& link);
// The target text of the symbolic link `link` (at most 4095 bytes). On
// failure `*target` is cleared and the result is false.
[[nodiscard]] bool ReadSymbolicLink(const FilePath& link, FilePath* target);
// The same; the name the path service uses.
[[nodiscard]] bool ReadSymbolicLinkTarget(const FilePath& link, FilePath* target);
// sysconf(_SC_PAGESIZE), computed once.
size_t GetPageSize();

// The temporary and home directories under their path-service names; see
// GetTempDir and GetHomeDir (temp_file_util.h).
[[nodiscard]] bool TempDirectory(FilePath* path);
FilePath HomeDirectory();

struct DiskSpace {
  int64_t total_bytes = 0;
  // Bytes available to unprivileged users.
  int64_t available_bytes = 0;
};

// The size and free space of the file system holding `path`, each saturated
// at INT64_MAX; both INT64_MAX for a memory-backed file system that reports
// no blocks. Nothing when the statistics cannot be read.
[[nodiscard]] std::optional<DiskSpace> AmountOfDiskSpace(const FilePath& path);

}  // namespace base

#endif  // BASE_FILES_FILE_UTIL_H_
