// RecencyMap: a map that remembers the order of use. Entries sit in a list,
// most recently used first, with an ordered index from key to position;
// with a capacity set, Put evicts the least recently used entries.

#ifndef NET_HTTP_SERVER_PROPERTIES_RECENCY_MAP_H_
#define NET_HTTP_SERVER_PROPERTIES_RECENCY_MAP_H_

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <utility>

#include "base/check.h"

namespace net {

template <typename Key, typename Value, typename Compare = std::less<Key>>
class RecencyMap {
 public:
  using Entry = std::pair<Key, Value>;
  using iterator = typename std::list<Entry>::iterator;
  using const_iterator = typename std::list<Entry>::const_iterator;
  using reverse_iterator = typename std::list<Entry>::reverse_iterator;
  using const_reverse_iterator =
      typename std::list<Entry>::const_reverse_iterator;

  // No capacity: Put never evicts.
  RecencyMap() = default;
  explicit RecencyMap(size_t capacity) : capacity_(capacity) {}
  RecencyMap(const RecencyMap&) = delete;
  RecencyMap& operator=(const RecencyMap&) = delete;
  RecencyMap(RecencyMap&&) = default;
  RecencyMap& operator=(RecencyMap&&) = default;

  // The entry of `key`, moved to the front; end() when absent.
  iterator Get(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return end();
    iterator it = found->second;
    if (it != entries_.begin())
      entries_.splice(entries_.begin(), entries_, it);
    return it;
  }

  // The entry of `key` without touching the order.
  iterator Peek(const Key& key) {
    auto found = index_.find(key);
    return found == index_.end() ? end() : found->second;
  }
  const_iterator Peek(const Key& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? end() : const_iterator(found->second);
  }

  // Replaces an entry of the same key, evicts the least recently used
  // entries while full, and puts the new one first. With a capacity of 0
  // nothing is stored and end() is returned.
  iterator Put(const Key& key, Value value) {
    auto found = index_.find(key);
    if (found != index_.end()) Erase(found->second);
    if (capacity_) {
      if (*capacity_ == 0) return end();
      while (entries_.size() >= *capacity_) Erase(std::prev(entries_.end()));
    }
    entries_.emplace_front(key, std::move(value));
    index_.emplace(key, entries_.begin());
    return entries_.begin();
  }

  // Get, and on a miss Put of a default value.
  iterator GetOrPut(const Key& key) {
    iterator it = Get(key);
    if (it != end()) return it;
    it = Put(key, Value());
    CHECK(it != end()) << "GetOrPut needs a capacity of at least 1";
    return it;
  }

  iterator Erase(iterator it) {
    CHECK(it != end());
    index_.erase(it->first);
    return entries_.erase(it);
  }
  reverse_iterator Erase(reverse_iterator it) {
    return reverse_iterator(Erase(std::next(it).base()));
  }

  void Clear() {
    index_.clear();
    entries_.clear();
  }

  // Exchanges contents and capacities.
  void Swap(RecencyMap& other) {
    entries_.swap(other.entries_);
    index_.swap(other.index_);
    std::swap(capacity_, other.capacity_);
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::optional<size_t> capacity() const { return capacity_; }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  reverse_iterator rbegin() { return entries_.rbegin(); }
  reverse_iterator rend() { return entries_.rend(); }
  const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  const_reverse_iterator rend() const { return entries_.rend(); }

 private:
  std::list<Entry> entries_;
  std::map<Key, iterator, Compare> index_;
  std::optional<size_t> capacity_;
};

}  // namespace net

#endif  // NET_HTTP_SERVER_PROPERTIES_RECENCY_MAP_H_
