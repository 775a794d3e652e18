/*
 * Copies file contents, single files and directory trees, and renames one path over another.
 * DoCopyDirectory vets the paths, then walks the source with an enumerator and gives each item a
 * target at or beneath the destination. Regular files end up in CopyFileContents, which tries
 * sendfile and falls back to a buffered loop. The walk stops at the first failure and leaves what
 * was already copied in place.
 */
#include "base/files/file_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "base/files/file_blocking_call.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/retry_on_eintr.h"

namespace base {

namespace {

constexpr size_t kCopyBufferSize = 32768;
constexpr size_t kMaxPathLength = 4096;

// The read-and-write copy, for sources that report no size (/proc files)
// or that sendfile refuses.
bool CopyByReadingAndWriting(File& source, File& destination) {
  std::vector<uint8_t> buffer(kCopyBufferSize, 0);
  while (true) {
    const std::optional<size_t> read =
        source.ReadAtCurrentPosChecked(std::span<uint8_t>(buffer));
    if (!read) return false;
    if (*read == 0) return true;
    size_t written = 0;
    while (written < *read) {
      const std::optional<size_t> count = destination.WriteAtCurrentPosChecked(
          std::span<const uint8_t>(buffer.data() + written, *read - written));
      if (!count || *count == 0) return false;
      written += *count;
    }
  }
}

enum class SendfileResult { kDone, kFailed, kUnsupported };

// With a null offset, sendfile reads from the source's current position and advances it, so each
// call takes up where the last one stopped: of 100 bytes, 60 and then 40. A source that ends early
// counts as done. A refusal yields kUnsupported only before the first byte, so the fallback starts
// with both files where they were.
SendfileResult CopyWithSendfile(int source, int destination, int64_t size) {
  int64_t copied = 0;
  while (copied < size) {
    const ssize_t count = RetryOnEintr([&] {
      return sendfile(destination, source, nullptr,
                      static_cast<size_t>(size - copied));
    });
    if (count == 0) return SendfileResult::kDone;
    if (count < 0) {
      if (copied == 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM))
        return SendfileResult::kUnsupported;
      return SendfileResult::kFailed;
    }
    copied += count;
  }
  return SendfileResult::kDone;
}

// Opens the regular file `target` for a copy. Unless the target is the
// root the caller named, a symbolic link there is refused (O_NOFOLLOW).
int OpenCopyTarget(const FilePath& target, bool open_exclusive,
                   bool follow_links) {
  // O_EXCL makes an existing target an error. Otherwise the target is emptied, and O_NONBLOCK
  // keeps the open from waiting on a FIFO that has no reader.
  int flags = open_exclusive ? (O_WRONLY | O_CREAT | O_EXCL)
                             : (O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
  if (!follow_links) flags |= O_NOFOLLOW;
  return RetryOnEintr(
      [&] { return open(target.value().c_str(), flags | O_CLOEXEC, 0600); });
}

bool CopyRegularFile(const FilePath& item, const FilePath& target,
                     bool open_exclusive, bool follow_target_links) {
  // The source is opened and checked before the target, so an unreadable source does not leave the
  // target truncated. Running fstat on the descriptor judges the very file that will be read.
  const int source_fd = RetryOnEintr([&] {
    return open(item.value().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  });
  if (source_fd < 0) return false;
  File source(source_fd);
  struct stat info;
  if (Fstat(source.Descriptor(), &info) != 0) return false;
  // Replaced by something else since it was enumerated.
  if (!S_ISREG(info.st_mode)) return true;
  const int target_fd =
      OpenCopyTarget(target, open_exclusive, follow_target_links);
  if (target_fd < 0) return false;
  File destination(target_fd);
  return CopyFileContents(source, destination);
}

// Creates the directory `target`. An existing directory is accepted unless
// `open_exclusive`; an existing link (unless `follow_links`) or
// non-directory is not, so later items cannot be written through it.
bool CopyDirectoryEntry(const FilePath& target, mode_t source_mode,
                        bool open_exclusive, bool follow_links) {
  // Group, other and sticky bits are kept and the owner bits are all requested, so that items can
  // be written inside: 0555 becomes 0755, and 02755 loses its set-group-ID bit. The umask still
  // applies.
  if (mkdir(target.value().c_str(), (source_mode & 01077) | 0700) == 0) {
    return true;
  }
  if (open_exclusive || errno != EEXIST) return false;
  struct stat info;
  const int result = follow_links ? Stat(target, &info) : Lstat(target, &info);
  if (result != 0 || !S_ISDIR(info.st_mode)) {
    errno = EEXIST;
    return false;
  }
  return true;
}

}  // namespace

bool ReplaceFile(const FilePath& from, const FilePath& to, FileError* error) {
  SCOPED_FILE_BLOCKING_CALL("ReplaceFile");
  if (rename(from.value().c_str(), to.value().c_str()) == 0) return true;
  // A rename across file systems fails with EXDEV, which maps to FILE_ERROR_FAILED; there is no
  // fallback to copying.
  if (error != nullptr) *error = File::GetLastFileError();
  return false;
}

bool CopyFileContents(File& source, File& destination) {
  struct stat info;
  if (Fstat(source.Descriptor(), &info) != 0) return false;
  if (info.st_size < 0) return false;
  if (info.st_size > 0) {
    switch (CopyWithSendfile(source.Descriptor(), destination.Descriptor(),
                             info.st_size)) {
      case SendfileResult::kDone:
        return true;
      case SendfileResult::kFailed:
        return false;
      case SendfileResult::kUnsupported:
        break;
    }
  }
  return CopyByReadingAndWriting(source, destination);
}

bool DoCopyDirectory(const FilePath& from, const FilePath& to, bool recursive,
                     bool open_exclusive) {
  SCOPED_FILE_BLOCKING_CALL("DoCopyDirectory");
  if (from.value().size() >= kMaxPathLength) return false;

  // A missing target is judged by its parent directory. A destination equal to or inside the
  // source is refused, as the walk could meet its own output: with source /a, both an existing
  // directory /a/b and a new /a/b fail.
  const FilePath real_to = PathExists(to) ? MakeAbsoluteFilePath(to)
                                          : MakeAbsoluteFilePath(to.DirName());
  if (real_to.empty()) return false;
  const FilePath real_from = MakeAbsoluteFilePath(from);
  if (real_from.empty()) return false;
  if (real_to == real_from || real_from.IsParentOf(real_to)) return false;

  int type_flags =
      FileEnumerator::ENUM_FILES | FileEnumerator::ENUM_NO_FOLLOW_LINKS;
  if (recursive) type_flags |= FileEnumerator::ENUM_DIRECTORIES;
  FileEnumerator enumerator(from, recursive, type_flags);

  struct stat from_info;
  if (Stat(from, &from_info) != 0) return false;

  FilePath from_base = from;
  // An existing directory receives the source under its own name: with source /src/d, the file
  // /src/d/f copied to /dst becomes /dst/d/f. Otherwise the source maps onto the target itself,
  // giving /dst/f.
  if (recursive && DirectoryExists(to)) from_base = from.DirName();

  FilePath item = from;
  struct stat item_info = from_info;
  // The first pass handles `from` itself, which puts the top directory in place before the
  // enumerated items need it. Items that are neither regular files nor directories are passed over
  // without failing the copy.
  while (!item.empty()) {
    FilePath target = to;
    if (item != from_base && !from_base.AppendRelative(item, &target)) {
      return false;
    }
    // Only `to` itself, named by the caller, may be reached through a link.
    const bool follow_target_links = target == to;
    if (S_ISREG(item_info.st_mode)) {
      if (!CopyRegularFile(item, target, open_exclusive, follow_target_links))
        return false;
    } else if (S_ISDIR(item_info.st_mode)) {
      if (!CopyDirectoryEntry(target, item_info.st_mode, open_exclusive,
                              follow_target_links))
        return false;
    }
    item = enumerator.Next();
    if (!item.empty()) item_info = enumerator.GetInfo().stat();
  }
  return true;
}

}  // namespace base
