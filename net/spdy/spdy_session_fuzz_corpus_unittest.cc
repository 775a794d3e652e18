#include "base/test/fuzz_corpus_replay.h"
#include "net/spdy/test/spdy_session_fuzz_entry_point.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// Every corpus input and its truncations, bit flips and seeded mutations
// drive one session through the server's frames and its users' calls: a
// sanitizer report, a failed check or a broken promise on the wire stops
// the process with what failed. Each run starts a session, so the bits of
// the set-up and the first operations are the ones flipped, which keeps the
// replay to seconds under AddressSanitizer.
TEST(SpdySessionFuzzCorpusTest, ReplaysEveryInput) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      NET_SPDY_SESSION_FUZZ_CORPUS, "session", /*mutation_rounds=*/20,
      /*seed=*/23,
      [](const uint8_t* data, size_t size) {
        test::FuzzSpdySession(data, size);
      },
      /*flipped_bytes=*/16);
  EXPECT_GE(counts.inputs, 10u);
}

}  // namespace
}  // namespace net
