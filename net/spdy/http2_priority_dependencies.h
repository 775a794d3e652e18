// The priority fields of the HEADERS and PRIORITY frames a session sends.
// Open streams form one chain, highest priority first and, within one
// priority, in the order they entered it; each depends exclusively on the
// stream before it, so the server rebuilds the same chain and serves
// streams in that order.

#ifndef NET_SPDY_HTTP2_PRIORITY_DEPENDENCIES_H_
#define NET_SPDY_HTTP2_PRIORITY_DEPENDENCIES_H_

#include <stdint.h>

#include <array>
#include <list>
#include <map>
#include <vector>

namespace net {

// The codec's scale: 0 is the highest priority, 7 the lowest.
using SpdyPriority = uint8_t;
inline constexpr SpdyPriority kV3HighestPriority = 0;
inline constexpr SpdyPriority kV3LowestPriority = 7;

// 256, 220, 183, 147, 110, 74, 37, 1 for priorities 0 to 7.
int Spdy3PriorityToHttp2Weight(SpdyPriority priority);

class Http2PriorityDependencies {
 public:
  struct DependencyUpdate {
    uint32_t id;
    uint32_t parent_stream_id;
    int weight;
    bool exclusive;
    bool operator==(const DependencyUpdate&) const = default;
  };

  Http2PriorityDependencies();
  ~Http2PriorityDependencies();

  Http2PriorityDependencies(const Http2PriorityDependencies&) = delete;
  Http2PriorityDependencies& operator=(const Http2PriorityDependencies&) =
      delete;

  // A known id changes nothing and leaves the outputs as they were.
  void OnStreamCreation(uint32_t id, SpdyPriority priority,
                        uint32_t* parent_stream_id, int* weight,
                        bool* exclusive);
  // The PRIORITY frames to send, in order.
  std::vector<DependencyUpdate> OnStreamUpdate(uint32_t id,
                                               SpdyPriority new_priority);
  void OnStreamDestruction(uint32_t id);

 private:
  struct Entry {
    uint32_t id;
    SpdyPriority priority;
  };
  using EntryList = std::list<Entry>;
  using EntryIterator = EntryList::iterator;

  // The stream before or after `id` in the chain; false at its ends.
  [[nodiscard]] bool ParentOfStream(uint32_t id, EntryIterator* parent);
  [[nodiscard]] bool ChildOfStream(uint32_t id, EntryIterator* child);
  // The last stream of the first non-empty list from `priority` up.
  bool LastAtOrAbove(SpdyPriority priority, EntryIterator* entry);

  std::array<EntryList, kV3LowestPriority + 1> id_priority_lists_;
  std::map<uint32_t, EntryIterator> entry_by_stream_id_;
};

}  // namespace net

#endif  // NET_SPDY_HTTP2_PRIORITY_DEPENDENCIES_H_
