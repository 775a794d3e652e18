#include "base/json/test/json_fuzz_entry_point.h"
#include "base/test/fuzz_corpus_replay.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Every corpus input and its truncations, bit flips and seeded mutations:
// the reader and RapidJSON must agree where they share options, and what
// the reader accepts must be valid UTF-8 that the writer writes back.
TEST(JsonFuzzCorpusTest, ReplaysEveryInputAgainstThePeerReader) {
  const test::FuzzReplayCounts counts = test::ReplayFuzzCorpus(
      BASE_JSON_FUZZ_CORPUS, "json", /*mutation_rounds=*/200, /*seed=*/23,
      [](const uint8_t* data, size_t size) { test::FuzzJsonReader(data, size); });
  EXPECT_GE(counts.inputs, 15u);
  EXPECT_GT(counts.runs, 5000u);
}

}  // namespace
}  // namespace base
