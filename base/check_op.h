#ifndef BASE_CHECK_OP_H_
#define BASE_CHECK_OP_H_

// Comparison checks: CHECK_EQ, CHECK_NE, CHECK_LT, CHECK_LE, CHECK_GT,
// CHECK_GE and their DCHECK_ forms. A plain failure writes nothing (see
// base/check.h); one naming a milestone reads
// "Check failed: a == b (<a> vs. <b>). <text>". Integers of mixed
// signedness compare by value. Operands must be streamable or enums.

#include <stdint.h>

#include <concepts>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "base/check.h"

namespace base {

// "%u" / "%lu" of an unsigned operand.
std::string CheckOpUnsignedText(uint32_t value);
std::string CheckOpUnsignedText(uint64_t value);

// Any other operand, through its stream output operator.
template <typename T>
std::string CheckOpStreamText(const T& value);

// "<expression> (<first> vs. <second>)".
std::string CheckOpMessageText(const char* expression,
                               const std::string& first,
                               const std::string& second);

namespace internal {

std::string StreamedCheckOpText(void (*write)(std::ostream&, const void*),
                                const void* value);

template <typename T>
concept CheckOpStreamable = requires(std::ostream& os, const T& v) { os << v; };

template <typename T>
std::string CheckOpValueText(const T& value) {
  if constexpr (std::is_same_v<T, bool> || !std::is_integral_v<T> ||
                std::is_signed_v<T> || sizeof(T) < 4) {
    if constexpr (CheckOpStreamable<T>) {
      return CheckOpStreamText(value);
    } else if constexpr (std::is_enum_v<T>) {
      return CheckOpValueText(static_cast<std::underlying_type_t<T>>(value));
    } else {
      static_assert(CheckOpStreamable<T>,
                    "CHECK_op operands must be streamable or enums; use "
                    "CHECK(a op b) instead");
      return {};
    }
  } else if constexpr (sizeof(T) == 4) {
    return CheckOpUnsignedText(static_cast<uint32_t>(value));
  } else {
    return CheckOpUnsignedText(static_cast<uint64_t>(value));
  }
}

// Integer types that std::cmp_* accept (not bool or character types).
template <typename T>
concept CheckOpInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> &&
    !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> &&
    !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

// The failure text, out of line and cold so that a passing check is only
// its comparison where it stands.
template <typename A, typename B>
[[gnu::noinline, gnu::cold]] std::string CheckOpFailureText(
    const A& a, const B& b, const char* expression) {
  return CheckOpMessageText(expression, CheckOpValueText(a),
                            CheckOpValueText(b));
}

// Only a check naming a milestone (`kWithText`) renders its operands: a
// plain one writes nothing, so its failure text stays empty.
#define ZV_DEFINE_CHECK_OP_IMPL(name, op, integer_compare)                  \
  template <bool kWithText, typename A, typename B>                         \
  [[gnu::always_inline]] inline std::optional<std::string>                  \
  Check##name##Impl(const A& a, const B& b, const char* expression) {       \
    bool ok;                                                                \
    if constexpr (CheckOpInteger<A> && CheckOpInteger<B>) {                 \
      ok = integer_compare(a, b);                                           \
    } else {                                                                \
      ok = static_cast<bool>(a op b);                                       \
    }                                                                       \
    if (ok) [[likely]]                                                      \
      return std::nullopt;                                                  \
    if constexpr (kWithText)                                                \
      return CheckOpFailureText(a, b, expression);                          \
    else                                                                    \
      return std::string();                                                 \
  }

ZV_DEFINE_CHECK_OP_IMPL(EQ, ==, std::cmp_equal)
ZV_DEFINE_CHECK_OP_IMPL(NE, !=, std::cmp_not_equal)
ZV_DEFINE_CHECK_OP_IMPL(LT, <, std::cmp_less)
ZV_DEFINE_CHECK_OP_IMPL(LE, <=, std::cmp_less_equal)
ZV_DEFINE_CHECK_OP_IMPL(GT, >, std::cmp_greater)
ZV_DEFINE_CHECK_OP_IMPL(GE, >=, std::cmp_greater_equal)
#undef ZV_DEFINE_CHECK_OP_IMPL

// `expression` is the comparison as written and `text` its failure text
// with both operands, which only a check naming a milestone renders.
inline PlainCheckFailure CheckOpFailed(const char* expression,
                                       std::string /*text*/,
                                       const SourceLocation& location) {
  return PlainCheckFailure(expression, location);
}
CheckError CheckOpFailed(const char* expression, std::string text,
                         const SourceLocation& location,
                         NotFatalUntil milestone);

}  // namespace internal

template <typename T>
std::string CheckOpStreamText(const T& value) {
  return internal::StreamedCheckOpText(
      [](std::ostream& os, const void* v) { os << *static_cast<const T*>(v); },
      &value);
}

}  // namespace base

// The switch keeps a following "else" from binding to the macro's "if".
#define ZV_CHECK_OP(name, op, val1, val2, ...)                              \
  switch (0)                                                                \
  case 0:                                                                   \
  default:                                                                  \
    if (auto zv_check_op_text =                                             \
            ::base::internal::Check##name##Impl<false __VA_OPT__(|| true)>( \
                (val1), (val2), #val1 " " #op " " #val2);                   \
        !zv_check_op_text) {                                                \
    } else                                                                  \
      ::base::internal::CheckOpFailed(#val1 " " #op " " #val2,              \
                                      ::std::move(*zv_check_op_text),       \
                                      FROM_HERE __VA_OPT__(, ) __VA_ARGS__) \
          .stream()

#define CHECK_EQ(val1, val2, ...) ZV_CHECK_OP(EQ, ==, val1, val2, __VA_ARGS__)
#define CHECK_NE(val1, val2, ...) ZV_CHECK_OP(NE, !=, val1, val2, __VA_ARGS__)
#define CHECK_LT(val1, val2, ...) ZV_CHECK_OP(LT, <, val1, val2, __VA_ARGS__)
#define CHECK_LE(val1, val2, ...) ZV_CHECK_OP(LE, <=, val1, val2, __VA_ARGS__)
#define CHECK_GT(val1, val2, ...) ZV_CHECK_OP(GT, >, val1, val2, __VA_ARGS__)
#define CHECK_GE(val1, val2, ...) ZV_CHECK_OP(GE, >=, val1, val2, __VA_ARGS__)

#if DCHECK_IS_ON()
#define DCHECK_EQ(val1, val2) CHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) CHECK_NE(val1, val2)
#define DCHECK_LT(val1, val2) CHECK_LT(val1, val2)
#define DCHECK_LE(val1, val2) CHECK_LE(val1, val2)
#define DCHECK_GT(val1, val2) CHECK_GT(val1, val2)
#define DCHECK_GE(val1, val2) CHECK_GE(val1, val2)
#else
// Operands are type-checked but never evaluated.
#define ZV_EAT_CHECK_OP(val1, val2) \
  ZV_LAZY_STREAM(ZV_LOG_STREAM_INFO, false && ((void)(val1), (void)(val2), true))
#define DCHECK_EQ(val1, val2) ZV_EAT_CHECK_OP(val1, val2)
#define DCHECK_NE(val1, val2) ZV_EAT_CHECK_OP(val1, val2)
#define DCHECK_LT(val1, val2) ZV_EAT_CHECK_OP(val1, val2)
#define DCHECK_LE(val1, val2) ZV_EAT_CHECK_OP(val1, val2)
#define DCHECK_GT(val1, val2) ZV_EAT_CHECK_OP(val1, val2)
#define DCHECK_GE(val1, val2) ZV_EAT_CHECK_OP(val1, val2)
#endif

#endif  // BASE_CHECK_OP_H_
