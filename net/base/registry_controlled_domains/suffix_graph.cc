#include "net/base/registry_controlled_domains/suffix_graph.h"

#include "base/check.h"
#include "base/check_op.h"

namespace net {

namespace {

#include "net/base/registry_controlled_domains/suffix_graph_data.inc"

bool IsValueByte(uint8_t byte) { return (byte & 0xE0) == 0x80; }

// One position in the graph: either inside a label (the next byte is a
// label character or a value byte) or at an offset list.
class GraphWalker {
 public:
  explicit GraphWalker(std::span<const uint8_t> graph) : graph_(graph) {}

  // Follows character `c`; false when no edge carries it.
  bool Advance(char c) {
    const uint8_t ch = static_cast<uint8_t>(c);
    if (ch < 0x20 || ch > 0x7F) return false;
    if (at_label_char_) {
      const uint8_t byte = At(position_);
      if ((byte & 0x7F) != ch) return false;
      Enter(position_);
      return true;
    }
    bool matched = false;
    ForEachChild(position_, [&](size_t child) {
      if ((At(child) & 0x7F) != ch) return true;
      Enter(child);
      matched = true;
      return false;
    });
    return matched;
  }

  // The value of the key that ends here, if one does.
  std::optional<int> CurrentValue() const {
    if (at_label_char_) {
      const uint8_t byte = At(position_);
      if (IsValueByte(byte)) return byte & 0x1F;
      return std::nullopt;
    }
    std::optional<int> value;
    ForEachChild(position_, [&](size_t child) {
      if (!IsValueByte(At(child))) return true;
      value = At(child) & 0x1F;
      return false;
    });
    return value;
  }

 private:
  uint8_t At(size_t position) const {
    CHECK_LT(position, graph_.size());
    return graph_[position];
  }

  // Moves past the label character at `position`.
  void Enter(size_t position) {
    at_label_char_ = !(At(position) & 0x80);
    position_ = position + 1;
  }

  // Calls `visit(child position)` for each child of the offset list at
  // `list` until it returns false.
  template <typename Visit>
  void ForEachChild(size_t list, Visit visit) const {
    size_t child = list;
    size_t position = list;
    while (true) {
      const uint8_t first = At(position);
      size_t offset;
      if ((first & 0x60) == 0x60) {
        offset = (size_t{first & 0x1Fu} << 16) |
                 (size_t{At(position + 1)} << 8) | At(position + 2);
        position += 3;
      } else if ((first & 0x60) == 0x40) {
        offset = (size_t{first & 0x1Fu} << 8) | At(position + 1);
        position += 2;
      } else {
        offset = first & 0x3F;
        position += 1;
      }
      child += offset;
      CHECK_LT(child, graph_.size());
      if (!visit(child) || (first & 0x80)) return;
    }
  }

  std::span<const uint8_t> graph_;
  size_t position_ = 0;
  bool at_label_char_ = false;
};

}  // namespace

std::span<const uint8_t> SuffixGraph() { return kSuffixGraph; }

std::optional<int> LookupReversedSuffix(std::span<const uint8_t> graph,
                                        bool include_private,
                                        std::string_view host,
                                        size_t* suffix_length) {
  *suffix_length = 0;
  std::optional<int> result;
  if (host.empty()) return result;

  GraphWalker walker(graph);
  for (size_t i = host.size(); i-- > 0;) {
    if (!walker.Advance(host[i])) break;
    if (i != 0 && host[i - 1] != '.') continue;
    std::optional<int> value = walker.CurrentValue();
    if (!value) continue;
    if ((*value & PrivateRule) && !include_private) break;
    *suffix_length = host.size() - i;
    result = *value & 0x7;
  }
  return result;
}

}  // namespace net
