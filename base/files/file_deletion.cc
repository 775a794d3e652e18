/*
 * Deletes files and directory trees with the *at system calls. DeleteAt decides by entry type and
 * calls DeleteChildrenAt for directories, which calls DeleteAt again for each entry, so children
 * go before their parent. Only the caller's path is resolved from the current directory; deeper
 * entries are named relative to their parent's open descriptor. Errors travel in errno, which
 * logging has to leave intact because the ENOENT checks come after it. Each level of recursion
 * keeps one directory stream open.
 */
#include "base/files/file_deletion.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/files/file_blocking_call.h"
#include "base/files/retry_on_eintr.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/task/bind_to_task_runner.h"
#include "base/task/sequenced_task_runner.h"

namespace base {

namespace {

// `name` in double quotes, with quotes and backslashes escaped.
std::string Quoted(std::string_view name) {
  std::string result = "\"";
  for (char c : name) {
    // For example, a"b becomes "a\"b".
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  result += '"';
  return result;
}

// A verbose-level-1 line "<what><quoted name>: <errno text>", written only
// when that level is on for this file. Keeps errno.
void LogFailure(const char* what, const char* name) {
  // Writing the log line may itself change errno, and callers test for ENOENT after this returns.
  const int saved_errno = errno;
  if (VLOG_IS_ON(1)) {
    ErrorNumberLogMessage(__FILE__, __LINE__, -1, saved_errno).stream()
        << what << Quoted(name);
  }
  errno = saved_errno;
}

// After a failed unlinkat: someone else removing the entry meanwhile is
// success.
bool GoneAnyway() { return errno == ENOENT; }

bool RemoveDirectoryAt(int dir_fd, const char* name) {
  if (unlinkat(dir_fd, name, AT_REMOVEDIR) == 0) return true;
  // Logged before the error is judged, so a directory that vanished meanwhile leaves a line even
  // though the result is true.
  LogFailure("Cannot remove ", name);
  return GoneAnyway();
}

bool DeleteAt(int dir_fd, const char* name, bool recursive);

// Deletes every entry of the directory `name`, stopping at the first
// failure.
bool DeleteChildrenAt(int dir_fd, const char* name) {
  // DeleteAt saw a directory here a moment ago, but the name may have been replaced since. With
  // O_NOFOLLOW a link in its place fails to open instead of leading the deletion into its target.
  const int fd = RetryOnEintr([&] {
    return openat(dir_fd, name,
                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
  });
  if (fd < 0) {
    LogFailure("Cannot open dir ", name);
    return false;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    LogFailure("Cannot start reading dir ", name);
    // fdopendir takes over the descriptor only when it succeeds; after that closedir closes it.
    close(fd);
    return false;
  }
  bool all_deleted = true;
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on every round because the deletions in between may leave it set.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      // A read error does not change the result here. If entries remain, removing the directory
      // afterwards fails because it is not empty.
      if (errno != 0) LogFailure("Cannot read dir ", name);
      break;
    }
    // Following ".." would carry the deletion up into the parent.
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    // The entry name stays valid during the recursion, because deeper levels read from streams of
    // their own.
    if (!DeleteAt(dirfd(dir), entry->d_name, true)) {
      all_deleted = false;
      break;
    }
  }
  if (closedir(dir) != 0 && errno != EINTR) PLOG(ERROR) << "Cannot close dir";
  return all_deleted;
}

bool DeleteAt(int dir_fd, const char* name, bool recursive) {
  struct stat info;
  // Without following links, a link to a directory counts as a non-directory and is unlinked
  // below, leaving its target alone.
  if (RetryOnEintr([&] {
        return fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW);
      }) != 0) {
    LogFailure("Cannot stat ", name);
    return errno == ENOENT;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (unlinkat(dir_fd, name, 0) == 0) return true;
    LogFailure("Cannot delete ", name);
    return GoneAnyway();
  }
  // Without `recursive` a directory goes straight to removal, which the kernel refuses unless it
  // is empty.
  if (recursive && !DeleteChildrenAt(dir_fd, name)) return false;
  return RemoveDirectoryAt(dir_fd, name);
}

}  // namespace

bool DoDeleteFile(const FilePath& path, bool recursive) {
  SCOPED_FILE_BLOCKING_CALL("DoDeleteFile");
  return DeleteAt(AT_FDCWD, path.value().c_str(), recursive);
}

bool DeleteFile(const FilePath& path) { return DoDeleteFile(path, false); }

bool DeleteRecursively(const FilePath& path) {
  return DoDeleteFile(path, true);
}

SingleUseClosure GetDeleteFileCallback(const FilePath& path,
                                       SingleUseCallback<void(bool)> reply) {
  if (reply) {
    // The runner is looked up now, on the creator's sequence; inside the callback it would be that
    // of whichever thread does the deleting. With no reply, no current runner is needed.
    reply = BindToTaskRunner(
        GetCurrentSequencedTaskRunner(), std::move(reply),
        SourceLocation("GetDeleteFileCallback", __FILE__, __LINE__));
  }
  return BindSingleUse(
      [](const FilePath& path, SingleUseCallback<void(bool)> reply) {
        const bool deleted = DeleteFile(path);
        // This reply is the wrapped one, so running it posts the result back to the creator's
        // sequence.
        if (reply) std::move(reply).Run(deleted);
      },
      path, std::move(reply));
}

}  // namespace base
