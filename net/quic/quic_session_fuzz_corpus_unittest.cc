#include "base/test/fuzz_corpus_replay.h"
#include "gtest/gtest.h"
#include "net/quic/test/quic_session_fuzz_entry_point.h"

namespace net {
namespace {

// Every corpus input (a request answered, 0-RTT, GOAWAY mid-stream, a
// peer close inside a write, migrations, and what the fuzzer once found),
// with its truncations, bit flips and seeded mutations, runs one session
// over the scripted library: a fatal check or, under the sanitizers, a
// memory fault stops the test.
TEST(QuicSessionFuzzCorpusTest, ReplaysEveryInputAndItsVariants) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      NET_QUIC_FUZZ_CORPUS, "quic", /*mutation_rounds=*/100, /*seed=*/23,
      [](const uint8_t* data, size_t size) { test::FuzzQuicSession(data, size); });
  EXPECT_GE(counts.inputs, 10u);
}

}  // namespace
}  // namespace net
