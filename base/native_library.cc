/*
 * Wraps dlopen, dlsym and dlclose around a bare handle; nothing here unloads a library on its own,
 * so the caller must do so.
 */
#include "base/native_library.h"

#include <dlfcn.h>

#include "base/check.h"
#include "base/files/file_blocking_call.h"

namespace base {

NativeLibrary LoadNativeLibrary(const FilePath& path, LibraryLoadError* error) {
  SCOPED_FILE_BLOCKING_CALL("LoadNativeLibrary");
  void* library = dlopen(path.value().c_str(), RTLD_LAZY);
  if (library == nullptr && error != nullptr) {
    // dlerror describes the latest failure and then forgets it, so it is read once, right after
    // dlopen.
    const char* message = dlerror();
    error->message = message != nullptr ? message : "";
  }
  return library;
}

void UnloadNativeLibrary(NativeLibrary library) {
  const int result = dlclose(library);
  CHECK(result >= 0) << "dlclose failed: " << dlerror();
}

void* LookUpNativeLibrarySymbol(NativeLibrary library, const char* name) {
  return dlsym(library, name);
}

}  // namespace base
