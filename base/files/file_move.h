// Moving a file or directory tree by rename, or by copy and delete where a
// rename cannot do it (between file systems). Both block the calling thread.

#ifndef BASE_FILES_FILE_MOVE_H_
#define BASE_FILES_FILE_MOVE_H_

#include "base/files/file_path.h"

namespace base {

// MoveUnsafe, refused (false, nothing touched) when either path has a ".."
// component.
[[nodiscard]] bool MovePath(const FilePath& from, const FilePath& to);

// Moves `from` to `to`, trusting both paths. When `to` exists, both must be
// directories or both not. True only when the tree now lives at `to` and
// `from` is gone: a copy whose source cannot be deleted afterwards is a
// failure, since the caller would otherwise believe `from` was cleared. A
// failed copy leaves whatever it wrote at `to`.
[[nodiscard]] bool MoveUnsafe(const FilePath& from, const FilePath& to);

}  // namespace base

#endif  // BASE_FILES_FILE_MOVE_H_
