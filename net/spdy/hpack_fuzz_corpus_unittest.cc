#include "base/test/fuzz_corpus_replay.h"
#include "net/spdy/test/hpack_fuzz_entry_point.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// Every corpus input and its truncations, bit flips and seeded mutations go
// through our decoder and the peer's: a different verdict, header list or
// dynamic table stops the process with what differed.
TEST(HpackFuzzCorpusTest, ReplaysEveryInputAgainstThePeerDecoder) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      NET_SPDY_FUZZ_CORPUS, "hpack", /*mutation_rounds=*/300, /*seed=*/19,
      [](const uint8_t* data, size_t size) {
        test::FuzzHpackDecoder(data, size);
      });
  EXPECT_GE(counts.inputs, 10u);
  EXPECT_GT(counts.runs, 3000u);
}

}  // namespace
}  // namespace net
