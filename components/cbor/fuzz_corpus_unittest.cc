#include "base/test/fuzz_corpus_replay.h"
#include "components/cbor/test/fuzz_entry_points.h"
#include "gtest/gtest.h"

namespace cbor {
namespace {

// Every corpus input, each of its truncations, each single-bit flip of its
// first 64 bytes and a fixed number of seeded random mutations: the reader
// must refuse or accept all of them, stay inside the input and write back
// what it accepted (the sanitizer builds check the memory side).
TEST(CborFuzzCorpusTest, ReplaysEveryInputAndItsVariants) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      CBOR_FUZZ_CORPUS, "cbor", /*mutation_rounds=*/500, /*seed=*/52,
      [](const uint8_t* data, size_t size) {
        test::FuzzCborReader(data, size);
      });
  EXPECT_GT(counts.inputs, 15u);
  EXPECT_GT(counts.runs, 10000u);
}

}  // namespace
}  // namespace cbor
