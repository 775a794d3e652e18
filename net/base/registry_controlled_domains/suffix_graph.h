// The compiled-in public-suffix rules and their lookup.
//
// The rules are stored as a byte graph: an acyclic automaton over the rule
// texts written backwards, each key ending in a value (see
// make_suffix_graph.py for the encoding). The graph is read-only data
// generated at build time and walked in place without allocation.

#ifndef NET_BASE_REGISTRY_CONTROLLED_DOMAINS_SUFFIX_GRAPH_H_
#define NET_BASE_REGISTRY_CONTROLLED_DOMAINS_SUFFIX_GRAPH_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace net {

// Bits of a rule's value.
enum SuffixRuleBits : int {
  ExceptionRule = 1,  // "!" rule: the registry is the match minus one label.
  WildcardRule = 2,   // "*." rule: one more label belongs to the registry.
  PrivateRule = 4,    // From the private section of the list.
};

// The process-wide rule graph.
std::span<const uint8_t> SuffixGraph();

// The value (low 3 bits) of the longest rule matching a label-aligned suffix
// of `host`, with that suffix's length in `*suffix_length`; nothing when no
// rule matches. With `include_private` false the walk stops at the first
// private rule, so the longest public match before it stays the answer.
std::optional<int> LookupReversedSuffix(std::span<const uint8_t> graph,
                                        bool include_private,
                                        std::string_view host,
                                        size_t* suffix_length);

}  // namespace net

#endif  // NET_BASE_REGISTRY_CONTROLLED_DOMAINS_SUFFIX_GRAPH_H_
