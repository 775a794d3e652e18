// The provider of the paths that depend on the platform.

#include "base/base_paths.h"

#include "base/check.h"
#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/path_service.h"
#include "base/system/xdg.h"

namespace base {

bool PlatformPathProvider(int32_t key, FilePath* result) {
  switch (key) {
    case PATH_EXE_FILE:
    case PATH_MODULE_FILE: {
      FilePath exe;
      CHECK(ReadSymbolicLinkTarget(FilePath("/proc/self/exe"), &exe))
          << "Unable to resolve /proc/self/exe.";
      *result = exe;
      return true;
    }
    case PATH_DESKTOP_DIR:
      *result = XdgUserDirectory("DESKTOP", "Desktop");
      return true;
    case PATH_SOURCE_ROOT: {
      // Reached when "AR_SOURCE_ROOT" does not name a directory.
      FilePath exe_dir;
      if (!PathServiceGet(PATH_EXE_DIR, &exe_dir)) return false;
      *result = exe_dir.DirName().DirName();
      return true;
    }
    case PATH_CACHE_DIR:
      *result = XdgDirectory(*Environment::Create(), "XDG_CACHE_HOME", ".cache");
      return true;
    default:
      return false;
  }
}

}  // namespace base
