// Reads JSON text into a Value tree.
//
//   auto result = JsonReadWithError(body, JSON_READ_TRAILING_COMMAS, 200);
//   if (!result)
//     return Error("invalid JSON: " + result.error().message);
//
// A failure carries a message ending in " at line <l> column <c>". Lines count
// from 1; the column is the number of bytes from the start of the line up to
// and including the byte where the error was found (the length of the last
// line when the text ended too early). No failure is fatal, and nothing of a
// partly built tree survives one.
//
// Numbers without fraction or exponent that fit in 32 bits become ints; every
// other number (and "-0") becomes a double. A number too large for a finite
// double fails with "number out of range".

#ifndef BASE_JSON_JSON_READER_H_
#define BASE_JSON_JSON_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/json_common.h"
#include "base/values.h"

namespace base {

// Option bits; any combination. Other bits are ignored.
enum JsonReadOptions : int {
  JSON_READ_STRICT = 0,
  // One "," directly before "]" or "}" (whitespace and comments between).
  JSON_READ_TRAILING_COMMAS = 1 << 0,
  // Invalid UTF-8 in strings and unpaired surrogate escapes become U+FFFD
  // instead of failing.
  JSON_READ_REPLACE_INVALID_UTF8 = 1 << 1,
  // "//" and "/* */" comments wherever whitespace may stand.
  JSON_READ_COMMENTS = 1 << 2,
  // The escape "\v" (U+000B).
  JSON_READ_VT_ESCAPE = 1 << 3,
  // The escape "\x" with exactly two hex digits: code point 0x00-0xFF.
  JSON_READ_HEX_ESCAPE = 1 << 4,
  // Raw LF and CR bytes inside strings, kept as they are.
  JSON_READ_RAW_NEWLINES = 1 << 5,
};

struct JsonReadError {
  // The parser's message, then " at line <line> column <column>".
  std::string message;
  // Counted from 1; -1 when the count does not fit in 32 bits.
  int32_t line = 0;
  // -1 when the count does not fit in 32 bits.
  int32_t column = 0;
};

// Either the value read or the error.
class [[nodiscard]] JsonReadResult {
 public:
  JsonReadResult(Value value) : result_(std::move(value)) {}          // NOLINT
  JsonReadResult(JsonReadError error) : result_(std::move(error)) {}  // NOLINT

  bool has_value() const { return result_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // Each stops the process when the result is the other one.
  Value& value();
  const Value& value() const;
  const JsonReadError& error() const;

 private:
  std::variant<Value, JsonReadError> result_;
};

// Reads `json` under the option bits. `max_depth` (at least 1) bounds the
// nesting of arrays and objects: with 200, 199 levels are accepted.
JsonReadResult JsonReadWithError(std::string_view json, int options,
                                 size_t max_depth);
JsonReadResult JsonReadWithErrorDefaultDepth(std::string_view json,
                                             int options);

// As JsonReadWithError, without the error.
[[nodiscard]] std::optional<Value> JsonReadValue(std::string_view json, int options,
                                   size_t max_depth = JSON_MAX_DEPTH);

// The top-level dictionary; nothing for a failure or any other top-level
// value.
[[nodiscard]] std::optional<DictValue> JsonReadDict(std::string_view json, int options,
                                      size_t max_depth = JSON_MAX_DEPTH);

}  // namespace base

#endif  // BASE_JSON_JSON_READER_H_
