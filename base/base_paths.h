// Keys of the well-known paths that PathServiceGet (base/path_service.h)
// answers, and the providers that compute them.

#ifndef BASE_BASE_PATHS_H_
#define BASE_BASE_PATHS_H_

#include <cstdint>
#include <string_view>

#include "base/files/file_path.h"

namespace base {

enum BasePathKey : int32_t {
  PATH_EXE_FILE = 1,     // The running executable's file.
  PATH_MODULE_FILE = 2,  // The file of the module holding this code.
  PATH_EXE_DIR = 3,      // Directory of PATH_EXE_FILE.
  PATH_MODULE_DIR = 4,   // Directory of PATH_MODULE_FILE.
  PATH_ASSETS_DIR = 5,   // The module directory.
  PATH_TEMP_DIR = 6,
  PATH_HOME_DIR = 7,
  PATH_DESKTOP_DIR = 8,
  PATH_CURRENT_DIR = 9,     // Never cached.
  PATH_SOURCE_ROOT = 10,    // Root of the source tree.
  PATH_OUTPUT_ROOT = 11,    // Root of generated test files.
  PATH_GEN_TEST_DATA = 12,  // PATH_OUTPUT_ROOT/gen.
  PATH_TEST_DATA = 13,      // PATH_SOURCE_ROOT/base/test/data, when it exists.
  PATH_CACHE_DIR = 401,     // The per-user cache directory.
};

// A provider answers some keys: it returns true with `*result` set, or false
// when it does not know the key. PathServiceGet tries them in this order.

// PATH_SOURCE_ROOT from the variable "AR_SOURCE_ROOT" (relative to
// PATH_EXE_DIR when not absolute), when that directory exists.
[[nodiscard]] bool SourceRootPathProvider(int32_t key, FilePath* result);
// The executable (from "/proc/self/exe"), the desktop, the source root two
// levels above the executable's directory, and the cache directory.
[[nodiscard]] bool PlatformPathProvider(int32_t key, FilePath* result);
// The keys derived from others, and the temporary and home directories.
[[nodiscard]] bool BasePathProvider(int32_t key, FilePath* result);

// The name prefix of scoped temporary directories: "scoped_dir".
std::string_view ScopedTempDirPrefix();

}  // namespace base

#endif  // BASE_BASE_PATHS_H_
