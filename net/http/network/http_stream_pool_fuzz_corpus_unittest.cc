#include "base/test/fuzz_corpus_replay.h"
#include "net/http/network/test/http_stream_pool_fuzz_entry_point.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// Every corpus input and its truncations, bit flips and seeded mutations
// drive one network session's stream pool through requests, streams,
// preconnects, scripted connects and mock time: a sanitizer report, a
// failed check of the pool or a broken promise to its callers stops the
// process with what failed. Each run starts a session and settles it for
// minutes of mock time at its end, so only the set-up and the first
// operations are flipped.
TEST(HttpStreamPoolFuzzCorpusTest, ReplaysEveryInput) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      NET_HTTP_STREAM_POOL_FUZZ_CORPUS, "pool", /*mutation_rounds=*/20,
      /*seed=*/29,
      [](const uint8_t* data, size_t size) {
        test::FuzzHttpStreamPool(data, size);
      },
      /*flipped_bytes=*/16);
  EXPECT_GE(counts.inputs, 10u);
}

}  // namespace
}  // namespace net
