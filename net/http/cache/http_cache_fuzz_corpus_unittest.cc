#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "base/test/fuzz_corpus_replay.h"
#include "gtest/gtest.h"
#include "net/http/cache/test/http_cache_fuzz_entry_points.h"

namespace net {
namespace {

// Every corpus input (lines "cache <hex>"), its truncations, bit flips and
// seeded mutations: no caller may read a byte the network did not send
// for its URL at that offset, and nothing may crash (the sanitizer builds
// check the memory side).
TEST(HttpCacheFuzzCorpusTest, ReplaysEveryInputAndItsVariants) {
  // Refused ranges and validators are logged by the thousand.
  base::SetMinimumSeverity(base::LOGGING_FATAL);
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      HTTP_CACHE_FUZZ_CORPUS, "cache", /*mutation_rounds=*/20, /*seed=*/21,
      [](const uint8_t* data, size_t size) { test::FuzzHttpCache(data, size); });
  base::SetMinimumSeverity(base::LOGGING_INFO);
  EXPECT_GT(counts.inputs, 0u) << "no \"cache\" lines in " << HTTP_CACHE_FUZZ_CORPUS;
}

}  // namespace
}  // namespace net
