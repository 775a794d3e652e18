// Replacing one file by another, copying a file's contents between open
// files, and copying directory trees. Failures are reported through the
// result; partial work is not undone.

#ifndef BASE_FILES_FILE_COPY_H_
#define BASE_FILES_FILE_COPY_H_

#include "base/files/file.h"
#include "base/files/file_path.h"

namespace base {

// rename(2) of `from` over `to`. On failure `*error` (may be null) receives
// the mapped errno (EXDEV, across file systems, is FILE_ERROR_FAILED).
[[nodiscard]] bool ReplaceFile(const FilePath& from, const FilePath& to, FileError* error);

// Copies from the source's current position to end of file, to the
// destination's current position: sendfile when the source reports a size,
// else (or when the kernel refuses sendfile) reads and writes.
[[nodiscard]] bool CopyFileContents(File& source, File& destination);

// Copies the file or directory `from` to `to`. Without `recursive` only the
// regular files directly in `from` are copied. With `recursive` and an
// existing directory `to`, the tree is copied as a new child of `to` named
// like `from`. Links, devices and sockets in the source are skipped. Copied
// files get mode 0600, directories their source's group, other and sticky
// bits with owner rwx. With `open_exclusive` an existing target file or
// directory fails the copy.
//
// Symbolic links below `to` are never followed: a link planted where a
// copied file or directory goes fails the copy instead of redirecting it
// elsewhere. `to` itself may be a link to a directory.
[[nodiscard]] bool DoCopyDirectory(const FilePath& from, const FilePath& to, bool recursive,
                     bool open_exclusive);

}  // namespace base

#endif  // BASE_FILES_FILE_COPY_H_
