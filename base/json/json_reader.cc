/*
 * Translates option bits into parser options, runs decode_json and returns its value or error. The
 * other read functions end up in JsonReadWithError, so they share one parse path; JsonReadValue
 * drops the error, and JsonReadDict also drops values of other kinds.
 */
#include "base/json/json_reader.h"

#include <utility>

#include "base/check.h"
#include "base/json/json_parser.h"

namespace base {

Value& JsonReadResult::value() {
  CHECK(has_value());
  return std::get<Value>(result_);
}

const Value& JsonReadResult::value() const {
  CHECK(has_value());
  return std::get<Value>(result_);
}

const JsonReadError& JsonReadResult::error() const {
  CHECK(!has_value());
  return std::get<JsonReadError>(result_);
}

JsonReadResult JsonReadWithError(std::string_view json, int options,
                                 size_t max_depth) {
  JsonParserOptions parser_options;
  // Each bit is tested on its own, so they combine freely: 52 is 4 + 16 + 32, which turns on
  // comments, hex escapes and raw newlines.
  parser_options.allow_trailing_commas = options & JSON_READ_TRAILING_COMMAS;
  parser_options.replace_invalid_utf8 =
      options & JSON_READ_REPLACE_INVALID_UTF8;
  parser_options.allow_comments = options & JSON_READ_COMMENTS;
  parser_options.allow_raw_newlines = options & JSON_READ_RAW_NEWLINES;
  parser_options.allow_vt_escape = options & JSON_READ_VT_ESCAPE;
  parser_options.allow_hex_escape = options & JSON_READ_HEX_ESCAPE;
  parser_options.max_depth = max_depth;

  // decode_json appends to a list, so a fresh one holds exactly the document's value on success.
  ListValue root;
  JsonReadError error;
  if (!decode_json(json, parser_options, root, error)) return error;
  CHECK_EQ(root.size(), 1u);
  // Moved out of the local list, so the tree is not copied.
  return std::move(ListBack(root));
}

JsonReadResult JsonReadWithErrorDefaultDepth(std::string_view json,
                                             int options) {
  return JsonReadWithError(json, options, JSON_MAX_DEPTH);
}

std::optional<Value> JsonReadValue(std::string_view json, int options,
                                   size_t max_depth) {
  JsonReadResult result = JsonReadWithError(json, options, max_depth);
  if (!result) return std::nullopt;
  return std::move(result.value());
}

std::optional<DictValue> JsonReadDict(std::string_view json, int options,
                                      size_t max_depth) {
  std::optional<Value> value = JsonReadValue(json, options, max_depth);
  // The order matters: kind() is reached only when there is a value.
  if (!value || value->kind() != ValueKind::kDict) return std::nullopt;
  return ValueTakeDict(*value);
}

}  // namespace base
