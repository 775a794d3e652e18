/*
 * Computes paths largely by asking PathServiceGet for another key and extending or shortening the
 * answer, so requests can nest: PATH_ASSETS_DIR asks for PATH_MODULE_DIR, which asks for
 * PATH_MODULE_FILE, a key that another provider answers. A new derivation must not lead back to
 * its own key. When a lookup fails, the helpers return false and leave the caller's result alone.
 */
#include "base/base_paths.h"

#include <memory>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/notreached.h"
#include "base/path_service.h"

namespace base {

namespace {

// `*result` = the path of `key` with `component` appended.
bool AppendToPath(int32_t key, std::string_view component, FilePath* result) {
  FilePath path;
  if (!PathServiceGet(key, &path)) return false;
  *result = path.Append(component);
  return true;
}

bool DirNameOf(int32_t key, FilePath* result) {
  FilePath path;
  if (!PathServiceGet(key, &path)) return false;
  *result = path.DirName();
  return true;
}

}  // namespace

bool SourceRootPathProvider(int32_t key, FilePath* result) {
  if (key != PATH_SOURCE_ROOT) return false;

  const std::optional<std::string> root =
      Environment::Create()->Get("AR_SOURCE_ROOT");
  if (!root) return false;
  FilePath path(*root);
  // `path` supplies the component and also receives the result. That works because the helper
  // builds the joined path completely before assigning it.
  if (!path.IsAbsolute() && !AppendToPath(PATH_EXE_DIR, path.value(), &path)) {
    return false;
  }
  // Returning false hands the key to the next provider, so a variable naming no directory does not
  // block the fallback.
  if (!DirectoryExists(path)) return false;
  *result = path;
  return true;
}

bool BasePathProvider(int32_t key, FilePath* result) {
  switch (key) {
    case PATH_EXE_DIR:
      return DirNameOf(PATH_EXE_FILE, result);
    case PATH_MODULE_DIR:
      return DirNameOf(PATH_MODULE_FILE, result);
    case PATH_ASSETS_DIR:
    case PATH_OUTPUT_ROOT:
      return PathServiceGet(PATH_MODULE_DIR, result);
    case PATH_TEMP_DIR:
      return TempDirectory(result);
    case PATH_HOME_DIR:
      *result = HomeDirectory();
      return true;
    case PATH_GEN_TEST_DATA:
      return AppendToPath(PATH_OUTPUT_ROOT, "gen", result);
    case PATH_TEST_DATA: {
      FilePath path;
      if (!AppendToPath(PATH_SOURCE_ROOT, "base", &path)) return false;
      path = path.Append("test").Append("data");
      // The key has no answer when the directory is absent; PATH_GEN_TEST_DATA above is returned
      // without such a check.
      if (!PathExists(path)) return false;
      *result = path;
      return true;
    }
    case PATH_SOURCE_ROOT:
      // The platform provider answers it whenever the executable is known,
      // and the executable is always known.
      NOTREACHED();
      return false;
    default:
      return false;
  }
}

std::string_view ScopedTempDirPrefix() { return "scoped_dir"; }

}  // namespace base
