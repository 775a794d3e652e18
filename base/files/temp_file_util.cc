/*
 * Creates directories and uniquely named temporary files and directories, and chooses where they
 * go. The file functions all end in CreateAndOpenFdForTemporaryFileInDir and the directory
 * functions in CreateTemporaryDirInDirImpl, where mkstemp and mkdtemp pick the name and create the
 * entry in one step. The locations come from the environment, the command line and, for executable
 * shared memory, from a probe that itself creates a temporary file. Nothing here removes the
 * results for the caller; only the probe deletes its own file.
 */
#include "base/files/temp_file_util.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_blocking_call.h"
#include "base/files/file_deletion.h"
#include "base/files/retry_on_eintr.h"

namespace base {

namespace {

constexpr char kProjectWord[] = "org.argentor.Argentor";
// mkstemp and mkdtemp require the name to end in six X characters, so this always comes last in a
// template.
constexpr char kUniqueSuffix[] = "XXXXXX";
constexpr char kDisableDevShmUsage[] = "disable-dev-shm-usage";
constexpr char kDevShm[] = "/dev/shm";

bool IsExistingDirectory(const FilePath& path) {
  struct stat info;
  return Stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Without a command line the switch counts as absent.
bool DevShmUsageDisabled() {
  const CommandLine* line = CurrentProcessCommandLine();
  return line != nullptr && CommandLineHasSwitch(*line, kDisableDevShmUsage);
}

}  // namespace

bool CreateDirectoryAndGetError(const FilePath& path, FileError* error) {
  SCOPED_FILE_BLOCKING_CALL("CreateDirectoryAndGetError");
  if (IsExistingDirectory(path)) return true;

  // `path` and every ancestor up to the first one that exists, innermost
  // first. The walk stops at an existing non-directory too: the mkdir below
  // it then reports ENOTDIR, which says what is wrong, where an mkdir of the
  // file itself would only say EEXIST.
  std::vector<FilePath> missing = {path};
  // The root, or "." for a relative path, is its own DirName, which ends the loop. For "/tmp/a/b"
  // with only /tmp present, `missing` becomes {"/tmp/a/b", "/tmp/a"}.
  for (FilePath dir = path.DirName(); dir != missing.back();
       dir = dir.DirName()) {
    {
      SCOPED_FILE_BLOCKING_CALL("DirectoryExists");
      struct stat info;
      if (Stat(dir, &info) == 0) break;
    }
    missing.push_back(dir);
  }

  // Walked backwards, since a parent must exist before its child. Directories already made stay
  // when a later one fails.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->value().c_str(), 0700) == 0) continue;
    // The check that follows makes a Stat call, which may overwrite errno.
    const int saved_errno = errno;
    // Someone else may have made it meanwhile.
    if (IsExistingDirectory(*it)) continue;
    if (error != nullptr) *error = File::OSErrorToFileError(saved_errno);
    // Put back so that callers passing no `error`, such as CreateDirectory, can still find the
    // cause in errno.
    errno = saved_errno;
    return false;
  }
  return true;
}

bool CreateDirectory(const FilePath& path) {
  return CreateDirectoryAndGetError(path, nullptr);
}

bool GetTempDir(FilePath* path) {
  // A TMPDIR that is set but empty counts as unset. The directory is not checked for existence, so
  // a bad value shows only when something is created in it.
  const char* tmpdir = getenv("TMPDIR");
  *path = FilePath(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
  return true;
}

FilePath GetHomeDir() {
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0') return FilePath(home);
  FilePath temp;
  if (!GetTempDir(&temp)) return FilePath("/tmp");
  return temp;
}

bool GetSharedMemoryTempDir(bool executable, FilePath* path) {
  bool use_dev_shm = !DevShmUsageDisabled();
  if (executable) {
    // Probed once per process and then remembered, as the probe creates and maps a file.
    static const bool dev_shm_allows_exec =
        DirectoryAllowsExecutableMappings(FilePath(kDevShm));
    use_dev_shm = use_dev_shm && dev_shm_allows_exec;
  }
  if (!use_dev_shm) return GetTempDir(path);
  *path = FilePath(kDevShm);
  return true;
}

// Finds out by trying: a page of a new file is mapped readable and then made executable, which the
// kernel refuses on a file system mounted noexec. False also when the file cannot be created or
// mapped.
bool DirectoryAllowsExecutableMappings(const FilePath& directory) {
  FilePath path;
  ScopedFile file = CreateAndOpenFdForTemporaryFileInDir(directory, &path);
  if (!file.IsValid()) return false;
  // The descriptor keeps the file alive; only its name goes. A name left
  // behind is a stray empty file, not a reason to skip the probe.
  (void)DoDeleteFile(path, false);
  const size_t page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The file is empty, so the page may be mapped but must not be read: access beyond the end of
  // the file raises SIGBUS.
  void* mapping =
      mmap(nullptr, page_size, PROT_READ, MAP_SHARED, file.Get(), 0);
  if (mapping == MAP_FAILED) return false;
  const bool allowed =
      RetryOnEintr([&] {
        return mprotect(mapping, page_size, PROT_READ | PROT_EXEC);
      }) == 0;
  munmap(mapping, page_size);
  return allowed;
}

std::string TemporaryFileName(std::string_view identifier, bool hidden) {
  std::string name = hidden ? "." : "";
  name += kProjectWord;
  name += '.';
  name += identifier;
  return name;
}

// The prefix "scoped_dir" gives "org.argentor.Argentor.scoped_dir.XXXXXX", an empty one
// "org.argentor.Argentor.XXXXXX"; `hidden` puts a dot in front.
std::string MakeTempNameTemplate(std::string_view prefix, bool hidden) {
  if (prefix.empty()) return TemporaryFileName(kUniqueSuffix, hidden);
  std::string identifier(prefix);
  identifier += '.';
  identifier += kUniqueSuffix;
  return TemporaryFileName(identifier, hidden);
}

ScopedFile CreateAndOpenFdForTemporaryFileInDir(const FilePath& directory,
                                                FilePath* path) {
  SCOPED_FILE_BLOCKING_CALL("CreateAndOpenFdForTemporaryFileInDir");
  *path = directory.Append(TemporaryFileName(kUniqueSuffix, true));
  // mkstemp overwrites its buffer even when it fails, so every attempt
  // starts again from the template.
  std::string name;
  int descriptor;
  do {
    name = path->value();
    descriptor = mkstemp(name.data());
  } while (descriptor == -1 && errno == EINTR);
  // On failure `*path` holds the unfilled template, so it names a file only when the returned
  // owner is valid.
  if (descriptor == -1) return ScopedFile();
  *path = FilePath(name);
  return ScopedFile(descriptor);
}

File CreateAndOpenTemporaryFileInDir(const FilePath& directory,
                                     FilePath* path) {
  SCOPED_FILE_BLOCKING_CALL("CreateAndOpenTemporaryFileInDir");
  ScopedFile file = CreateAndOpenFdForTemporaryFileInDir(directory, path);
  if (!file.IsValid()) return File(File::GetLastFileError());
  return File(std::move(file));
}

bool CreateTemporaryFileInDir(const FilePath& directory, FilePath* path) {
  SCOPED_FILE_BLOCKING_CALL("CreateTemporaryFileInDir");
  // The temporary owner closes the descriptor at the end of this statement; the empty file stays,
  // and keeps the name reserved.
  return CreateAndOpenFdForTemporaryFileInDir(directory, path).IsValid();
}

bool CreateTemporaryFile(FilePath* path) {
  FilePath directory;
  if (!GetTempDir(&directory)) return false;
  return CreateTemporaryFileInDir(directory, path);
}

bool CreateTemporaryDirInDirImpl(const FilePath& base_dir,
                                 std::string_view name_template,
                                 FilePath* path) {
  SCOPED_FILE_BLOCKING_CALL("CreateTemporaryDirInDirImpl");
  std::string name = base_dir.Append(name_template).value();
  // mkdtemp fills in the X characters inside `name` and makes the directory with mode 0700. On
  // failure `*path` is not touched.
  if (mkdtemp(name.data()) == nullptr) return false;
  *path = FilePath(name);
  return true;
}

// Here the prefix is used as it is, without the project word or a dot: "abc" gives "abcXXXXXX".
bool CreateTemporaryDirInDir(const FilePath& base_dir, std::string_view prefix,
                             FilePath* path) {
  std::string name_template(prefix);
  name_template += kUniqueSuffix;
  return CreateTemporaryDirInDirImpl(base_dir, name_template, path);
}

}  // namespace base
