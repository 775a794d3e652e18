#include "base/strings/stringprintf.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>

namespace base {
namespace {

// The largest buffer a single formatting call may use.
constexpr size_t kMaxFormattedSize = 32 * 1024 * 1024;

// Restores errno when it goes out of scope, so formatting never changes it.
class ScopedErrnoRestorer {
 public:
  ScopedErrnoRestorer() : saved_(errno) {}
  ~ScopedErrnoRestorer() { errno = saved_; }

  ScopedErrnoRestorer(const ScopedErrnoRestorer&) = delete;
  ScopedErrnoRestorer& operator=(const ScopedErrnoRestorer&) = delete;

 private:
  const int saved_;
};

__attribute__((format(printf, 3, 0))) int FormatInto(char* buffer, size_t size,
                                                     const char* format,
                                                     va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  const int result = vsnprintf(buffer, size, format, copy);
  va_end(copy);
  return result;
}

}  // namespace

void AppendPrintfV(std::string* dst, const char* format, va_list ap) {
  ScopedErrnoRestorer errno_restorer;
  errno = 0;

  char stack_buffer[1024];
  int result = FormatInto(stack_buffer, sizeof(stack_buffer), format, ap);
  if (result >= 0 && static_cast<size_t>(result) < sizeof(stack_buffer)) {
    dst->append(stack_buffer, static_cast<size_t>(result));
    return;
  }

  size_t size = sizeof(stack_buffer);
  while (true) {
    if (result < 0) {
      // Only an overflowing result is worth a bigger buffer; any other error
      // (such as an unconvertible wide character) would just repeat.
      if (errno != 0 && errno != EOVERFLOW) return;
      size *= 2;
    } else {
      size = static_cast<size_t>(result) + 1;
    }
    if (size > kMaxFormattedSize) return;

    std::unique_ptr<char[]> heap_buffer(new char[size]);
    result = FormatInto(heap_buffer.get(), size, format, ap);
    if (result >= 0 && static_cast<size_t>(result) < size) {
      dst->append(heap_buffer.get(), static_cast<size_t>(result));
      return;
    }
  }
}

std::string StringPrintf(const char* format, ...) {
  std::string text;
  va_list ap;
  va_start(ap, format);
  AppendPrintfV(&text, format, ap);
  va_end(ap);
  return text;
}

}  // namespace base
