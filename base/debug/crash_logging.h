#ifndef BASE_DEBUG_CRASH_LOGGING_H_
#define BASE_DEBUG_CRASH_LOGGING_H_

// Crash keys: named annotations a crash reporter attaches to its dumps.
// This program runs without a crash reporter, so Create always answers null
// and every operation on a null handle does nothing.

#include <stddef.h>

#include <string_view>

namespace base {

// An annotation slot owned by the crash reporter.
struct CrashKeyHandle;

class CrashKey {
 public:
  enum Size : size_t { kSmall = 64, kMedium = 256, kLarge = 1024 };

  // The annotation `name` holding up to `size` bytes; null without a crash
  // reporter.
  static CrashKeyHandle* Create(const char* name, Size size);
  static void Set(CrashKeyHandle* handle, std::string_view value);
  static void Clear(CrashKeyHandle* handle);

  // Sets the value for the life of the scope.
  class ScopedSet {
   public:
    ScopedSet(CrashKeyHandle* handle, std::string_view value);
    ScopedSet(const ScopedSet&) = delete;
    ScopedSet& operator=(const ScopedSet&) = delete;
    ~ScopedSet();

   private:
    CrashKeyHandle* handle_;
  };

  // Clears the value at the end of the scope.
  class ScopedClear {
   public:
    explicit ScopedClear(CrashKeyHandle* handle) : handle_(handle) {}
    ScopedClear(const ScopedClear&) = delete;
    ScopedClear& operator=(const ScopedClear&) = delete;
    ~ScopedClear();

   private:
    CrashKeyHandle* handle_;
  };

  CrashKey() = delete;
};

}  // namespace base

#endif  // BASE_DEBUG_CRASH_LOGGING_H_
