/*
 * Joins the static table and a size-bounded dynamic one into a single index space starting at 1,
 * with the newest dynamic entry right after the static ones. Add and SetMaxSize evict the oldest
 * entries to stay within the limit, and Find returns 0 when not even the name matches.
 */
#include "net/spdy/hpack_header_table.h"

#include <unordered_map>
#include <vector>

namespace net {

namespace {

// The static table's indices by name, ascending: a field's lookup looks at
// the entries of its own name only, in table order.
const std::unordered_map<std::string_view, std::vector<size_t>>&
StaticIndicesByName() {
  static const auto* const indices = [] {
    auto* map = new std::unordered_map<std::string_view, std::vector<size_t>>;
    for (size_t i = 1; i <= kHpackStaticTableSize; ++i)
      (*map)[HpackStaticTableEntry(i).name].push_back(i);
    return map;
  }();
  return *indices;
}

}  // namespace

HpackHeaderTable::HpackHeaderTable(size_t max_size) : max_size_(max_size) {}
HpackHeaderTable::~HpackHeaderTable() = default;

const HpackStaticEntry* HpackHeaderTable::Lookup(
    size_t index, HpackStaticEntry* storage) const {
  if (index == 0) return nullptr;
  if (index <= kHpackStaticTableSize) return &HpackStaticTableEntry(index);
  // With HPACK's 61 static entries, index 62 is entries_[0].
  size_t dynamic = index - kHpackStaticTableSize - 1;
  if (dynamic >= entries_.size()) return nullptr;
  *storage = {entries_[dynamic].first, entries_[dynamic].second};
  return storage;
}

void HpackHeaderTable::EvictDownTo(size_t limit) {
  // size_ is the sum of all entry sizes, so it reaches 0 before back() could meet an empty table.
  while (size_ > limit) {
    size_ -= EntrySize(entries_.back().first, entries_.back().second);
    entries_.pop_back();
  }
}

void HpackHeaderTable::Add(std::string_view name, std::string_view value) {
  size_t entry_size = EntrySize(name, value);
  // An entry larger than the whole table empties it, which is no error; returning also keeps the
  // subtraction below from wrapping.
  if (entry_size > max_size_) {
    EvictDownTo(0);
    return;
  }
  // Eviction runs before the copy, so name and value must not point into this table's entries.
  EvictDownTo(max_size_ - entry_size);
  entries_.emplace_front(std::string(name), std::string(value));
  size_ += entry_size;
}

void HpackHeaderTable::SetMaxSize(size_t max_size) {
  max_size_ = max_size;
  EvictDownTo(max_size);
}

size_t HpackHeaderTable::Find(std::string_view name, std::string_view value,
                              bool* full) const {
  size_t name_index = 0;
  const auto& by_name = StaticIndicesByName();
  if (const auto found = by_name.find(name); found != by_name.end()) {
    for (const size_t i : found->second) {
      if (HpackStaticTableEntry(i).value == value) {
        *full = true;
        return i;
      }
      if (name_index == 0) name_index = i;
    }
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first != name) continue;
    size_t index = kHpackStaticTableSize + 1 + i;
    if (entries_[i].second == value) {
      *full = true;
      return index;
    }
    // The first name match is kept, so a static one wins, but an exact dynamic match still beats
    // it.
    if (name_index == 0) name_index = index;
  }
  *full = false;
  return name_index;
}

}  // namespace net
