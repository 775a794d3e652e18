// ScopedFile: the owner of one POSIX file descriptor, closed when the owner
// goes away. At most one ScopedFile holds a given valid descriptor.

#ifndef BASE_FILES_SCOPED_FILE_H_
#define BASE_FILES_SCOPED_FILE_H_

#include <cstdint>
#include <utility>

namespace base {

class ScopedFile {
 public:
  ScopedFile() = default;
  // Takes ownership of `descriptor` (-1 for none).
  explicit ScopedFile(int32_t descriptor) : descriptor_(descriptor) {}
  ScopedFile(ScopedFile&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)) {}
  ScopedFile& operator=(ScopedFile&& other) noexcept;
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  virtual ~ScopedFile();

  int32_t Get() const { return descriptor_; }
  bool IsValid() const { return descriptor_ != -1; }

  // Closes the held descriptor (if any) and holds `descriptor` instead.
  // Resetting to the descriptor already held stops the process: the caller
  // has lost track of who owns it.
  void Reset(int32_t descriptor = -1);

  // Hands the descriptor over to the caller, who closes it from now on; the
  // owner is left empty. Returns -1 when it held none.
  int32_t Release();
  // The same as Release.
  int32_t TakeDescriptor() { return Release(); }

  // Closes `descriptor` through the process close. An interrupted close
  // counts as success (the descriptor is gone either way on Linux); EBADF
  // stops the process because some other owner closed it already; other
  // failures are ignored.
  static void Close(int32_t descriptor);

  // Clears the descriptor's entry in the process-wide descriptor-ownership
  // table (descriptors 0 to 4095; others are not tracked).
  static void ReleaseOwnership(const void* owner, int32_t descriptor);

 private:
  int32_t descriptor_ = -1;
};

}  // namespace base

#endif  // BASE_FILES_SCOPED_FILE_H_
