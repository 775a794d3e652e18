// SubstringSetMatcher finds, in one pass over a byte text, every pattern of a
// fixed set that occurs anywhere in it: an Aho-Corasick automaton, i.e. a
// trie of the pattern texts whose nodes also carry a failure link (where to
// continue when the next byte has no edge) and an output link (the nearest
// shorter pattern ending at the same place).
//
// Built once, then only queried; a different pattern set means a new
// matcher. Build before anybody matches; Match itself only reads the trie, so
// it needs no locking.

#ifndef COMPONENTS_URL_MATCHER_SUBSTRING_SET_MATCHER_H_
#define COMPONENTS_URL_MATCHER_SUBSTRING_SET_MATCHER_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "components/url_matcher/matcher_string_pattern.h"

namespace url_matcher {

class SubstringSetMatcher {
 public:
  // Pattern ids and trie sizes must stay below this bound (2^23 - 1, the
  // edges' "no node" value).
  static constexpr uint32_t kMaxId = (1u << 23) - 2;

  // Not built yet: no nodes, IsEmpty() true.
  SubstringSetMatcher();
  SubstringSetMatcher(const SubstringSetMatcher&) = delete;
  SubstringSetMatcher& operator=(const SubstringSetMatcher&) = delete;
  ~SubstringSetMatcher();

  // Builds the automaton; called once, on a new matcher. The patterns need
  // not outlive the call. False, leaving the matcher new, when an id is above
  // kMaxId or the trie would need more than kMaxId nodes. Of two patterns
  // with the same text only one id is ever reported.
  [[nodiscard]] bool Build(const std::vector<MatcherStringPattern>& patterns);
  [[nodiscard]] bool Build(std::vector<const MatcherStringPattern*> patterns);

  // Adds to `matches` the id of every pattern occurring in `text`; true when
  // the set grew. An empty pattern occurs in every text. Fatal on a matcher
  // that was never built.
  bool Match(std::string_view text,
             std::set<MatcherStringPattern::ID>* matches) const;

  // True when built from no patterns, or not built at all.
  bool IsEmpty() const { return is_empty_; }

  size_t NodeCountForTesting() const { return tree_.size(); }

 private:
  // An edge packed into 32 bits: a 9-bit label and a 23-bit target.
  struct AhoCorasickEdge {
    uint32_t label : 9;
    uint32_t target : 23;
  };
  static_assert(sizeof(AhoCorasickEdge) == sizeof(uint32_t));

  // Labels 0-255 are byte transitions to a child node; the others carry
  // the links and match ids.
  static constexpr uint32_t kFailureLinkLabel = 256;
  static constexpr uint32_t kOutputLinkLabel = 257;
  static constexpr uint32_t kMatchIdLabel = 258;
  static constexpr uint32_t kEmptySlotLabel = 259;
  static constexpr uint32_t kNoNode = (1u << 23) - 1;
  static constexpr uint32_t kRootId = 0;

  // A trie node. Up to two edges live inline; more move to an owned array
  // whose length is a multiple of four, so that lookups scan four labels at
  // a time without reading past it. The failure link is always slot 0.
  class AhoCorasickNode {
   public:
    AhoCorasickNode();
    ~AhoCorasickNode();
    AhoCorasickNode(AhoCorasickNode&& other) noexcept;
    AhoCorasickNode& operator=(AhoCorasickNode&& other) noexcept;
    AhoCorasickNode(const AhoCorasickNode&) = delete;
    AhoCorasickNode& operator=(const AhoCorasickNode&) = delete;

    // The target of the edge with `label`, or kNoNode.
    uint32_t GetEdge(uint32_t label) const;
    // Stores a new edge; never replaces one with the same label.
    void AddEdge(uint32_t label, uint32_t target);

    // Where to continue when a byte has no edge (the root without a link).
    uint32_t failure() const;
    bool HasMatchId() const;
    uint32_t match_id() const { return GetEdge(kMatchIdLabel); }
    uint32_t output_link() const { return GetEdge(kOutputLinkLabel); }
    bool is_output_node() const { return is_output_node_; }
    void set_is_output_node() { is_output_node_ = true; }

    const AhoCorasickEdge* edges() const {
      return capacity_ == 0 ? inline_edges_ : edges_;
    }
    size_t num_edges() const { return slots() - free_slots_; }

   private:
    static constexpr size_t kInlineSlots = 2;
    static constexpr size_t kMaxSlots = 260;

    size_t slots() const { return capacity_ == 0 ? kInlineSlots : capacity_; }
    void Grow();
    void Reset();

    union {
      AhoCorasickEdge* edges_;  // When capacity_ != 0.
      AhoCorasickEdge inline_edges_[kInlineSlots];
    };
    bool is_output_node_ = false;
    uint8_t free_slots_ = kInlineSlots;
    uint16_t capacity_ = 0;
  };

  // Byte-wise unsigned comparison; a prefix sorts first.
  static bool PatternTextLess(const MatcherStringPattern* a,
                              const MatcherStringPattern* b);
  // The number of distinct prefixes of the sorted texts, the empty one
  // included: the node count of their trie.
  static size_t CountTrieNodes(
      const std::vector<const MatcherStringPattern*>& sorted_patterns);

  void InsertPatternIntoTrie(const MatcherStringPattern& pattern);
  void CreateFailureAndOutputLinks();
  void AccumulateMatchesForNode(
      const AhoCorasickNode& node,
      std::set<MatcherStringPattern::ID>* matches) const;

  // Node 0 is the root; indices are positions.
  std::vector<AhoCorasickNode> tree_;
  bool is_empty_ = true;
};

}  // namespace url_matcher

#endif  // COMPONENTS_URL_MATCHER_SUBSTRING_SET_MATCHER_H_
