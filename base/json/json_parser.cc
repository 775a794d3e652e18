#include "base/json/json_parser.h"

#include <utility>

#include "base/check.h"
#include "base/strings/string_number_conversions.h"

namespace base {

void JsonParseCallbacks::SetKey(Target&, std::string_view key) {
  if (key_count_ == keys_.size())
    keys_.emplace_back(key);
  else
    keys_[key_count_].assign(key);
  ++key_count_;
}

bool JsonParseCallbacks::OpenList(Target& target, Target* elements) {
  if (target.budget == 0) return false;
  *elements = Target{};
  elements->budget = target.budget - 1;
  if (ListValue* parent = ListOf(target)) {
    ListAppend(*parent, ValueFromList(ListValue()));
    elements->list = &ValueGetList(ListBack(*parent));
  } else {
    values_.push_back(ValueFromList(ListValue()));
    elements->stacked_list = values_.size() - 1;
  }
  return true;
}

bool JsonParseCallbacks::OpenDict(Target& target, Target* members) {
  if (target.budget == 0) return false;
  *members = Target{};
  members->budget = target.budget - 1;
  if (ListValue* parent = ListOf(target)) {
    ListAppend(*parent, ValueFromDict(DictValue()));
    members->slot = &ListBack(*parent);
  }
  members->first_value = values_.size();
  members->first_key = key_count_;
  return true;
}

void JsonParseCallbacks::CloseDict(Target& members) {
  auto first = values_.begin() + members.first_value;
  DictValue dict;
  DictReserve(dict, values_.end() - first);
  size_t key = members.first_key;
  for (auto it = first; it != values_.end(); ++it)
    DictSetAtEnd(dict, keys_[key++], std::move(*it));
  values_.erase(first, values_.end());
  key_count_ = members.first_key;
  if (members.slot)
    *members.slot = ValueFromDict(std::move(dict));
  else
    values_.push_back(ValueFromDict(std::move(dict)));
}

Value JsonParseCallbacks::TakeResult() {
  CHECK_EQ(values_.size(), 1u);
  Value result = std::move(values_.back());
  values_.clear();
  return result;
}

void JsonParseCallbacks::Reset() {
  values_.clear();
  key_count_ = 0;
  // A huge document's room is not kept for the small ones after it.
  if (values_.capacity() > kKeptRoom) std::vector<Value>().swap(values_);
  if (keys_.size() > kKeptRoom) keys_.resize(kKeptRoom);
}

namespace {

// A huge document's room is not kept for the small ones after it.
void TrimBuffers(JsonTextParser<JsonParseCallbacks>::Buffers& buffers) {
  constexpr size_t kKeptFrames = 256;
  constexpr size_t kKeptScratch = 64 * 1024;
  buffers.stack.clear();
  if (buffers.stack.capacity() > kKeptFrames)
    decltype(buffers.stack)().swap(buffers.stack);
  if (buffers.value_scratch.capacity() > kKeptScratch)
    std::string().swap(buffers.value_scratch);
  if (buffers.key_scratch.capacity() > kKeptScratch)
    std::string().swap(buffers.key_scratch);
}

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

  // The builder's and the parser's storage stay with the thread, so that a
  // thread reading many small messages does not grow new stacks for each.
  // Nothing here calls out while they are in use, so one set per thread
  // serves every parse.
  thread_local JsonParseCallbacks builder;
  thread_local JsonTextParser<JsonParseCallbacks>::Buffers buffers;
  JsonTextParser<JsonParseCallbacks> parser(json, options, builder, buffers);
  builder.Reset();
  // A limit of 0 is treated as 1: only a scalar is accepted.
  uint64_t budget = options.max_depth > 0 ? options.max_depth - 1 : 0;
  JsonParseTarget top;
  top.budget = budget;
  const bool parsed = parser.Parse(top);
  if (parsed) ListAppend(root, builder.TakeResult());
  builder.Reset();
  TrimBuffers(buffers);
  if (parsed) return true;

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
