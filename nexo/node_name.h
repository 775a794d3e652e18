#ifndef NEXO_NODE_NAME_H_
#define NEXO_NODE_NAME_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace nexo {

// 128 bits naming a node; all zero until a broker assigns one.
struct NodeName {
  uint64_t high = 0;
  uint64_t low = 0;

  bool is_valid() const { return high != 0 || low != 0; }
  bool operator==(const NodeName&) const = default;

  // Both words as 16 lowercase hexadecimal digits each, the first first.
  std::string ToString() const {
    char text[33];
    snprintf(text, sizeof(text), "%016llx%016llx",
             static_cast<unsigned long long>(high),
             static_cast<unsigned long long>(low));
    return text;
  }
};

static_assert(sizeof(NodeName) == 16);

// The feature bits a node enables; a link uses those both its ends enable.
using NodeFeatures = uint64_t;

}  // namespace nexo

#endif  // NEXO_NODE_NAME_H_
