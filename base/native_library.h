// Loading shared libraries at run time.
//
//   LibraryLoadError error;
//   NativeLibrary library = LoadNativeLibrary(FilePath("libgssapi_krb5.so.2"),
//                                             &error);
//   if (!library) LOG(WARNING) << error.ToString();

#ifndef BASE_NATIVE_LIBRARY_H_
#define BASE_NATIVE_LIBRARY_H_

#include <string>

#include "base/files/file_path.h"

namespace base {

using NativeLibrary = void*;

// Why a load failed, in the loader's words.
struct LibraryLoadError {
  std::string ToString() const { return message; }

  std::string message;
};

// dlopen(path, RTLD_LAZY) inside a blocking scope. Null on failure, with the
// loader's message in `*error` when it is not null.
NativeLibrary LoadNativeLibrary(const FilePath& path, LibraryLoadError* error);
// dlclose; a failure stops the process.
void UnloadNativeLibrary(NativeLibrary library);
// dlsym: the symbol's address, or null.
void* LookUpNativeLibrarySymbol(NativeLibrary library, const char* name);

}  // namespace base

#endif  // BASE_NATIVE_LIBRARY_H_
