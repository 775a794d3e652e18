// The parsing core of the JSON reader: runs the text parser over a document
// and builds Values from what it reports.

#ifndef BASE_JSON_JSON_PARSER_H_
#define BASE_JSON_JSON_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_reader.h"
#include "base/json/json_text_parser.h"
#include "base/values.h"

namespace base {

// One nesting level. A list's values are appended to it where it lives; a
// dictionary's (and the top level's) are stacked by the builder from
// `first_value` on, with their keys from `first_key` on.
struct JsonParseTarget {
  // Containers this level may still open below it; 0 refuses the next one.
  uint64_t budget = 0;
  // A list level: the list, or when it is itself stacked, its stack index
  // (the stack may move while the list is open; its element array does not).
  ListValue* list = nullptr;
  size_t stacked_list = kNotStacked;
  // A dictionary level opened inside a list: the list's slot for it.
  Value* slot = nullptr;
  size_t first_value = 0;
  size_t first_key = 0;

  static constexpr size_t kNotStacked = static_cast<size_t>(-1);
};

// The value builder. Dictionary members are stacked as they are read and
// each dictionary is built once, when it ends, with exactly the room it
// needs and no search while the keys come in ascending order. A later
// duplicate key replaces the earlier value.
class JsonParseCallbacks {
 public:
  using Target = JsonParseTarget;

  // What the text parser calls (see json_text_parser.h).
  bool OpenList(Target& target, Target* elements);
  bool OpenDict(Target& target, Target* members);
  void SetKey(Target& members, std::string_view key);
  void CloseList(Target&) {}
  void CloseDict(Target& members);
  void Null(Target& target) { Store(target, ValueFromKind(ValueKind::kNone)); }
  void Bool(Target& target, bool value) {
    Store(target, ValueFromBool(value));
  }
  void Int(Target& target, int32_t value) {
    Store(target, ValueFromInt(value));
  }
  void Double(Target& target, double value) {
    Store(target, ValueFromDouble(value));
  }
  void String(Target& target, std::string_view value) {
    Store(target, ValueFromStringView(value));
  }

  // The one value left after a whole document.
  Value TakeResult();
  // Drops what a parse left (a failed one leaves values) and keeps the
  // storage for the next, up to a bound.
  void Reset();

 private:
  ListValue* ListOf(Target& target) {
    if (target.list) return target.list;
    if (target.stacked_list != Target::kNotStacked)
      return &ValueGetList(values_[target.stacked_list]);
    return nullptr;
  }
  void Store(Target& target, Value value) {
    if (ListValue* list = ListOf(target))
      ListAppend(*list, std::move(value));
    else
      values_.push_back(std::move(value));
  }

  static constexpr size_t kKeptRoom = 4096;

  std::vector<Value> values_;
  // The keys of the open dictionaries; entries past `key_count_` are kept
  // only for their storage.
  std::vector<std::string> keys_;
  size_t key_count_ = 0;
};

// Parses `json` (after an optional UTF-8 byte-order mark) into one element
// appended to `root`. On failure fills in `error` (message with " at line L
// column C", line and column) and returns false.
bool decode_json(std::string_view json, const JsonParserOptions& options,
                 ListValue& root, JsonReadError& error);

}  // namespace base

#endif  // BASE_JSON_JSON_PARSER_H_
