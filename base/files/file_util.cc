/*
 * Answers questions about paths, moves whole files in and out of memory and changes descriptor
 * flags, by direct calls to Linux and the C library. Calls that a signal can interrupt are mostly
 * repeated on EINTR, with close as a deliberate exception. Reads and writes loop because the
 * kernel may transfer less than asked. Outputs are mostly filled only after the call behind them
 * succeeded, and the whole-file readers also hand back partial data.
 */
#include "base/files/file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include "base/files/file.h"
#include "base/files/file_blocking_call.h"
#include "base/files/retry_on_eintr.h"
#include "base/files/temp_file_util.h"

namespace base {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// PATH_MAX on Linux, the size realpath requires of a buffer passed to it.
constexpr size_t kPathBufferSize = 4096;

// `count` units of `unit_size` bytes, saturated at INT64_MAX.
int64_t SaturatedBytes(uint64_t count, uint64_t unit_size) {
  uint64_t bytes;
  // Two cases saturate. 2^52 units of 4096 bytes make 2^64, which overflows the multiplication;
  // 2^51 units make 2^63, which fits in uint64_t but would turn negative in the cast below.
  if (__builtin_mul_overflow(count, unit_size, &bytes) ||
      bytes > static_cast<uint64_t>(kInt64Max)) {
    return kInt64Max;
  }
  return static_cast<int64_t>(bytes);
}

// A failed statfs counts as "no", so the caller keeps the figures it already has.
bool IsMemoryBackedFileSystem(const FilePath& path) {
  struct statfs info;
  if (RetryOnEintr([&] { return statfs(path.value().c_str(), &info); }) != 0)
    return false;
  return info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC ||
         info.f_type == HUGETLBFS_MAGIC;
}

// Reads `stream` from its start to end of file into `*contents`: one chunk
// of the file's size + 1 (4096 when the size is unknown, as for /proc
// files), then 64 KiB chunks. False when the stream's error flag is set.
bool ReadStreamToString(FILE* stream, std::string* contents) {
  SCOPED_FILE_BLOCKING_CALL("ReadStreamToSpanWithMaxSize");
  // Only an interrupted seek is repeated. A pipe or FIFO cannot seek and fails with ESPIPE, which
  // ends the loop, and reading starts where the stream stands.
  while (fseek(stream, 0, SEEK_SET) != 0 && errno == EINTR) {
  }
  size_t chunk_size = 4096;
  struct stat info;
  if (Fstat(fileno(stream), &info) == 0 && info.st_size > 0) {
    // The extra byte lets the first fread run into end of file: for a 5-byte file it asks for 6,
    // gets 5 and sets the end flag, so no second read is needed.
    chunk_size = static_cast<size_t>(info.st_size) + 1;
  }
  std::string buffer;
  size_t bytes_read = 0;
  while (true) {
    buffer.resize(bytes_read + chunk_size);
    const size_t count = fread(&buffer[bytes_read], 1, chunk_size, stream);
    // 0 stands for end of file as well as for an error; the ferror call at the end tells them
    // apart.
    if (count == 0) break;
    bytes_read += count;
    if (feof(stream)) break;
    chunk_size = 65536;
  }
  // Cuts off the part of the last chunk that was not filled. The swap below also happens after an
  // error, which is how partial data reaches the caller.
  buffer.resize(bytes_read);
  if (contents != nullptr) contents->swap(buffer);
  return !ferror(stream);
}

// `mode` with "e" (close-on-exec) inserted before its first comma, or
// appended when it has none.
std::string CloseOnExecMode(std::string_view mode) {
  // find gives npos when there is no comma, and min turns that into the full length. "rb" becomes
  // "rbe" and "r,ccs=UTF-8" becomes "re,ccs=UTF-8".
  const size_t split = std::min(mode.find(','), mode.size());
  std::string result(mode.substr(0, split));
  result += 'e';
  result.append(mode.substr(split));
  return result;
}

// Sets or clears `flag` of the descriptor flags; true when it already was.
bool UpdateDescriptorFlag(int descriptor, int flag, bool set) {
  // The present flags are read first so that the others survive the F_SETFD.
  const int flags = fcntl(descriptor, F_GETFD);
  if (flags == -1) return false;
  if (((flags & flag) != 0) == set) return true;
  return fcntl(descriptor, F_SETFD, set ? (flags | flag) : (flags & ~flag)) !=
         -1;
}

}  // namespace

FilePath MakeAbsoluteFilePath(const FilePath& path) {
  SCOPED_FILE_BLOCKING_CALL("MakeAbsoluteFilePath");
  char buffer[kPathBufferSize];
  if (realpath(path.value().c_str(), buffer) == nullptr) return FilePath();
  return FilePath(buffer);
}

// Works on the text alone. In /home/u, "x/../../y" goes through /home/u/x, /home/u and /home to
// /home/y. If x is a symbolic link, the kernel may arrive somewhere else.
std::optional<FilePath> MakeAbsoluteFilePathLexically(const FilePath& path) {
  if (path.empty()) return std::nullopt;
  const std::vector<std::string> components = path.Components();
  FilePath result;
  size_t next = 0;
  if (path.IsAbsolute()) {
    // The first component of an absolute path is its root, so the loop starts after it.
    result = FilePath(components[0]);
    next = 1;
  } else if (!GetCurrentDirectory(&result)) {
    return std::nullopt;
  }
  for (; next < components.size(); ++next) {
    const std::string& component = components[next];
    if (component == FilePath::kCurrentDirectory) continue;
    if (component == FilePath::kParentDirectory) {
      // At the root this changes nothing, so "/../x" becomes "/x".
      result = result.DirName();
    } else {
      result = result.Append(component);
    }
  }
  return result;
}

bool GetCurrentDirectory(FilePath* dir) {
  SCOPED_FILE_BLOCKING_CALL("GetCurrentDirectory");
  char buffer[kPathBufferSize];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return false;
  *dir = FilePath(buffer);
  return true;
}

bool PathExists(const FilePath& path) {
  SCOPED_FILE_BLOCKING_CALL("PathExists");
  // access follows links, so a dangling link does not exist here. A path behind a directory that
  // may not be searched also gives false.
  return access(path.value().c_str(), F_OK) == 0;
}

bool DirectoryExists(const FilePath& path) {
  SCOPED_FILE_BLOCKING_CALL("DirectoryExists");
  struct stat info;
  return Stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool GetFileInfo(const FilePath& path, FileStatus* info) {
  struct stat record;
  if (Stat(path, &record) != 0) return false;
  info->FillFromStatRecord(record);
  return true;
}

std::optional<int64_t> GetFileSize(const FilePath& path) {
  FileStatus info;
  if (!GetFileInfo(path, &info)) return std::nullopt;
  return info.size;
}

bool ReadFileToString(const FilePath& path, std::string* contents) {
  // Done before the first return, so a refused or missing path leaves an empty string rather than
  // old data.
  if (contents != nullptr) contents->clear();
  if (path.HasParentReference()) return false;
  FILE* stream = OpenFile(path, "rb");
  if (stream == nullptr) return false;
  if (contents != nullptr) contents->clear();
  const bool ok = ReadStreamToString(stream, contents);
  fclose(stream);
  return ok;
}

bool ReadFileNonBlocking(const FilePath& path, std::string* contents) {
  // Unlike ReadFileToString, this needs a non-null `contents`.
  contents->clear();
  const int descriptor = RetryOnEintr([&] {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and a read that would have to
    // wait fails instead. O_NOCTTY keeps a terminal from becoming the controlling terminal of the
    // process.
    return open(path.value().c_str(),
                O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  });
  if (descriptor == -1) return false;
  ScopedFile file(descriptor);
  char buffer[4096];
  while (true) {
    const ssize_t count =
        RetryOnEintr([&] { return read(file.Get(), buffer, sizeof(buffer)); });
    if (count < 0) return false;
    if (count == 0) return true;
    contents->append(buffer, static_cast<size_t>(count));
  }
}

// The caller owns the stream and has to fclose it.
FILE* OpenFile(const FilePath& path, const char* mode) {
  SCOPED_FILE_BLOCKING_CALL("OpenFile");
  const std::string cloexec_mode = CloseOnExecMode(mode);
  FILE* stream;
  do {
    stream = fopen(path.value().c_str(), cloexec_mode.c_str());
  } while (stream == nullptr && errno == EINTR);
  return stream;
}

bool WriteFile(const FilePath& path, std::span<const uint8_t> data) {
  SCOPED_FILE_BLOCKING_CALL("WriteFile");
  const int descriptor =
      RetryOnEintr([&] { return creat(path.value().c_str(), 0666); });
  if (descriptor < 0) return false;
  size_t written = 0;
  // write may accept only part of the data, so each round goes on from `written`. Empty data skips
  // the loop and leaves an empty file.
  while (written < data.size()) {
    const ssize_t count = RetryOnEintr([&] {
      return write(descriptor, data.data() + written, data.size() - written);
    });
    if (count < 0) break;
    written += static_cast<size_t>(count);
  }
  // Evaluated before the size check, so the descriptor is closed after a failed write too. EINTR
  // is not retried: Linux has released the number by then, and a second close could hit a file
  // opened by another thread. Other errors count, since a delayed write error may first show up
  // here.
  const bool closed = close(descriptor) == 0 || errno == EINTR;
  return written == data.size() && closed;
}

bool WriteFile(const FilePath& path, std::string_view data) {
  return WriteFile(
      path, std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

// On false, some bytes may already have been taken from the descriptor and placed in `buffer`. A
// size of 0 succeeds without reading.
bool ReadFromFD(int descriptor, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t count = RetryOnEintr(
        [&] { return read(descriptor, buffer + done, size - done); });
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

bool CreatePipe(ScopedFile* read_end, ScopedFile* write_end,
                bool non_blocking) {
  int fds[2];
  const int result =
      non_blocking ? pipe2(fds, O_CLOEXEC | O_NONBLOCK) : pipe(fds);
  if (result != 0) return false;
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return true;
}

// Status flags belong to the open file description, so the change also shows through duplicates of
// the descriptor. Close-on-exec, in contrast, belongs to one descriptor.
bool SetNonBlocking(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags == -1) return false;
  if (flags & O_NONBLOCK) return true;
  return fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != -1;
}

bool SetCloseOnExec(int descriptor) {
  return UpdateDescriptorFlag(descriptor, FD_CLOEXEC, true);
}

bool RemoveCloseOnExec(int descriptor) {
  return UpdateDescriptorFlag(descriptor, FD_CLOEXEC, false);
}

bool CreateSymbolicLink(const FilePath& target, const FilePath& link) {
  // symlink does not check that `target` exists, and a relative target is later resolved from the
  // directory that holds the link.
  return symlink(target.value().c_str(), link.value().c_str()) == 0;
}

bool ReadSymbolicLink(const FilePath& link, FilePath* target) {
  char buffer[kPathBufferSize];
  const ssize_t length =
      readlink(link.value().c_str(), buffer, sizeof(buffer) - 1);
  if (length <= 0) {
    *target = FilePath();
    return false;
  }
  *target = FilePath(std::string_view(buffer, static_cast<size_t>(length)));
  return true;
}

bool ReadSymbolicLinkTarget(const FilePath& link, FilePath* target) {
  return ReadSymbolicLink(link, target);
}

size_t GetPageSize() {
  // The initialization of a local static is thread-safe and happens on the first call.
  static const size_t page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page_size;
}

bool TempDirectory(FilePath* path) { return GetTempDir(path); }

FilePath HomeDirectory() { return GetHomeDir(); }

std::optional<DiskSpace> AmountOfDiskSpace(const FilePath& path) {
  SCOPED_FILE_BLOCKING_CALL("AmountOfDiskSpace");
  struct statvfs stats;
  if (RetryOnEintr([&] { return statvfs(path.value().c_str(), &stats); }) != 0)
    return std::nullopt;
  // A tmpfs mounted without a size limit reports 0 blocks, which would read as a full disk. Other
  // file systems with 0 blocks keep their zeros.
  if (stats.f_blocks == 0 && IsMemoryBackedFileSystem(path)) {
    return DiskSpace{kInt64Max, kInt64Max};
  }
  // Both counts are in units of f_frsize, not f_bsize: 1000 blocks of 4096 bytes give 4096000.
  // f_bavail leaves out the blocks reserved for root, which f_bfree would include.
  return DiskSpace{SaturatedBytes(stats.f_blocks, stats.f_frsize),
                   SaturatedBytes(stats.f_bavail, stats.f_frsize)};
}

}  // namespace base
