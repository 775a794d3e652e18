// File: an open file, holding its descriptor in a ScopedFile.

#ifndef BASE_FILES_FILE_H_
#define BASE_FILES_FILE_H_

#include <cstdint>
#include <utility>

#include "base/files/scoped_file.h"

namespace base {

class File {
 public:
  // No descriptor.
  File() = default;
  // Takes the descriptor.
  explicit File(ScopedFile file) : file_(std::move(file)) {}
  File(File&&) = default;
  File& operator=(File&&) = default;

  // Hands the descriptor over to the caller without closing it; the File is
  // left without one.
  int32_t TakeDescriptor() { return file_.TakeDescriptor(); }

 private:
  friend bool FileIsValid(const File& file);

  ScopedFile file_;
};

// True when the File holds a descriptor.
bool FileIsValid(const File& file);

}  // namespace base

#endif  // BASE_FILES_FILE_H_
