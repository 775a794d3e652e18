// The parsing core of the JSON reader: runs the text parser over a document
// and builds Values from what it reports.

#ifndef BASE_JSON_JSON_PARSER_H_
#define BASE_JSON_JSON_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "base/json/json_reader.h"
#include "base/json/json_text_parser.h"
#include "base/values.h"

namespace base {

// Where the values of one nesting level go: stored under `key` in `dict`
// when there is one, otherwise appended to `list`.
struct JsonParseTarget {
  DictValue* dict = nullptr;
  ListValue* list = nullptr;
  std::string_view key;
  // Containers this level may still open below it; 0 refuses the next one.
  uint64_t budget = 0;
};

// The value builder. The fourteen store operations come in a list form
// (append) and a dictionary form (set under the key, a later duplicate
// replacing the earlier value); containers are stored empty and returned so
// that their members can be reported into them.
class JsonParseCallbacks {
 public:
  using Target = JsonParseTarget;

  static ListValue& AppendList(ListValue& list);
  static DictValue& AppendDict(ListValue& list);
  static void AppendNone(ListValue& list);
  static void AppendBool(ListValue& list, bool value);
  static void AppendInt(ListValue& list, int32_t value);
  static void AppendDouble(ListValue& list, double value);
  static void AppendString(ListValue& list, std::string value);

  static ListValue& SetList(DictValue& dict, std::string_view key);
  static DictValue& SetDict(DictValue& dict, std::string_view key);
  static void SetNone(DictValue& dict, std::string_view key);
  static void SetBool(DictValue& dict, std::string_view key, bool value);
  static void SetInt(DictValue& dict, std::string_view key, int32_t value);
  static void SetDouble(DictValue& dict, std::string_view key, double value);
  static void SetString(DictValue& dict, std::string_view key,
                        std::string value);

  // What the text parser calls (see json_text_parser.h).
  bool OpenList(Target& target, Target* elements);
  bool OpenDict(Target& target, Target* members);
  void SetKey(Target& members, std::string_view key) { members.key = key; }
  void Null(Target& target);
  void Bool(Target& target, bool value);
  void Int(Target& target, int32_t value);
  void Double(Target& target, double value);
  void String(Target& target, std::string_view value);
};

// Parses `json` (after an optional UTF-8 byte-order mark) into one element
// appended to `root`. On failure fills in `error` (message with " at line L
// column C", line and column) and returns false.
bool decode_json(std::string_view json, const JsonParserOptions& options,
                 ListValue& root, JsonReadError& error);

}  // namespace base

#endif  // BASE_JSON_JSON_PARSER_H_
