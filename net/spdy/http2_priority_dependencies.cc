/*
 * Turns stream priorities into HTTP/2 dependencies by keeping all streams in one chain. There is a
 * list for each priority, and read from the highest priority to the lowest the lists form that
 * chain, in which the parent of a stream is the one just before it, or 0 for the first. A map from
 * stream id to list position finds a stream without a search, so list and map must change
 * together. Creation and update work out parents from the lists as they stand and only then edit
 * them.
 */
#include "net/spdy/http2_priority_dependencies.h"

#include "base/check.h"

namespace net {

// A lower number is a higher priority. Priority 3 gives 4 * 36.557 = 146.2, cut to 146, plus 1 =
// 147. The .9 leaves room for rounding, so priority 0 is cut to 255 and not to 254.
int Spdy3PriorityToHttp2Weight(SpdyPriority priority) {
  CHECK(priority <= kV3LowestPriority);
  // 255.9 / 7 in single precision, so that 0 maps to 256 and 7 to 1.
  constexpr float kSteps = 255.9f / 7.f;
  return static_cast<int>(static_cast<float>(kV3LowestPriority - priority) *
                          kSteps) +
         1;
}

Http2PriorityDependencies::Http2PriorityDependencies() = default;
Http2PriorityDependencies::~Http2PriorityDependencies() = default;

// Finds the stream after which a new one of `priority` would go: the last entry of the nearest
// list that is not empty, going towards the highest priority. On false `*entry` is left untouched.
bool Http2PriorityDependencies::LastAtOrAbove(SpdyPriority priority,
                                              EntryIterator* entry) {
  for (int i = priority; i >= kV3HighestPriority; --i) {
    if (!id_priority_lists_[i].empty()) {
      *entry = std::prev(id_priority_lists_[i].end());
      return true;
    }
  }
  return false;
}

bool Http2PriorityDependencies::ParentOfStream(uint32_t id,
                                               EntryIterator* parent) {
  auto found = entry_by_stream_id_.find(id);
  CHECK(found != entry_by_stream_id_.end());
  EntryIterator entry = found->second;
  SpdyPriority priority = entry->priority;
  if (entry != id_priority_lists_[priority].begin()) {
    *parent = std::prev(entry);
    return true;
  }
  // Nothing lies above the highest priority, and `priority - 1` would leave the valid range.
  if (priority == kV3HighestPriority) return false;
  return LastAtOrAbove(priority - 1, parent);
}

// The mirror of ParentOfStream: the next entry in the same list, else the first of the nearest
// lower priority. The id must be known, or the CHECK fails.
bool Http2PriorityDependencies::ChildOfStream(uint32_t id,
                                              EntryIterator* child) {
  auto found = entry_by_stream_id_.find(id);
  CHECK(found != entry_by_stream_id_.end());
  EntryIterator entry = found->second;
  SpdyPriority priority = entry->priority;
  if (std::next(entry) != id_priority_lists_[priority].end()) {
    *child = std::next(entry);
    return true;
  }
  for (int i = priority + 1; i <= kV3LowestPriority; ++i) {
    if (!id_priority_lists_[i].empty()) {
      *child = id_priority_lists_[i].begin();
      return true;
    }
  }
  return false;
}

void Http2PriorityDependencies::OnStreamCreation(uint32_t id,
                                                 SpdyPriority priority,
                                                 uint32_t* parent_stream_id,
                                                 int* weight,
                                                 bool* exclusive) {
  CHECK(priority <= kV3LowestPriority);
  // For an id already present the output arguments are not written.
  if (entry_by_stream_id_.contains(id)) return;
  *parent_stream_id = 0;
  *exclusive = true;
  *weight = Spdy3PriorityToHttp2Weight(priority);
  EntryIterator parent;
  // Looked up before the insertion, or the stream would find itself. Creating 1 and 3 at priority
  // 3 and then 5 at priority 0 gives the parents 0, 1 and 0. Being exclusive, 5 takes over 1 as
  // its child, and the chain becomes 5, 1, 3.
  if (LastAtOrAbove(priority, &parent)) *parent_stream_id = parent->id;
  EntryList& list = id_priority_lists_[priority];
  entry_by_stream_id_[id] = list.insert(list.end(), Entry{id, priority});
}

std::vector<Http2PriorityDependencies::DependencyUpdate>
Http2PriorityDependencies::OnStreamUpdate(uint32_t id,
                                          SpdyPriority new_priority) {
  CHECK(new_priority <= kV3LowestPriority);
  std::vector<DependencyUpdate> updates;
  updates.reserve(2);
  auto found = entry_by_stream_id_.find(id);
  if (found == entry_by_stream_id_.end()) return updates;
  EntryIterator entry = found->second;
  SpdyPriority old_priority = entry->priority;
  if (old_priority == new_priority) return updates;

  EntryIterator old_parent;
  bool has_old_parent = ParentOfStream(id, &old_parent);
  EntryIterator new_parent;
  bool has_new_parent = LastAtOrAbove(new_priority, &new_parent);
  // Moving to a lower priority can find the stream itself as the last entry, when no other lies
  // between. Its parent then stays the old one.
  if (has_new_parent && new_parent->id == id) {
    has_new_parent = has_old_parent;
    new_parent = old_parent;
  }
  bool same_parent =
      has_old_parent == has_new_parent &&
      (!has_old_parent || old_parent->id == new_parent->id);
  // The child is first handed to the old parent, closing the gap, and then the stream moves. With
  // the chain 1, 3, 5 at priorities 0, 1, 2, moving 3 to priority 2 puts 5 under 1 and then 3
  // under 5.
  if (!same_parent) {
    EntryIterator child;
    if (ChildOfStream(id, &child)) {
      updates.push_back({child->id, has_old_parent ? old_parent->id : 0,
                         Spdy3PriorityToHttp2Weight(child->priority), true});
    }
    updates.push_back({id, has_new_parent ? new_parent->id : 0,
                       Spdy3PriorityToHttp2Weight(new_priority), true});
  }
  // Erased only now, since the lookups above need the old position; `entry` is invalid from here
  // on.
  id_priority_lists_[old_priority].erase(entry);
  EntryList& list = id_priority_lists_[new_priority];
  found->second = list.insert(list.end(), Entry{id, new_priority});
  return updates;
}

void Http2PriorityDependencies::OnStreamDestruction(uint32_t id) {
  auto found = entry_by_stream_id_.find(id);
  if (found == entry_by_stream_id_.end()) return;
  // The list entry goes first, because its position is stored in the map entry erased next.
  id_priority_lists_[found->second->priority].erase(found->second);
  entry_by_stream_id_.erase(found);
}

}  // namespace net
