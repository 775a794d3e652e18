#include "base/test/fuzz_corpus_replay.h"
#include "gtest/gtest.h"
#include "net/websockets/test/websocket_frame_fuzz_entry_point.h"

namespace net {
namespace {

// Every corpus input and its truncations, bit flips and seeded mutations:
// the decoder in blocks against the rules, encoded frames read back, the
// masking routine against the byte loop and close payloads by the rules.
TEST(WebSocketFrameFuzzCorpusTest, ReplaysEveryInput) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      NET_WEBSOCKETS_FUZZ_CORPUS, "websocket", /*mutation_rounds=*/200,
      /*seed=*/37, [](const uint8_t* data, size_t size) {
        test::FuzzWebSocketFrameDecoder(data, size);
      });
  EXPECT_GE(counts.inputs, 12u);
  EXPECT_GT(counts.runs, 3000u);
}

}  // namespace
}  // namespace net
