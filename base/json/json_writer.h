// Writes Value trees as JSON text.
//
//   std::optional<std::string> text = JsonWriteToString(JSON_MAX_DEPTH, dict);
//
// Doubles keep a mark of their kind ("3.0"), dictionaries are written in key
// order, and invalid UTF-8 in keys and strings is written as U+FFFD. A write
// fails only for a blob (unless JSON_WRITE_OMIT_BLOBS) or for nesting that
// reaches the limit; the text written so far is then of no use.

#ifndef BASE_JSON_JSON_WRITER_H_
#define BASE_JSON_JSON_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json_common.h"
#include "base/values.h"

namespace base {

// Option bits; any combination.
enum JsonWriteOptions : int {
  // Blobs are left out (with their key or list slot); otherwise they fail
  // the write.
  JSON_WRITE_OMIT_BLOBS = 1 << 0,
  // Integral doubles in the int64 range are written as integers ("3").
  JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS = 1 << 1,
  // Dictionary entries on lines of their own, indented three spaces per
  // level; lists on one line as "[ 1, 2 ]"; a LF after the whole text.
  JSON_WRITE_PRETTY = 1 << 2,
};

// The state of one write.
struct JsonWriteState {
  bool omit_blobs = false;
  bool integral_doubles_as_ints = false;
  bool pretty = false;
  std::string* output = nullptr;
  size_t max_depth = JSON_MAX_DEPTH;
  size_t nesting = 0;
};

// Replaces `*output` with the text of `value`. `max_depth` above
// JSON_MAX_DEPTH stops the process. Returns false when the write failed.
[[nodiscard]] bool JsonWriteWithOptions(int options, std::string* output, size_t max_depth,
                          ValueRef value);
[[nodiscard]] bool JsonWrite(std::string* output, size_t max_depth, ValueRef value);

// The text, or nothing when the write failed.
[[nodiscard]] std::optional<std::string> JsonWriteToString(size_t max_depth, ValueRef value);
[[nodiscard]] std::optional<std::string> JsonWriteToString(int options, size_t max_depth,
                                             ValueRef value);

// Appends `text` escaped for a JSON string, with the enclosing quotes when
// `put_in_quotes`. "<", U+2028 and U+2029 are escaped too, so the text is
// safe inside a script element.
void JsonEscapeString(std::string_view text, bool put_in_quotes,
                      std::string* output);
// The quoted, escaped form of `text`.
std::string JsonEscapeString(std::string_view text);

// A string Value with the decimal text of `value`, for numbers that do not
// fit a JSON double exactly.
Value Int64StringValue(int64_t value);

}  // namespace base

#endif  // BASE_JSON_JSON_WRITER_H_
