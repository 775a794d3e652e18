// FileEnumerator: walks a directory, optionally recursively, one path at a
// time.
//
//   FileEnumerator e(dir, /*recursive=*/true, FileEnumerator::ENUM_FILES);
//   for (FilePath path = e.Next(); !path.empty(); path = e.Next()) {
//     int64_t size = e.GetInfo().GetSize();
//   }
//
// Order: the accepted entries of one directory in readdir order, then its
// subdirectories depth first, the last one found first. Each directory is
// read whole before its first entry is returned. Unreadable directories and
// entries whose stat fails are skipped silently. With links followed, a
// directory reached twice (through links) is read once.

#ifndef BASE_FILES_FILE_ENUMERATOR_H_
#define BASE_FILES_FILE_ENUMERATOR_H_

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/files/file_path.h"
#include "base/time/time.h"

namespace base {

class FileEnumerator {
 public:
  // Type flags.
  // Entries that are not directories.
  static constexpr int ENUM_FILES = 0x1;
  static constexpr int ENUM_DIRECTORIES = 0x2;
  // ".." entries too.
  static constexpr int ENUM_INCLUDE_DOT_DOT = 0x4;
  // No stat: names only, with zeroed stat data; implies ENUM_FILES and
  // ENUM_DIRECTORIES and never descends.
  static constexpr int ENUM_NAMES_ONLY = 0x8;
  // lstat instead of stat: links to directories are reported as links (by
  // ENUM_FILES) and not descended into.
  static constexpr int ENUM_NO_FOLLOW_LINKS = 0x10;

  // One entry: its stat data and its name (the last component).
  class FileInfo {
   public:
    FileInfo() = default;
    FileInfo(const FilePath& name, const struct stat& info)
        : name_(name), stat_(info) {}

    const FilePath& GetName() const { return name_; }
    bool IsDirectory() const { return S_ISDIR(stat_.st_mode); }
    int64_t GetSize() const { return stat_.st_size; }
    // st_mtime in whole seconds.
    WallTime GetLastModifiedTime() const;
    const struct stat& stat() const { return stat_; }

   private:
    FilePath name_;
    struct stat stat_ = {};
  };

  // `pattern` (fnmatch, no escapes; empty for none) filters the entries of
  // `root` only: inside a matching subdirectory every entry is reported.
  FileEnumerator(const FilePath& root, bool recursive, int type_flags);
  FileEnumerator(const FilePath& root, bool recursive, int type_flags,
                 const std::string& pattern);
  FileEnumerator(const FileEnumerator&) = delete;
  FileEnumerator& operator=(const FileEnumerator&) = delete;
  ~FileEnumerator();

  // The full path of the next entry, or an empty path at the end.
  FilePath Next();

  // The entry returned last by Next. Calling it before the first Next or
  // after the end stops the process.
  FileInfo GetInfo() const;

 private:
  // Reads the directory `root_` into `entries_`; false when it cannot be
  // opened.
  bool ReadDirectory();
  // Whether (device, inode) of `info` is new; records it.
  bool MarkVisited(const struct stat& info);

  std::vector<FileInfo> entries_;
  std::unordered_map<dev_t, std::unordered_set<ino_t>> visited_;
  size_t current_index_ = 0;
  // Whether Next's last result was an entry.
  bool has_current_ = false;
  FilePath root_;
  const bool recursive_;
  int type_flags_;
  std::string pattern_;
  // Directories still to read; the last one pushed is read next.
  std::deque<FilePath> pending_;
};

// Whether `directory` has no entries (a missing or unreadable directory
// counts as empty).
bool IsDirectoryEmpty(const FilePath& directory);

}  // namespace base

#endif  // BASE_FILES_FILE_ENUMERATOR_H_
