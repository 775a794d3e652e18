#include <map>
#include <string>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "nexo/fuzz_corpus_replay_for_testing.h"
#include "nexo/fuzz_entry_points_for_testing.h"

namespace nexo {
namespace {

// Every corpus input, each of its truncations and each single-bit flip of
// its first 96 bytes: nothing may crash, leak or read outside the input
// (the sanitizer builds check that).
TEST(NexoFuzzCorpusTest, ReplaysEveryInputAndItsVariants) {
  // Refusals are logged by the hundred; keep them out of the test log.
  base::SetMinimumSeverity(base::LOGGING_FATAL);
  const std::map<std::string, test::FuzzEntryPoint> entries = {
      {"raw_message", &test::FuzzAcceptRawMessage},
      {"parcel_queue", &test::FuzzParcelQueue},
      {"parcels", &test::FuzzParcelDeliveries},
      {"routes", &test::FuzzPortalRoutes},
  };
  const test::FuzzReplayCounts counts =
      test::ReplayFuzzCorpus(NEXO_FUZZ_CORPUS, entries, /*flipped_bytes=*/96);
  base::SetMinimumSeverity(base::LOGGING_INFO);
  EXPECT_GT(counts.runs, 3000u);
  for (const auto& [name, unused] : entries) {
    EXPECT_GT(counts.inputs.count(name) ? counts.inputs.at(name) : 0, 0)
        << name;
  }
}

}  // namespace
}  // namespace nexo
