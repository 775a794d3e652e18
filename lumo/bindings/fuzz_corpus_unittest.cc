#include <map>
#include <string>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/fuzz_entry_points.h"
#include "nexo/fuzz_corpus_replay_for_testing.h"

namespace lumo {
namespace {

// Every corpus input, each of its truncations and each single-bit flip of
// its first 64 bytes: the validators must refuse or accept all of them
// without reading outside the input (the sanitizer builds check that).
TEST(FuzzCorpusTest, ReplaysEveryInputAndItsVariants) {
  test::UseCoreThunks();
  // Reports are expected by the thousand; keep them out of the test log.
  base::SetMinimumSeverity(base::LOGGING_FATAL);
  const std::map<std::string, nexo::test::FuzzEntryPoint> entries = {
      {"header", &test::FuzzMessageHeader},
      {"pipe_control", &test::FuzzPipeControl},
      {"big_buffer", &test::FuzzBigBuffer},
      {"value", &test::FuzzValue},
      {"native_struct", &test::FuzzNativeStruct},
  };
  const nexo::test::FuzzReplayCounts counts = nexo::test::ReplayFuzzCorpus(
      LUMO_BINDINGS_FUZZ_CORPUS, entries, /*flipped_bytes=*/64);
  base::SetMinimumSeverity(base::LOGGING_INFO);
  EXPECT_GT(counts.runs, 6000u);
  // Every entry point has inputs.
  for (const auto& [name, unused] : entries) {
    EXPECT_GT(counts.inputs.count(name) ? counts.inputs.at(name) : 0, 0)
        << name;
  }
}

}  // namespace
}  // namespace lumo
