/*
 * Walks a tree by reading one directory at a time into a buffer and handing that out entry by
 * entry. Next serves the buffer until it is used up, then takes the directory queued last;
 * ReadDirectory fills the buffer from it and queues the subdirectories it finds. root_ moves along
 * with the walk: it is the directory the buffered names belong to, and full paths are built from
 * it.
 */
#include "base/files/file_enumerator.h"

#include <dirent.h>
#include <fnmatch.h>
#include <string.h>

#include "base/check.h"
#include "base/files/file.h"
#include "base/files/file_blocking_call.h"
#include "base/files/file_status.h"

namespace base {

WallTime FileEnumerator::FileInfo::GetLastModifiedTime() const {
  return internal::WallTimeFromStatTime(stat_.st_mtime, 0);
}

FileEnumerator::FileEnumerator(const FilePath& root, bool recursive,
                               int type_flags)
    : FileEnumerator(root, recursive, type_flags, std::string()) {}

FileEnumerator::FileEnumerator(const FilePath& root, bool recursive,
                               int type_flags, const std::string& pattern)
    : root_(root),
      recursive_(recursive),
      type_flags_(type_flags),
      pattern_(pattern) {
  if (type_flags_ & ENUM_NAMES_ONLY) {
    type_flags_ |= ENUM_FILES | ENUM_DIRECTORIES;
  }
  // The starting directory counts as visited from the outset, so a link inside the tree that leads
  // back to it does not get it read again.
  if (recursive_ && !(type_flags_ & ENUM_NO_FOLLOW_LINKS)) {
    struct stat info;
    if (Stat(root, &info) == 0) MarkVisited(info);
  }
  pending_.push_back(root);
}

FileEnumerator::~FileEnumerator() = default;

FilePath FileEnumerator::Next() {
  SCOPED_FILE_BLOCKING_CALL("Next");
  // On the first call this gives 1 with an empty buffer, so control falls through to the queue,
  // and ReadDirectory sets the index back to 0. With two entries buffered, the following calls see
  // 1, then 2, which is past the end.
  ++current_index_;
  if (current_index_ < entries_.size()) {
    return root_.Append(entries_[current_index_].GetName());
  }
  while (!pending_.empty()) {
    root_ = pending_.back();
    pending_.pop_back();
    // A failed open leaves the old buffer in place, but the index is already past its end, so no
    // old entry is returned twice.
    if (!ReadDirectory()) continue;
    // The pattern selects among the starting directory's entries only.
    pattern_.clear();
    if (!entries_.empty()) {
      has_current_ = true;
      return root_.Append(entries_[current_index_].GetName());
    }
  }
  has_current_ = false;
  return FilePath();
}

FileEnumerator::FileInfo FileEnumerator::GetInfo() const {
  CHECK(has_current_ && current_index_ < entries_.size()) << "no current entry";
  return entries_[current_index_];
}

bool FileEnumerator::ReadDirectory() {
  DIR* dir = opendir(root_.value().c_str());
  if (dir == nullptr) return false;
  entries_.clear();
  current_index_ = 0;
  const bool follow_links = !(type_flags_ & ENUM_NO_FOLLOW_LINKS);
  // A readdir error ends the directory early.
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0) continue;
    if (strcmp(name, "..") == 0 && !(type_flags_ & ENUM_INCLUDE_DOT_DOT)) {
      continue;
    }
    // The pattern is tested before anything is queued, so a subdirectory that does not match is
    // not descended into either.
    if (!pattern_.empty() &&
        fnmatch(pattern_.c_str(), name, FNM_NOESCAPE) != 0) {
      continue;
    }
    struct stat info = {};
    if (type_flags_ & ENUM_NAMES_ONLY) {
      entries_.emplace_back(FilePath(name), info);
      continue;
    }
    const FilePath full_path = root_.Append(name);
    const int result = follow_links ? stat(full_path.value().c_str(), &info)
                                    : lstat(full_path.value().c_str(), &info);
    if (result != 0) continue;
    const bool is_directory = S_ISDIR(info.st_mode);
    // ".." is reported when asked for but never descended into: that would
    // climb out of the tree for good.
    const bool is_dot_dot = strcmp(name, "..") == 0;
    // MarkVisited records the directory as it tests it, so it comes last, after the cheaper
    // conditions have passed. Without following links it is not needed: lstat does not report a
    // link as a directory, so links cannot form a cycle.
    if (is_directory && recursive_ && !is_dot_dot &&
        (!follow_links || MarkVisited(info))) {
      pending_.push_back(full_path);
    }
    // The type filter decides just what is reported. A walk for files alone has still queued the
    // directory above.
    if (type_flags_ & (is_directory ? ENUM_DIRECTORIES : ENUM_FILES)) {
      entries_.emplace_back(FilePath(name), info);
    }
  }
  closedir(dir);
  return true;
}

bool FileEnumerator::MarkVisited(const struct stat& info) {
  // Inode numbers are unique only within one file system, hence a set for each device. insert
  // yields false for a pair already seen.
  return visited_[info.st_dev].insert(info.st_ino).second;
}

bool IsDirectoryEmpty(const FilePath& directory) {
  FileEnumerator enumerator(
      directory, false,
      FileEnumerator::ENUM_FILES | FileEnumerator::ENUM_DIRECTORIES);
  return enumerator.Next().empty();
}

}  // namespace base
