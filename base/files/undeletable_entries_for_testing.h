// Test support: makes the entries of a directory impossible to delete for
// the life of the scope. Without root a read-only mode does it; root
// ignores modes, so there the directory is marked immutable (a flag that
// root may set on ext4 and similar file systems).

#ifndef BASE_FILES_UNDELETABLE_ENTRIES_FOR_TESTING_H_
#define BASE_FILES_UNDELETABLE_ENTRIES_FOR_TESTING_H_

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/file_path.h"

namespace base {

class ScopedUndeletableEntries {
 public:
  explicit ScopedUndeletableEntries(const FilePath& directory)
      : directory_(directory) {
    if (geteuid() != 0) {
      active_ = chmod(directory_.value().c_str(), 0500) == 0;
      return;
    }
    active_ = SetImmutable(true);
  }
  ScopedUndeletableEntries(const ScopedUndeletableEntries&) = delete;
  ScopedUndeletableEntries& operator=(const ScopedUndeletableEntries&) = delete;
  ~ScopedUndeletableEntries() { Undo(); }

  // False when the file system or the privileges did not allow it.
  bool active() const { return active_; }

  void Undo() {
    if (!active_) return;
    if (geteuid() != 0) {
      chmod(directory_.value().c_str(), 0700);
    } else {
      // Undoing runs from destructors too: an entry that stays immutable
      // leaves only its temporary directory behind.
      (void)SetImmutable(false);
    }
    active_ = false;
  }

 private:
  [[nodiscard]] bool SetImmutable(bool on) {
    const int fd =
        open(directory_.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
  }

  const FilePath directory_;
  bool active_ = false;
};

}  // namespace base

#endif  // BASE_FILES_UNDELETABLE_ENTRIES_FOR_TESTING_H_
