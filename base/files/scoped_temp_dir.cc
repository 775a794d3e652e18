/*
 * Keeps one path whose emptiness is the whole ownership state: CreateUniqueTempDir and Set fill it
 * only while it is empty, Delete and Take empty it, and the destructor deletes what is still
 * owned.
 */
#include "base/files/scoped_temp_dir.h"

#include <utility>

#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"

namespace base {

ScopedTempDir::~ScopedTempDir() {
  // A destructor has nobody to report to; what cannot be removed stays.
  if (!path_.empty()) (void)Delete();
}

bool ScopedTempDir::CreateUniqueTempDir(std::string_view prefix) {
  if (!path_.empty()) return false;
  FilePath temp_dir;
  if (!GetTempDir(&temp_dir)) return false;
  return CreateTemporaryDirInDirImpl(
      temp_dir, MakeTempNameTemplate(prefix, false), &path_);
}

bool ScopedTempDir::Set(const FilePath& path) {
  if (!path_.empty()) return false;
  if (!DirectoryExists(path) && !CreateDirectory(path)) return false;
  // Stored only once the directory exists, so a failed Set leaves nothing to delete.
  path_ = path;
  return true;
}

bool ScopedTempDir::Delete() {
  if (path_.empty() || !DeleteRecursively(path_)) return false;
  // Cleared only after success, so a failed deletion can be tried again.
  path_ = FilePath();
  return true;
}

FilePath ScopedTempDir::Take() { return std::exchange(path_, FilePath()); }

bool ScopedTempDir::IsValid() const {
  return !path_.empty() && DirectoryExists(path_);
}

}  // namespace base
