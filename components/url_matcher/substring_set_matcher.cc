/*
 * Finds many byte strings in a text in one pass, using an Aho-Corasick automaton. Build sorts the
 * patterns to count the trie nodes, inserts each pattern and then adds failure and output links
 * breadth-first; Match only walks the finished tree. Nodes refer to each other by index into
 * tree_. A node's edge list holds its byte edges and, under special labels, its failure link,
 * output link and match id. Match requires an earlier successful Build.
 */
#include "components/url_matcher/substring_set_matcher.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"

namespace url_matcher {

// ---------------------------------------------------------------------------
// AhoCorasickNode

SubstringSetMatcher::AhoCorasickNode::AhoCorasickNode() {
  // GetEdge compares both inline slots without asking how many are used, so free ones must carry a
  // label that is never looked up.
  for (AhoCorasickEdge& edge : inline_edges_)
    edge = AhoCorasickEdge{kEmptySlotLabel, 0};
}

SubstringSetMatcher::AhoCorasickNode::~AhoCorasickNode() {
  Reset();
}

SubstringSetMatcher::AhoCorasickNode::AhoCorasickNode(
    AhoCorasickNode&& other) noexcept
    : is_output_node_(other.is_output_node_),
      free_slots_(other.free_slots_),
      capacity_(other.capacity_) {
  // Copied as raw bytes, so that a grown node's array pointer comes along; the source must then
  // forget it, or both destructors would delete the same array.
  std::memcpy(inline_edges_, other.inline_edges_, sizeof(inline_edges_));
  // The other node gives up its array, if it had one.
  other.capacity_ = 0;
  other.free_slots_ = kInlineSlots;
  other.is_output_node_ = false;
  for (AhoCorasickEdge& edge : other.inline_edges_)
    edge = AhoCorasickEdge{kEmptySlotLabel, 0};
}

SubstringSetMatcher::AhoCorasickNode&
SubstringSetMatcher::AhoCorasickNode::operator=(
    AhoCorasickNode&& other) noexcept {
  if (this != &other) {
    // Must come before the copy, which overwrites the pointer to this node's own array.
    Reset();
    std::memcpy(inline_edges_, other.inline_edges_, sizeof(inline_edges_));
    is_output_node_ = other.is_output_node_;
    free_slots_ = other.free_slots_;
    capacity_ = other.capacity_;
    other.capacity_ = 0;
    other.free_slots_ = kInlineSlots;
    other.is_output_node_ = false;
    for (AhoCorasickEdge& edge : other.inline_edges_)
      edge = AhoCorasickEdge{kEmptySlotLabel, 0};
  }
  return *this;
}

void SubstringSetMatcher::AhoCorasickNode::Reset() {
  // Only the array and capacity_ are dealt with. Callers that go on using the node must set the
  // slots and free_slots_ themselves.
  if (capacity_ != 0)
    delete[] edges_;
  capacity_ = 0;
}

uint32_t SubstringSetMatcher::AhoCorasickNode::GetEdge(uint32_t label) const {
  if (capacity_ == 0) {
    if (inline_edges_[0].label == label)
      return inline_edges_[0].target;
    if (inline_edges_[1].label == label)
      return inline_edges_[1].target;
    return kNoNode;
  }
  // Free slots carry kEmptySlotLabel, which is never looked up, and the
  // array length is a multiple of four: whole groups are safe to scan.
  const size_t used = num_edges();
  // With 5 edges in 8 slots, the groups at 0 and 4 are scanned, and the three free slots cannot
  // match.
  for (size_t i = 0; i < used; i += 4) {
    if (edges_[i].label == label)
      return edges_[i].target;
    if (edges_[i + 1].label == label)
      return edges_[i + 1].target;
    if (edges_[i + 2].label == label)
      return edges_[i + 2].target;
    if (edges_[i + 3].label == label)
      return edges_[i + 3].target;
  }
  return kNoNode;
}

void SubstringSetMatcher::AhoCorasickNode::Grow() {
  const size_t old_slots = slots();
  // Up to 259 slots can be needed: 256 byte edges, a failure link, an output link and a match id.
  // Doubling stops at the cap, so the step from 256 adds only the few slots still missing.
  const size_t new_capacity = std::min(2 * old_slots, kMaxSlots);
  CHECK_GT(new_capacity, old_slots) << "A node holds at most 260 edges";
  auto* fresh = new AhoCorasickEdge[new_capacity];
  std::copy(edges(), edges() + old_slots, fresh);
  for (size_t i = old_slots; i < new_capacity; ++i)
    fresh[i] = AhoCorasickEdge{kEmptySlotLabel, 0};
  // The old edges may lie in the array freed here, so they are copied first, and edges_ is set
  // only afterwards.
  Reset();
  edges_ = fresh;
  capacity_ = static_cast<uint16_t>(new_capacity);
  free_slots_ = static_cast<uint8_t>(new_capacity - old_slots);
}

void SubstringSetMatcher::AhoCorasickNode::AddEdge(uint32_t label,
                                                   uint32_t target) {
  if (free_slots_ == 0)
    Grow();
  AhoCorasickEdge* slots_begin = capacity_ == 0 ? inline_edges_ : edges_;
  const size_t index = num_edges();
  // Nine bits are kept of a label, since byte values alone take up 0 to 255 and the special labels
  // lie above them.
  slots_begin[index] = AhoCorasickEdge{label & 0x1FF, target};
  // Failure links are followed most often: keep them in slot 0.
  if (label == kFailureLinkLabel)
    std::swap(slots_begin[index], slots_begin[0]);
  --free_slots_;
}

uint32_t SubstringSetMatcher::AhoCorasickNode::failure() const {
  const AhoCorasickEdge& first = edges()[0];
  // A missing link means the root, because CreateFailureAndOutputLinks does not store links to it.
  // Looking at slot 0 alone is enough, as AddEdge swaps the failure link there.
  return first.label == kFailureLinkLabel ? first.target : kRootId;
}

bool SubstringSetMatcher::AhoCorasickNode::HasMatchId() const {
  // An output node may have just an output link and no id of its own, so the flag alone does not
  // decide; it spares other nodes the edge search.
  return is_output_node_ && GetEdge(kMatchIdLabel) != kNoNode;
}

// ---------------------------------------------------------------------------
// SubstringSetMatcher

SubstringSetMatcher::SubstringSetMatcher() = default;
SubstringSetMatcher::~SubstringSetMatcher() = default;

bool SubstringSetMatcher::Build(
    const std::vector<MatcherStringPattern>& patterns) {
  std::vector<const MatcherStringPattern*> pointers;
  pointers.reserve(patterns.size());
  for (const MatcherStringPattern& pattern : patterns)
    pointers.push_back(&pattern);
  return Build(std::move(pointers));
}

bool SubstringSetMatcher::Build(
    std::vector<const MatcherStringPattern*> patterns) {
  DCHECK(tree_.empty()) << "A matcher is built once";
  // Both refusals happen before tree_ is touched. A matcher whose Build returned false therefore
  // still has an empty tree, and Match on it fails its CHECK.
  for (const MatcherStringPattern* pattern : patterns) {
    if (pattern->id() > kMaxId)
      return false;
  }
  std::sort(patterns.begin(), patterns.end(), PatternTextLess);
  const size_t node_count = CountTrieNodes(patterns);
  if (node_count > kMaxId)
    return false;

  // Exactly node_count nodes are appended: they never move during the build.
  tree_.reserve(node_count);
  // The root exists even when there are no patterns, so an empty tree always means "not built".
  tree_.emplace_back();
  for (const MatcherStringPattern* pattern : patterns)
    InsertPatternIntoTrie(*pattern);
  DCHECK_EQ(tree_.size(), node_count);
  CreateFailureAndOutputLinks();
  is_empty_ = patterns.empty();
  return true;
}

bool SubstringSetMatcher::PatternTextLess(const MatcherStringPattern* a,
                                          const MatcherStringPattern* b) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values.
  return a->pattern() < b->pattern();
}

size_t SubstringSetMatcher::CountTrieNodes(
    const std::vector<const MatcherStringPattern*>& sorted_patterns) {
  // Sorting puts texts with a common prefix side by side, so each text adds only what it does not
  // share with its predecessor. For "ab", "abc" and "b" that is 1 for the root, then 2, 1 and 1: 5
  // nodes.
  uint64_t count = 1;
  const std::string* previous = nullptr;
  for (const MatcherStringPattern* pattern : sorted_patterns) {
    const std::string& text = pattern->pattern();
    size_t shared = 0;
    if (previous) {
      const size_t limit = std::min(previous->size(), text.size());
      while (shared < limit && (*previous)[shared] == text[shared])
        ++shared;
    }
    count += text.size() - shared;
    CHECK_LE(count, uint64_t{UINT32_MAX}) << "Trie node count overflows";
    previous = &text;
  }
  return static_cast<size_t>(count);
}

void SubstringSetMatcher::InsertPatternIntoTrie(
    const MatcherStringPattern& pattern) {
  const std::string& text = pattern.pattern();
  uint32_t current = kRootId;
  size_t i = 0;
  // Follow the part of the text that is already in the trie.
  for (; i < text.size(); ++i) {
    // The cast matters where char is signed: byte 0xE9 would otherwise become a huge label instead
    // of 233.
    const uint32_t next = tree_[current].GetEdge(static_cast<uint8_t>(text[i]));
    if (next == kNoNode)
      break;
    current = next;
  }
  for (; i < text.size(); ++i) {
    // The size before the append is the index the new node gets.
    const uint32_t child = static_cast<uint32_t>(tree_.size());
    tree_.emplace_back();
    tree_[current].AddEdge(static_cast<uint8_t>(text[i]), child);
    current = child;
  }
  // The id is stored as the target of a special edge. Pattern texts must differ: with two ids on
  // one node, GetEdge would return just one of them. An empty text puts its id on the root.
  tree_[current].AddEdge(kMatchIdLabel, static_cast<uint32_t>(pattern.id()));
  tree_[current].set_is_output_node();
}

void SubstringSetMatcher::CreateFailureAndOutputLinks() {
  std::queue<uint32_t> queue;

  // The root's children fail to the root; they report the root's (empty)
  // pattern through an output link.
  AhoCorasickNode& root = tree_[kRootId];
  const bool root_has_match = root.HasMatchId();
  for (size_t i = 0; i < root.num_edges(); ++i) {
    const AhoCorasickEdge edge = root.edges()[i];
    // The root's own match id is in the same edge list, and its target is an id, not a node.
    if (edge.label >= kFailureLinkLabel)
      continue;
    if (root_has_match) {
      tree_[edge.target].AddEdge(kOutputLinkLabel, kRootId);
      tree_[edge.target].set_is_output_node();
    }
    queue.push(edge.target);
  }

  // Breadth-first: the links a node's children need are set before.
  while (!queue.empty()) {
    const AhoCorasickNode& node = tree_[queue.front()];
    queue.pop();
    for (size_t i = 0; i < node.num_edges(); ++i) {
      const AhoCorasickEdge edge = node.edges()[i];
      if (edge.label >= kFailureLinkLabel)
        continue;
      const uint32_t label = edge.label;
      AhoCorasickNode& child = tree_[edge.target];

      // Looks for the longest proper suffix that is also in the trie. With "she" and "he", node
      // "sh" fails to "h", which has an edge for 'e', so "she" fails to "he".
      uint32_t fallback = node.failure();
      uint32_t target = tree_[fallback].GetEdge(label);
      while (target == kNoNode && fallback != kRootId) {
        fallback = tree_[fallback].failure();
        target = tree_[fallback].GetEdge(label);
      }
      uint32_t failure = kRootId;
      if (target != kNoNode && target != kRootId) {
        child.AddEdge(kFailureLinkLabel, target);
        failure = target;
      }

      const AhoCorasickNode& failure_node = tree_[failure];
      // The output link skips to the nearest node on the failure chain that has an id. Every node
      // reached through such links therefore has one, and AccumulateMatchesForNode reads
      // match_id() there without a check.
      if (failure_node.HasMatchId()) {
        child.AddEdge(kOutputLinkLabel, failure);
        child.set_is_output_node();
      } else if (const uint32_t output = failure_node.output_link();
                 output != kNoNode) {
        child.AddEdge(kOutputLinkLabel, output);
        child.set_is_output_node();
      }
      queue.push(edge.target);
    }
  }
}

bool SubstringSetMatcher::Match(
    std::string_view text,
    std::set<MatcherStringPattern::ID>* matches) const {
  CHECK(!tree_.empty()) << "Match on a matcher that was never built";
  const size_t old_size = matches->size();
  // An empty pattern sits on the root and matches every text, even an empty one, so it is reported
  // before any byte is read.
  AccumulateMatchesForNode(tree_[kRootId], matches);

  uint32_t current = kRootId;
  for (const char c : text) {
    const uint32_t label = static_cast<uint8_t>(c);
    uint32_t target = tree_[current].GetEdge(label);
    // Falling back shortens the matched suffix, while each byte lengthens it by at most one, so
    // the total number of steps stays linear in the text length. At the root, a byte without an
    // edge is simply skipped.
    while (target == kNoNode && current != kRootId) {
      current = tree_[current].failure();
      target = tree_[current].GetEdge(label);
    }
    if (target != kNoNode) {
      current = target;
      AccumulateMatchesForNode(tree_[current], matches);
    }
  }
  // Tells whether ids were added: matches that were already in the set do not count.
  return matches->size() != old_size;
}

void SubstringSetMatcher::AccumulateMatchesForNode(
    const AhoCorasickNode& node,
    std::set<MatcherStringPattern::ID>* matches) const {
  if (!node.is_output_node())
    return;
  if (node.HasMatchId())
    matches->insert(node.match_id());
  // Reports patterns that end at the same place but are shorter. After "she", the node's own id is
  // inserted above and the id of "he" comes from the link.
  for (uint32_t output = node.output_link(); output != kNoNode;
       output = tree_[output].output_link()) {
    matches->insert(tree_[output].match_id());
  }
}

}  // namespace url_matcher
