#ifndef BASE_DEBUG_SAFE_FORMAT_H_
#define BASE_DEBUG_SAFE_FORMAT_H_

// printf-like formatting into a fixed buffer for code that may not allocate
// or lock (crash and stack-trace output). Async-signal-safe.
//
// Directives: "%" [width] letter, where a width starting with "0" pads with
// zeros. Letters: d (signed or unsigned decimal), o x X (octal, hex; the
// value is first cut to its own width), p (0x + upper-case hex), c (one
// byte), s (text, "<NULL>" for null), %% (a "%"). A directive without an
// argument or with one of the wrong kind is written literally.
//
//   char buffer[32];
//   const SafeFormatArg args[] = {SafeFormatArg(42), SafeFormatArg("x")};
//   SafeFormat(buffer, sizeof(buffer), "%d %s", args, 2);

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <type_traits>

namespace base {

struct SafeFormatArg {
  enum Kind : int32_t { kSigned = 0, kUnsigned = 1, kText = 2, kPointer = 3 };

  template <typename T>
    requires std::is_integral_v<T>
  constexpr SafeFormatArg(T integer)  // NOLINT: implicit on purpose.
      : value(std::is_signed_v<T>
                  ? static_cast<uint64_t>(static_cast<int64_t>(integer))
                  : static_cast<uint64_t>(integer)),
        width(sizeof(T)),
        kind(std::is_signed_v<T> ? kSigned : kUnsigned) {}
  // Addresses are not compile-time values, so these are not constexpr.
  SafeFormatArg(const char* text)  // NOLINT
      : value(reinterpret_cast<uintptr_t>(text)), width(8), kind(kText) {}
  SafeFormatArg(char* text)  // NOLINT
      : SafeFormatArg(static_cast<const char*>(text)) {}
  template <typename T>
  SafeFormatArg(T* pointer)  // NOLINT
      : value(reinterpret_cast<uintptr_t>(pointer)), width(8), kind(kPointer) {}

  // Integers: the value sign-extended to 64 bits; texts and pointers: the
  // address.
  uint64_t value;
  // The integer's width in bytes: 1, 2, 4 or 8.
  uint8_t width;
  Kind kind;
};

// Formats into `buffer` (always NUL-terminated when `size` >= 1) and returns
// the length the whole output would have, or -1 when `size` < 1. Output past
// the buffer is counted, not written.
ssize_t SafeFormat(char* buffer, size_t size, const char* format,
                   const SafeFormatArg* args, size_t arg_count);

}  // namespace base

#endif  // BASE_DEBUG_SAFE_FORMAT_H_
