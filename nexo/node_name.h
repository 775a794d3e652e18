#ifndef NEXO_NODE_NAME_H_
#define NEXO_NODE_NAME_H_

#include <cstdint>

namespace nexo {

// 128 bits naming a node; all zero until a broker assigns one.
struct NodeName {
  uint64_t high = 0;
  uint64_t low = 0;

  bool is_valid() const { return high != 0 || low != 0; }
  bool operator==(const NodeName&) const = default;
};

static_assert(sizeof(NodeName) == 16);

}  // namespace nexo

#endif  // NEXO_NODE_NAME_H_
