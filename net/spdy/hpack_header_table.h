// One side's HPACK header table: the static entries followed by the
// dynamic entries, newest first, with eviction by size.

#ifndef NET_SPDY_HPACK_HEADER_TABLE_H_
#define NET_SPDY_HPACK_HEADER_TABLE_H_

#include <stddef.h>

#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "net/spdy/hpack_static_table.h"

namespace net {

class HpackHeaderTable {
 public:
  using Entry = std::pair<std::string, std::string>;

  explicit HpackHeaderTable(size_t max_size);
  ~HpackHeaderTable();

  // Null when `index` is 0 or beyond both tables.
  const HpackStaticEntry* Lookup(size_t index,
                                 HpackStaticEntry* storage) const;

  // Adds at the front after evicting the oldest entries until the new one
  // fits. An entry larger than the whole table empties it and is dropped.
  void Add(std::string_view name, std::string_view value);

  // Evicts until the contents fit in `max_size`.
  void SetMaxSize(size_t max_size);

  // Index (1-based over static then dynamic) of an entry with this name
  // and value, else of the first with this name (`*full` false), else 0.
  size_t Find(std::string_view name, std::string_view value,
              bool* full) const;

  size_t max_size() const { return max_size_; }
  size_t size() const { return size_; }
  size_t dynamic_count() const { return entries_.size(); }
  const std::deque<Entry>& dynamic_entries() const { return entries_; }

  static size_t EntrySize(std::string_view name, std::string_view value) {
    return name.size() + value.size() + kHpackEntryOverhead;
  }

 private:
  void EvictDownTo(size_t limit);

  std::deque<Entry> entries_;
  size_t size_ = 0;
  size_t max_size_;
};

}  // namespace net

#endif  // NET_SPDY_HPACK_HEADER_TABLE_H_
