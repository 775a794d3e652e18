#include "base/json/json_parser.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/check.h"
#include "base/strings/string_number_conversions.h"

namespace base {

using internal::DictBuilder;

void JsonParseCallbacks::Begin(std::string_view text) {
  text_begin_ = reinterpret_cast<uintptr_t>(text.data());
  text_end_ = text_begin_ + text.size();
  // A stack that outgrows its room for a large document takes room for the
  // whole document at once: a node per 8 bytes of text (more than a long
  // list of numbers needs) and a built value per 32 bytes (a long list of
  // strings with escapes has one per string). It is then not grown and
  // copied again and again on the way; room never used is only reserved.
  nodes_estimate_ = text.size() / 8;
  built_estimate_ = text.size() / 32;
  // Dictionaries' member blocks take about three times their text.
  arena_.Reset(text.size() * 3);
}

void JsonParseCallbacks::GrowNodes() {
  const size_t size = nodes_.size();
  if (nodes_room_ >= nodes_.capacity()) {
    nodes_.reserve(std::max({nodes_.capacity() * 2, nodes_estimate_,
                             size + 1}));
  }
  const size_t step = std::min(nodes_.capacity() - size, kNodesMappedAtOnce);
  internal::PrepareForWriting(nodes_.data() + size, step * sizeof(Node));
  nodes_room_ = size + step;
}

void JsonParseCallbacks::GrowBuilt() {
  const size_t size = built_.size();
  if (built_room_ >= built_.capacity()) {
    built_.reserve(
        std::max({built_.capacity() * 2, built_estimate_, size + 1}));
  }
  const size_t step = std::min(built_.capacity() - size, kBuiltMappedAtOnce);
  internal::PrepareForWriting(built_.data() + size, step * sizeof(Value));
  built_room_ = size + step;
}

Value JsonParseCallbacks::MakeValue(const Node& node) {
  switch (node.kind()) {
    case Kind::kNull:
      return ValueAccess::Make<std::monostate>();
    case Kind::kFalse:
      return ValueAccess::Make<bool>(false);
    case Kind::kTrue:
      return ValueAccess::Make<bool>(true);
    case Kind::kInt:
      return ValueAccess::Make<int32_t>(
          static_cast<int32_t>(static_cast<uint32_t>(node.payload)));
    case Kind::kDouble:
      // The parser gives finite doubles only.
      return ValueAccess::Make<double>(std::bit_cast<double>(node.payload));
    case Kind::kText:
    case Kind::kDecoded:
      return ValueAccess::Make<std::string>(StringOf(node));
    case Kind::kBuilt:
      return std::move(built_[node.payload]);
  }
  __builtin_unreachable();
}

void JsonParseCallbacks::ConstructValue(void* where, const Node& node) {
  switch (node.kind()) {
    case Kind::kNull:
      ValueAccess::ConstructAt<std::monostate>(where);
      return;
    case Kind::kFalse:
    case Kind::kTrue:
      ValueAccess::ConstructAt<bool>(where, node.kind() == Kind::kTrue);
      return;
    case Kind::kInt:
      ValueAccess::ConstructAt<int32_t>(
          where, static_cast<int32_t>(static_cast<uint32_t>(node.payload)));
      return;
    case Kind::kDouble:
      ValueAccess::ConstructAt<double>(where,
                                       std::bit_cast<double>(node.payload));
      return;
    case Kind::kText:
    case Kind::kDecoded:
      ValueAccess::ConstructAt<std::string>(where, StringOf(node));
      return;
    case Kind::kBuilt:
      new (where) Value(std::move(built_[node.payload]));
      return;
  }
  __builtin_unreachable();
}

void JsonParseCallbacks::AppendValue(std::vector<Value>& storage,
                                     const Node& node) {
  const internal::ValueKey key = ValueAccess::Key();
  switch (node.kind()) {
    case Kind::kNull:
      storage.emplace_back(key, std::in_place_type<std::monostate>);
      return;
    case Kind::kFalse:
    case Kind::kTrue:
      storage.emplace_back(key, std::in_place_type<bool>,
                           node.kind() == Kind::kTrue);
      return;
    case Kind::kInt:
      storage.emplace_back(
          key, std::in_place_type<int32_t>,
          static_cast<int32_t>(static_cast<uint32_t>(node.payload)));
      return;
    case Kind::kDouble:
      storage.emplace_back(key, std::in_place_type<double>,
                           std::bit_cast<double>(node.payload));
      return;
    case Kind::kText:
    case Kind::kDecoded:
      storage.emplace_back(key, std::in_place_type<std::string>,
                           StringOf(node));
      return;
    case Kind::kBuilt:
      storage.push_back(std::move(built_[node.payload]));
      return;
  }
}

void JsonParseCallbacks::Finish(const Target& level) {
  nodes_.resize(level.first_node);
  built_.erase(built_.begin() + level.first_built, built_.end());
  decoded_.resize(level.first_decoded);
  PushBuiltSlot();
}

// The finished container is built aside and then made once at its place
// on the stack: a Value is not moved from one place to the next on the way.
void JsonParseCallbacks::CloseList(Target& elements) {
  std::vector<Value> storage;
  const Node* node = nodes_.data() + elements.first_node;
  const Node* end = nodes_.data() + nodes_.size();
  storage.reserve(end - node);
  if (const size_t bytes = (end - node) * sizeof(Value);
      bytes >= kMapListStorageFrom)
    internal::PrepareForWriting(storage.data(), bytes);
  for (; node != end; ++node) AppendValue(storage, *node);
  Finish(elements);
  Value& list =
      built_.emplace_back(ValueAccess::Key(), std::in_place_type<ListValue>);
  ValueAccess::elements(std::get<ListValue>(ValueAccess::payload(list))) =
      std::move(storage);
}

void JsonParseCallbacks::CloseDict(Target& members) {
  DictValue dict;
  const Node* node = nodes_.data() + members.first_node;
  const Node* end = nodes_.data() + nodes_.size();
  DictBuilder builder(dict, (end - node) / 2, &arena_);
  for (; node != end; node += 2)
    ConstructValue(builder.Add(StringOf(node[0])), node[1]);
  builder.Finish();
  Finish(members);
  built_.emplace_back(ValueAccess::Key(), std::in_place_type<DictValue>,
                      std::move(dict));
}

Value JsonParseCallbacks::TakeResult() {
  CHECK_EQ(nodes_.size(), 1u);
  return MakeValue(nodes_[0]);
}

void JsonParseCallbacks::Reset() {
  nodes_.clear();
  built_.clear();
  decoded_.clear();
  if (decoded_.capacity() > kKeptDecoded) std::string().swap(decoded_);
  // A huge document's room is not kept for the small ones after it; they
  // get the usual room back.
  if (nodes_.capacity() > kKeptNodes) {
    std::vector<Node> kept;
    kept.reserve(kKeptNodes);
    nodes_.swap(kept);
  }
  nodes_room_ = nodes_.capacity();
  if (built_.capacity() > kKeptBuilt) {
    std::vector<Value> kept;
    kept.reserve(kKeptBuilt);
    built_.swap(kept);
  }
  built_room_ = built_.capacity();
  text_begin_ = text_end_ = 0;
  arena_.Reset(internal::MemberArena::kMinChunkBytes);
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
  builder.Begin(json);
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
