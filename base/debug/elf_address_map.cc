/*
 * Flattens address ranges that may overlap into sorted, disjoint spans, so that a lookup is one
 * binary search. Add only collects ranges; Build sweeps them into spans and frees the collection;
 * Find looks at the spans alone, so a range stays invisible to it until Build has run.
 */
#include "base/debug/elf_address_map.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace base {

ElfAddressMap::ElfAddressMap() = default;
ElfAddressMap::ElfAddressMap(ElfAddressMap&&) = default;
ElfAddressMap& ElfAddressMap::operator=(ElfAddressMap&&) = default;
ElfAddressMap::~ElfAddressMap() = default;

void ElfAddressMap::Add(uint64_t begin, uint64_t end, uint64_t value) {
  // Reversed ranges are dropped too, so a stored range has two distinct boundaries.
  if (begin < end) ranges_.push_back({begin, end, value});
}

// A sweep over the range boundaries: between two neighbouring boundaries
// the first-added range of those open there wins.
void ElfAddressMap::Build() {
  std::vector<size_t> by_begin(ranges_.size());
  for (size_t i = 0; i < by_begin.size(); ++i) by_begin[i] = i;
  std::stable_sort(by_begin.begin(), by_begin.end(), [&](size_t a, size_t b) {
    return ranges_[a].begin < ranges_[b].begin;
  });
  std::vector<uint64_t> boundaries;
  boundaries.reserve(2 * ranges_.size());
  for (const Range& range : ranges_) {
    boundaries.push_back(range.begin);
    boundaries.push_back(range.end);
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()),
                   boundaries.end());

  // The open ranges by the order they were added; closed ones leave lazily.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> open;
  size_t next = 0;
  // The size is no valid index and stands for "no winner".
  size_t last_winner = ranges_.size();
  for (size_t b = 0; b + 1 < boundaries.size(); ++b) {
    const uint64_t begin = boundaries[b];
    while (next < by_begin.size() && ranges_[by_begin[next]].begin <= begin)
      open.push(by_begin[next++]);
    while (!open.empty() && ranges_[open.top()].end <= begin) open.pop();
    if (open.empty()) {
      last_winner = ranges_.size();
      continue;
    }
    const size_t winner = open.top();
    // Joins pieces that a losing range cut apart: [0x600, 0x680) with a later [0x640, 0x650)
    // inside gives three pieces, all won by the first, and one span.
    if (winner == last_winner && spans_.back().end == begin) {
      spans_.back().end = boundaries[b + 1];
    } else {
      spans_.push_back({begin, boundaries[b + 1], ranges_[winner].value});
    }
    last_winner = winner;
  }
  ranges_.clear();
  ranges_.shrink_to_fit();
  spans_.shrink_to_fit();
}

bool ElfAddressMap::Find(uint64_t address, uint64_t* value) const {
  // Finds the first span that begins after the address. As spans are disjoint, the one before it
  // is the sole candidate, and its end decides whether the address falls into a gap.
  auto it = std::upper_bound(
      spans_.begin(), spans_.end(), address,
      [](uint64_t a, const Span& span) { return a < span.begin; });
  if (it == spans_.begin()) return false;
  --it;
  if (address >= it->end) return false;
  *value = it->value;
  return true;
}

}  // namespace base
