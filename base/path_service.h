// PathServiceGet: well-known directories by numeric key (base/base_paths.h).
//
//   base::FilePath dir;
//   if (base::PathServiceGet(base::PATH_TEMP_DIR, &dir)) ...
//
// Answers are computed on first use by a fixed chain of providers and cached
// for the life of the process (except PATH_CURRENT_DIR, which is read each
// time). Callable from any thread.

#ifndef BASE_PATH_SERVICE_H_
#define BASE_PATH_SERVICE_H_

#include <cstdint>

#include "base/files/file_path.h"

namespace base {

// Sets `*result` to the path of `key` and returns true; returns false and
// leaves `*result` untouched when no provider knows the key or the path
// cannot be made absolute.
[[nodiscard]] bool PathServiceGet(int32_t key, FilePath* result);

}  // namespace base

#endif  // BASE_PATH_SERVICE_H_
