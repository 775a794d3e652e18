/*
 * Keeps two sets of hash tables with the same logic, one keyed by 32-bit ids and one by full
 * ResId, and picks between them by the value of the res id. InsertInto and RemoveFrom do the table
 * work for both, so the methods mostly choose a table and narrow the id. An id's hash_of record
 * and its by_hash entry come and go together, and hints exist only for indexed ids. Lookups by
 * hash must ask both sets, since one hash can have entries in each.
 */
#include "net/disk_cache/sql/sql_in_memory_index.h"

#include <algorithm>

namespace disk_cache {
namespace {

template <typename T, typename Id>
bool InsertInto(T& tables, int32_t hash, Id id) {
  // The id is claimed in hash_of first: a duplicate stops here, before by_hash could gain a second
  // entry for it.
  if (!tables.hash_of.emplace(id, hash).second) return false;
  tables.by_hash.emplace(hash, id);
  return true;
}

template <typename T, typename Id>
bool RemoveFrom(T& tables, Id id, const int32_t* hash_or_null) {
  // A null hash removes the id whatever its hash; otherwise a mismatch leaves the tables
  // untouched.
  auto it = tables.hash_of.find(id);
  if (it == tables.hash_of.end()) return false;
  if (hash_or_null && it->second != *hash_or_null) return false;
  auto [first, last] = tables.by_hash.equal_range(it->second);
  for (auto entry = first; entry != last; ++entry) {
    if (entry->second == id) {
      tables.by_hash.erase(entry);
      // Erasing invalidates the loop's iterator, so the loop must end here; an id has just one
      // entry.
      break;
    }
  }
  tables.hash_of.erase(it);
  tables.hints.erase(id);
  return true;
}

}  // namespace

InMemoryIndex::InMemoryIndex() = default;
InMemoryIndex::InMemoryIndex(InMemoryIndex&&) noexcept = default;
InMemoryIndex& InMemoryIndex::operator=(InMemoryIndex&&) noexcept = default;
InMemoryIndex::~InMemoryIndex() = default;

bool InMemoryIndex::Insert(int32_t hash, ResId res_id) {
  if (Fits32(res_id))
    return InsertInto(narrow_, hash, static_cast<uint32_t>(res_id));
  if (!wide_) wide_ = std::make_unique<Tables<ResId>>();
  return InsertInto(*wide_, hash, res_id);
}

bool InMemoryIndex::Remove(int32_t hash, ResId res_id) {
  if (Fits32(res_id))
    return RemoveFrom(narrow_, static_cast<uint32_t>(res_id), &hash);
  return wide_ && RemoveFrom(*wide_, res_id, &hash);
}

bool InMemoryIndex::Remove(ResId res_id) {
  if (Fits32(res_id))
    return RemoveFrom(narrow_, static_cast<uint32_t>(res_id), nullptr);
  return wide_ && RemoveFrom(*wide_, res_id, nullptr);
}

bool InMemoryIndex::Contains(int32_t hash) const {
  return narrow_.by_hash.count(hash) > 0 ||
         (wide_ && wide_->by_hash.count(hash) > 0);
}

std::optional<ResId> InMemoryIndex::GetResId(int32_t hash) const {
  size_t count = narrow_.by_hash.count(hash);
  size_t wide_count = wide_ ? wide_->by_hash.count(hash) : 0;
  // Two matches are ambiguous even when split one narrow, one wide.
  if (count + wide_count != 1) return std::nullopt;
  if (count == 1) return narrow_.by_hash.find(hash)->second;
  return wide_->by_hash.find(hash)->second;
}

void InMemoryIndex::SetHints(ResId res_id, uint8_t hints) {
  if (Fits32(res_id)) {
    uint32_t id = static_cast<uint32_t>(res_id);
    // Without this check operator[] would create hints for an id that is not indexed.
    if (narrow_.hash_of.count(id)) narrow_.hints[id] = hints;
  } else if (wide_ && wide_->hash_of.count(res_id)) {
    wide_->hints[res_id] = hints;
  }
}

std::optional<uint8_t> InMemoryIndex::GetHints(ResId res_id) const {
  if (Fits32(res_id)) {
    auto it = narrow_.hints.find(static_cast<uint32_t>(res_id));
    if (it != narrow_.hints.end()) return it->second;
    return std::nullopt;
  }
  if (!wide_) return std::nullopt;
  auto it = wide_->hints.find(res_id);
  if (it == wide_->hints.end()) return std::nullopt;
  return it->second;
}

std::vector<ResId> InMemoryIndex::ResIdsWithHints(uint8_t mask) const {
  std::vector<ResId> ids;
  for (const auto& [id, hints] : narrow_.hints) {
    // A mask of 0 matches each id that has hints set.
    if ((hints & mask) == mask) ids.push_back(id);
  }
  if (wide_) {
    for (const auto& [id, hints] : wide_->hints) {
      if ((hints & mask) == mask) ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void InMemoryIndex::Clear() {
  narrow_ = {};
  wide_.reset();
}

size_t InMemoryIndex::size() const {
  return narrow_.hash_of.size() + (wide_ ? wide_->hash_of.size() : 0);
}

}  // namespace disk_cache
