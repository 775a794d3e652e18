#include "base/json/json_parser.h"

#include <utility>

#include "base/strings/string_number_conversions.h"

namespace base {

ListValue& JsonParseCallbacks::AppendList(ListValue& list) {
  ListAppend(list, ValueFromList(ListValue()));
  return ValueGetList(ListBack(list));
}
DictValue& JsonParseCallbacks::AppendDict(ListValue& list) {
  ListAppend(list, ValueFromDict(DictValue()));
  return ValueGetDict(ListBack(list));
}
void JsonParseCallbacks::AppendNone(ListValue& list) {
  ListAppend(list, ValueFromKind(ValueKind::kNone));
}
void JsonParseCallbacks::AppendBool(ListValue& list, bool value) {
  list.AppendBool(value);
}
void JsonParseCallbacks::AppendInt(ListValue& list, int32_t value) {
  list.AppendInt(value);
}
void JsonParseCallbacks::AppendDouble(ListValue& list, double value) {
  list.AppendDouble(value);
}
void JsonParseCallbacks::AppendString(ListValue& list, std::string value) {
  list.AppendString(std::move(value));
}

ListValue& JsonParseCallbacks::SetList(DictValue& dict, std::string_view key) {
  return ValueGetList(*DictSetList(dict, key, ListValue()));
}
DictValue& JsonParseCallbacks::SetDict(DictValue& dict, std::string_view key) {
  return ValueGetDict(*DictSetDict(dict, key, DictValue()));
}
void JsonParseCallbacks::SetNone(DictValue& dict, std::string_view key) {
  DictSet(dict, key, ValueFromKind(ValueKind::kNone));
}
void JsonParseCallbacks::SetBool(DictValue& dict, std::string_view key,
                                 bool value) {
  DictSetBool(dict, key, value);
}
void JsonParseCallbacks::SetInt(DictValue& dict, std::string_view key,
                                int32_t value) {
  DictSetInt(dict, key, value);
}
void JsonParseCallbacks::SetDouble(DictValue& dict, std::string_view key,
                                   double value) {
  DictSetDouble(dict, key, value);
}
void JsonParseCallbacks::SetString(DictValue& dict, std::string_view key,
                                   std::string value) {
  DictSetString(dict, key, std::move(value));
}

bool JsonParseCallbacks::OpenList(Target& target, Target* elements) {
  ListValue& list = target.dict ? SetList(*target.dict, target.key)
                                : AppendList(*target.list);
  if (target.budget == 0) return false;
  *elements = Target{nullptr, &list, {}, target.budget - 1};
  return true;
}

bool JsonParseCallbacks::OpenDict(Target& target, Target* members) {
  DictValue& dict = target.dict ? SetDict(*target.dict, target.key)
                                : AppendDict(*target.list);
  if (target.budget == 0) return false;
  *members = Target{&dict, nullptr, {}, target.budget - 1};
  return true;
}

void JsonParseCallbacks::Null(Target& target) {
  if (target.dict)
    SetNone(*target.dict, target.key);
  else
    AppendNone(*target.list);
}
void JsonParseCallbacks::Bool(Target& target, bool value) {
  if (target.dict)
    SetBool(*target.dict, target.key, value);
  else
    AppendBool(*target.list, value);
}
void JsonParseCallbacks::Int(Target& target, int32_t value) {
  if (target.dict)
    SetInt(*target.dict, target.key, value);
  else
    AppendInt(*target.list, value);
}
void JsonParseCallbacks::Double(Target& target, double value) {
  if (target.dict)
    SetDouble(*target.dict, target.key, value);
  else
    AppendDouble(*target.list, value);
}
void JsonParseCallbacks::String(Target& target, std::string_view value) {
  if (target.dict)
    SetString(*target.dict, target.key, std::string(value));
  else
    AppendString(*target.list, std::string(value));
}

namespace {

// Counts of 2^31 or more do not fit the error record.
int32_t ClampPosition(size_t count) {
  return count > static_cast<size_t>(INT32_MAX) ? -1
                                                : static_cast<int32_t>(count);
}

}  // namespace

bool decode_json(std::string_view json, const JsonParserOptions& options,
                 ListValue& root, JsonReadError& error) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (json.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    json.remove_prefix(kByteOrderMark.size());

  JsonParseCallbacks builder;
  JsonTextParser<JsonParseCallbacks> parser(json, options, builder);
  // A limit of 0 is treated as 1: only a scalar is accepted.
  uint64_t budget = options.max_depth > 0 ? options.max_depth - 1 : 0;
  if (parser.Parse(JsonParseTarget{nullptr, &root, {}, budget})) return true;

  // Line: 1 + the LFs before the error. Column: bytes from the line start up
  // to and including the error byte, or to the end of the text.
  size_t offset = parser.error_offset();
  std::string_view before = json.substr(0, offset);
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = offset - line_start + (offset < json.size() ? 1 : 0);

  error.line = ClampPosition(line);
  error.column = ClampPosition(column);
  error.message = parser.error_message();
  error.message += " at line ";
  error.message += FormatDecimal(error.line);
  error.message += " column ";
  error.message += FormatDecimal(error.column);
  return false;
}

}  // namespace base
