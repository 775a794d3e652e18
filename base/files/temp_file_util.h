// Directories: creating one with its parents; the temporary, home and
// shared-memory directories; unique temporary files and directories.
//
// Temporary names carry the project word: files are
// ".org.argentor.Argentor.XXXXXX", ScopedTempDir directories
// "org.argentor.Argentor.<prefix>.XXXXXX", the X's filled in by mkstemp(3)
// or mkdtemp(3).

#ifndef BASE_FILES_TEMP_FILE_UTIL_H_
#define BASE_FILES_TEMP_FILE_UTIL_H_

#include <string>
#include <string_view>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/files/scoped_file.h"

namespace base {

// Creates `path` and every missing parent (mode 0700 before the umask).
// True when the directory exists at the end, also when another process
// created it meanwhile. On failure `*error` (may be null) receives the
// mkdir error (FILE_ERROR_NOT_A_DIRECTORY below a file, FILE_ERROR_EXISTS
// for an existing file at `path`); directories already created stay.
[[nodiscard]] bool CreateDirectoryAndGetError(const FilePath& path, FileError* error);
[[nodiscard]] bool CreateDirectory(const FilePath& path);

// The variable "TMPDIR" when it is set and not empty, else "/tmp". Always
// true.
[[nodiscard]] bool GetTempDir(FilePath* path);
// The variable "HOME" when it is set and not empty, else GetTempDir.
FilePath GetHomeDir();
// Where shared-memory backing files go: "/dev/shm", unless the switch
// "disable-dev-shm-usage" is given or, for an `executable` request,
// "/dev/shm" refuses executable mappings (probed once per process); then
// GetTempDir. Always true.
[[nodiscard]] bool GetSharedMemoryTempDir(bool executable, FilePath* path);
// Whether a file in `directory` can be mapped with PROT_EXEC (false, for
// instance, on a noexec mount).
bool DirectoryAllowsExecutableMappings(const FilePath& directory);

// "." when `hidden`, then "org.argentor.Argentor." + `identifier`.
std::string TemporaryFileName(std::string_view identifier, bool hidden);
// TemporaryFileName of `prefix` + ".XXXXXX" (just "XXXXXX" when the prefix
// is empty).
std::string MakeTempNameTemplate(std::string_view prefix, bool hidden);

// Creates a new file (mode 0600) named ".org.argentor.Argentor.XXXXXX" in
// `directory` and returns its open descriptor; `*path` receives its name
// (the template when creation failed, with an empty result).
ScopedFile CreateAndOpenFdForTemporaryFileInDir(const FilePath& directory,
                                                FilePath* path);
// The same as a File; on failure a File carrying the error.
File CreateAndOpenTemporaryFileInDir(const FilePath& directory, FilePath* path);
// The same, closing the file.
[[nodiscard]] bool CreateTemporaryFileInDir(const FilePath& directory, FilePath* path);
// In GetTempDir.
[[nodiscard]] bool CreateTemporaryFile(FilePath* path);

// mkdtemp of `base_dir` joined with `name_template` (which must end in
// "XXXXXX"); the directory (mode 0700) goes to `*path`.
[[nodiscard]] bool CreateTemporaryDirInDirImpl(const FilePath& base_dir,
                                 std::string_view name_template,
                                 FilePath* path);
// With the template `prefix` + "XXXXXX".
[[nodiscard]] bool CreateTemporaryDirInDir(const FilePath& base_dir, std::string_view prefix,
                             FilePath* path);

}  // namespace base

#endif  // BASE_FILES_TEMP_FILE_UTIL_H_
