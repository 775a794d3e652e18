/*
 * Checks the weights, parents and PRIORITY updates that the dependency chain produces. The chain
 * is private, so its order is read indirectly: creating a further stream returns the parent it was
 * placed behind, and parent 0 means the head of the chain.
 */
#include "net/spdy/http2_priority_dependencies.h"

#include <vector>

#include "gtest/gtest.h"

namespace net {
namespace {

using Update = Http2PriorityDependencies::DependencyUpdate;

struct Created {
  uint32_t parent;
  int weight;
  bool exclusive;
  bool operator==(const Created&) const = default;
};

// The zeroed start values make untouched outputs visible: {0, 0, false} comes back when the id was
// already known.
Created Create(Http2PriorityDependencies& deps, uint32_t id,
               SpdyPriority priority) {
  Created out{0, 0, false};
  deps.OnStreamCreation(id, priority, &out.parent, &out.weight,
                        &out.exclusive);
  return out;
}

TEST(Http2PriorityDependenciesTest, WeightsOfTheEightPriorities) {
  const int expected[] = {256, 220, 183, 147, 110, 74, 37, 1};
  for (SpdyPriority p = 0; p <= kV3LowestPriority; ++p) {
    EXPECT_EQ(expected[p], Spdy3PriorityToHttp2Weight(p)) << int{p};
  }
}

TEST(Http2PriorityDependenciesTest, CreationChainsByPriorityThenOrder) {
  Http2PriorityDependencies deps;
  EXPECT_EQ((Created{0, 220, true}), Create(deps, 1, 1));
  EXPECT_EQ((Created{1, 220, true}), Create(deps, 3, 1));
  // Priority 0 outranks both earlier streams, so stream 5 takes the head. Stream 7 then finds no
  // other stream at priority 2 and follows stream 3, the last at priority 1.
  EXPECT_EQ((Created{0, 256, true}), Create(deps, 5, 0));
  EXPECT_EQ((Created{3, 183, true}), Create(deps, 7, 2));
  // A second creation of a known id changes nothing.
  EXPECT_EQ((Created{0, 0, false}), Create(deps, 3, 0));
  EXPECT_EQ((Created{7, 183, true}), Create(deps, 9, 2));
}

// Frames follow changes of parent: stream 3 moved from priority 1 to 5 still depends on stream 1,
// so nothing is sent. When stream 1 drops below stream 3, the frame for 3 goes first and 1 is then
// hung beneath it.
TEST(Http2PriorityDependenciesTest, UpdateTable) {
  struct Case {
    const char* name;
    uint32_t id;
    SpdyPriority priority;
    std::vector<Update> updates;
  };
  // Streams 1 and 3 at priority 1 in each case.
  const Case cases[] = {
      {"raise the last", 3, 0, {{3, 0, 256, true}}},
      {"lower the first past its follower",
       1,
       3,
       {{3, 0, 220, true}, {1, 3, 147, true}}},
      {"same priority", 1, 1, {}},
      {"last to an empty lower priority", 3, 5, {}},
      {"unknown id", 11, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Http2PriorityDependencies deps;
    Create(deps, 1, 1);
    Create(deps, 3, 1);
    EXPECT_EQ(c.updates, deps.OnStreamUpdate(c.id, c.priority));
  }
}

TEST(Http2PriorityDependenciesTest, UpdateMovesTheStreamInTheChain) {
  Http2PriorityDependencies deps;
  Create(deps, 1, 1);
  Create(deps, 3, 1);
  deps.OnStreamUpdate(1, 3);
  // Stream 1 now ends the chain: a new stream at priority 3 follows it,
  // one at priority 1 follows stream 3.
  EXPECT_EQ((Created{1, 147, true}), Create(deps, 5, 3));
  EXPECT_EQ((Created{3, 220, true}), Create(deps, 7, 1));
}

TEST(Http2PriorityDependenciesTest, DestroyedStreamLeavesTheChain) {
  Http2PriorityDependencies deps;
  Create(deps, 1, 1);
  Create(deps, 3, 1);
  deps.OnStreamDestruction(3);
  deps.OnStreamDestruction(99);  // Unknown: ignored.
  EXPECT_EQ((Created{1, 220, true}), Create(deps, 5, 1));
  // A live stream raised to priority 0 would yield a frame, as in the table above; the destroyed
  // id yields none.
  EXPECT_TRUE(deps.OnStreamUpdate(3, 0).empty());
}

}  // namespace
}  // namespace net
