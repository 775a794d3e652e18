/*
 * Checks which entries are chosen across shards and which callbacks run directly rather than
 * through a posted task. The fixture's Run reports the shards in index order on one mock runner,
 * notes how many callbacks have run by then, drains the runner and returns the chosen ids by
 * shard.
 */
#include "net/disk_cache/sql/eviction_candidate_aggregator.h"

#include <map>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"

namespace disk_cache {
namespace {

EvictionCandidate Candidate(ShardId shard, ResId id, int64_t size,
                            int64_t score) {
  return {id, shard, size, score};
}

class AggregatorTest : public testing::Test {
 protected:
  // Runs one pass over `shards` candidate lists; the victims by shard, and
  // how many callbacks ran before the posted ones.
  std::map<ShardId, std::vector<ResId>> Run(
      int64_t size, std::vector<std::vector<EvictionCandidate>> shards,
      int* inline_runs = nullptr) {
    // The shards share one runner, so the sequence check in AddCandidates holds for each of them
    // while posted callbacks still wait for RunUntilIdle.
    std::vector<base::TaskRunnerRef<base::SequencedTaskRunner>> runners(
        shards.size(), env_.runner());
    base::TaskRunnerRef<EvictionCandidateAggregator> aggregator(
        new EvictionCandidateAggregator(size, std::move(runners)));
    std::map<ShardId, std::vector<ResId>> victims;
    for (size_t shard = 0; shard < shards.size(); ++shard) {
      aggregator->AddCandidates(
          static_cast<ShardId>(shard), std::move(shards[shard]),
          base::BindSingleUse(
              [](std::map<ShardId, std::vector<ResId>>* out, ShardId shard,
                 std::deque<EvictionTarget> targets, base::MonotonicTime) {
                // Indexing creates the map entry even when no targets came, so a shard with no
                // victims shows up as an empty list rather than as a missing key.
                auto& ids = (*out)[shard];
                for (const EvictionTarget& target : targets)
                  ids.push_back(target.res_id);
              },
              &victims, static_cast<ShardId>(shard)));
    }
    // Must be read before the runner is drained: until then the map holds one key per callback
    // that ran directly.
    if (inline_runs) *inline_runs = static_cast<int>(victims.size());
    env_.RunUntilIdle();
    return victims;
  }

  base::MockTimeEnvironment env_;
};

TEST_F(AggregatorTest, PicksTheGloballyBestUntilTheSizeIsReached) {
  struct Case {
    int64_t size;
    std::map<ShardId, std::vector<ResId>> expected;
  } cases[] = {
      {0, {{0, {}}, {1, {}}, {2, {}}}},
      {-5, {{0, {}}, {1, {}}, {2, {}}}},
      // The one that reaches the target is included: 100 + 50 >= 120.
      {120, {{0, {1}}, {1, {}}, {2, {20}}}},
      // Everything when the target is larger than all of it.
      {10000, {{0, {1, 2}}, {1, {}}, {2, {20, 21}}}},
  };
  // By score the order is ids 1, 20, 2, 21 with sizes 100, 50, 10, 30, 190 in total. A target of 0
  // or -5 is met before the first pick.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto victims = Run(c.size, {{Candidate(0, 1, 100, 90), Candidate(0, 2, 10, 5)},
                                {},
                                {Candidate(2, 20, 50, 80), Candidate(2, 21, 30, 1)}});
    EXPECT_EQ(victims, c.expected);
  }
}

TEST_F(AggregatorTest, OneShardRunsInline) {
  int inline_runs = 0;
  auto victims = Run(10, {{Candidate(0, 3, 10, 1)}}, &inline_runs);
  EXPECT_EQ(inline_runs, 1);
  EXPECT_EQ(victims, (std::map<ShardId, std::vector<ResId>>{{0, {3}}}));
}

TEST_F(AggregatorTest, OthersArePostedAndTheLastReporterRunsInline) {
  int inline_runs = 0;
  auto victims = Run(1000, {{Candidate(0, 1, 10, 3)}, {Candidate(1, 2, 10, 9)}},
                     &inline_runs);
  EXPECT_EQ(inline_runs, 1);  // Shard 1 reported last.
  EXPECT_EQ(victims,
            (std::map<ShardId, std::vector<ResId>>{{0, {1}}, {1, {2}}}));
}

}  // namespace
}  // namespace disk_cache
