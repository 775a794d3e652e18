// ScopedTempDir: owns a directory and deletes it, with everything in it,
// when it goes away. Links inside are removed, never followed.
//
//   ScopedTempDir profile;
//   if (!profile.CreateUniqueTempDir("scoped_dir")) return false;
//   WriteFile(profile.GetPath().Append("prefs"), "{}");

#ifndef BASE_FILES_SCOPED_TEMP_DIR_H_
#define BASE_FILES_SCOPED_TEMP_DIR_H_

#include <string_view>

#include "base/files/file_path.h"

namespace base {

class ScopedTempDir {
 public:
  ScopedTempDir() = default;
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  // Deletes the owned directory, if any (the result is ignored).
  ~ScopedTempDir();

  // Creates "org.argentor.Argentor.<prefix>.XXXXXX" (without the prefix
  // part when it is empty) in the temporary directory and owns it. False
  // when a directory is already owned or creation fails.
  [[nodiscard]] bool CreateUniqueTempDir(std::string_view prefix = {});
  // Owns `path`, creating it (with its parents) when it is not a directory
  // yet. False when a path is already owned or creation fails.
  [[nodiscard]] bool Set(const FilePath& path);
  // Deletes the owned directory recursively. False when nothing is owned or
  // the deletion fails (the path then stays owned). A directory that is
  // already gone counts as deleted.
  [[nodiscard]] bool Delete();
  // Gives up ownership without deleting anything.
  FilePath Take();

  // The owned path (empty when none).
  const FilePath& GetPath() const { return path_; }
  // A path is owned and is an existing directory.
  bool IsValid() const;

 private:
  FilePath path_;
};

}  // namespace base

#endif  // BASE_FILES_SCOPED_TEMP_DIR_H_
