// Deleting files and trees. Links are removed, never followed; a missing
// path counts as deleted. A failed recursive delete leaves what it already
// removed. The reasons for failures are logged at verbose level 1.

#ifndef BASE_FILES_FILE_DELETION_H_
#define BASE_FILES_FILE_DELETION_H_

#include "base/files/file_path.h"
#include "base/functional/callback.h"

namespace base {

// Deletes `path` (relative paths from the current directory). Without
// `recursive` only a file, a link or an empty directory; with it a whole
// tree, children depth first before their parent.
[[nodiscard]] bool DoDeleteFile(const FilePath& path, bool recursive);
[[nodiscard]] bool DeleteFile(const FilePath& path);
[[nodiscard]] bool DeleteRecursively(const FilePath& path);

// A callback that runs DeleteFile(path) on whatever thread runs it. A
// non-null `reply` then runs with the result on the sequence that called
// GetDeleteFileCallback (which must have a default sequenced runner).
SingleUseClosure GetDeleteFileCallback(
    const FilePath& path, SingleUseCallback<void(bool)> reply = {});

}  // namespace base

#endif  // BASE_FILES_FILE_DELETION_H_
