// The parsing core of the JSON reader: runs the text parser over a document
// and builds Values from what it reports.

#ifndef BASE_JSON_JSON_PARSER_H_
#define BASE_JSON_JSON_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include <bit>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_reader.h"
#include "base/json/json_text_parser.h"
#include "base/values.h"
#include "base/values_internal.h"

namespace base {

// One nesting level: where its values begin on the builder's stacks, and
// what it may still open.
struct JsonParseTarget {
  // Containers this level may still open below it; 0 refuses the next one.
  uint64_t budget = 0;
  // The first of this level's nodes, of its built values and of its bytes
  // of decoded text.
  size_t first_node = 0;
  size_t first_built = 0;
  size_t first_decoded = 0;
};

// The value builder. While a container is open, each of its values (and
// each member key) is stacked as one small node: a scalar, a string that is
// a slice of the text, or a value already built (a finished container, or a
// string that had escapes, made from the parser's scratch buffer). When the
// container ends, it is built from its nodes with exactly the room it needs
// (a dictionary's member Values in one block) and its nodes are dropped, so
// the stacks hold only the open containers' values. A later duplicate key
// replaces the earlier value.
class JsonParseCallbacks {
 public:
  using Target = JsonParseTarget;

  // The text being parsed: strings inside it are kept as slices of it.
  void Begin(std::string_view text);

  // What the text parser calls (see json_text_parser.h).
  [[nodiscard]] bool OpenList(Target& target, Target* elements) {
    return Open(target, elements);
  }
  [[nodiscard]] bool OpenDict(Target& target, Target* members) {
    return Open(target, members);
  }
  void SetKey(Target&, std::string_view key) { PushString(key, true); }
  void CloseList(Target& elements);
  void CloseDict(Target& members);
  void Null(Target&) { Push(Kind::kNull, 0, 0); }
  void Bool(Target&, bool value) {
    Push(value ? Kind::kTrue : Kind::kFalse, 0, 0);
  }
  void Int(Target&, int32_t value) {
    Push(Kind::kInt, 0, static_cast<uint32_t>(value));
  }
  void Double(Target&, double value) {
    Push(Kind::kDouble, 0, std::bit_cast<uint64_t>(value));
  }
  void String(Target&, std::string_view value) { PushString(value, false); }

  // The one value left after a whole document.
  Value TakeResult();
  // Drops what a parse left (a failed one leaves values) and keeps the
  // storage for the next, up to a bound.
  void Reset();

 private:
  using ValueAccess = internal::ValueAccess;

  enum class Kind : uint8_t {
    kNull,
    kFalse,
    kTrue,
    kInt,
    kDouble,
    kText,     // A string in the text: `payload` is its address.
    kDecoded,  // A string in `decoded_`: `payload` is its offset there.
    kBuilt,    // A built Value: `payload` is its index in `built_`.
  };
  struct Node {
    uint64_t head;  // The kind in the low 4 bits, a string's size above.
    uint64_t payload;

    Kind kind() const { return static_cast<Kind>(head & 15); }
    uint64_t size() const { return head >> 4; }
  };

  // Every value and key passes through these two: they are kept inline in
  // the parser's loop.
  [[gnu::always_inline]] void Push(Kind kind, uint64_t size, uint64_t payload) {
    if (nodes_.size() == nodes_room_) [[unlikely]]
      GrowNodes();
    nodes_.push_back(Node{static_cast<uint64_t>(kind) | (size << 4), payload});
  }
  void GrowNodes();
  void GrowBuilt();
  [[gnu::always_inline]] void PushString(std::string_view value, bool is_key) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(value.data());
    if (at >= text_begin_ && at < text_end_) {
      Push(Kind::kText, value.size(),
           reinterpret_cast<uintptr_t>(value.data()));
      return;
    }
    // Escaped strings come in the parser's scratch buffers, which the next
    // string overwrites: their text is kept until their container closes,
    // up to a bound for values; beyond it (a long list of such strings) a
    // value's string is made at once, so that no second copy of all their
    // text is held.
    if (is_key || decoded_.size() + value.size() <= kKeptDecoded) {
      Push(Kind::kDecoded, value.size(), decoded_.size());
      decoded_.append(value);
      return;
    }
    PushBuiltSlot();
    built_.emplace_back(ValueAccess::Key(), std::in_place_type<std::string>,
                        value);
  }
  // The node of a built value that goes next into built_, with room there.
  void PushBuiltSlot() {
    Push(Kind::kBuilt, 0, built_.size());
    if (built_.size() == built_room_) [[unlikely]]
      GrowBuilt();
  }
  [[nodiscard]] bool Open(Target& target, Target* inner) {
    if (target.budget == 0) return false;
    *inner = Target{target.budget - 1, nodes_.size(), built_.size(),
                    decoded_.size()};
    return true;
  }
  // The text of a string node: its slice of the document or of `decoded_`.
  std::string_view StringOf(const Node& node) const {
    const char* data = node.kind() == Kind::kText
                           ? reinterpret_cast<const char*>(node.payload)
                           : decoded_.data() + node.payload;
    return std::string_view(data, node.size());
  }
  Value MakeValue(const Node& node);
  // The same, made in the raw storage at `where`.
  void ConstructValue(void* where, const Node& node);
  // The same, made at the end of a list's storage.
  void AppendValue(std::vector<Value>& storage, const Node& node);
  // Drops the finished level's nodes and leaves one for a container made
  // next at the end of built_ (the room for it is there).
  void Finish(const Target& level);

  static constexpr size_t kKeptNodes = 4096;
  // A large node stack's fresh room is mapped this many nodes at a time,
  // just ahead of the nodes written there: only what the document uses is
  // mapped, and without a fault for each page.
  static constexpr size_t kNodesMappedAtOnce = 16384;
  static constexpr size_t kBuiltMappedAtOnce = 8192;
  // Lists whose storage is at least this large have it mapped in one call
  // before their elements are written.
  static constexpr size_t kMapListStorageFrom = 64 * 1024;
  static constexpr size_t kKeptBuilt = 4096;
  static constexpr size_t kKeptDecoded = 64 * 1024;

  // The text's addresses, as numbers: a view of a scratch buffer is not
  // ordered against it.
  uintptr_t text_begin_ = 0;
  uintptr_t text_end_ = 0;
  size_t nodes_estimate_ = 0;
  size_t built_estimate_ = 0;
  std::vector<Node> nodes_;
  // How many nodes fit before GrowNodes is called again: at most the
  // capacity, and less while a large stack's room is mapped in steps.
  size_t nodes_room_ = 0;
  std::vector<Value> built_;
  // The same for built values.
  size_t built_room_ = 0;
  // The decoded text of strings with escapes of the open containers.
  std::string decoded_;
  // The member blocks of the document's dictionaries.
  internal::MemberArena arena_;
};

// Parses `json` (after an optional UTF-8 byte-order mark) into one element
// appended to `root`. On failure fills in `error` (message with " at line L
// column C", line and column) and returns false.
bool decode_json(std::string_view json, const JsonParserOptions& options,
                 ListValue& root, JsonReadError& error);

}  // namespace base

#endif  // BASE_JSON_JSON_PARSER_H_
