#include "base/test/fuzz_corpus_replay.h"
#include "components/web_package/test/fuzz_entry_points.h"
#include "gtest/gtest.h"

namespace web_package {
namespace {

// Every corpus input, each of its truncations, each single-bit flip of its
// first 64 bytes and a fixed number of seeded random mutations, each the
// whole data source: every request on it must be answered exactly once
// without reading outside the input (the sanitizer builds check the memory
// side).
TEST(BundleFuzzCorpusTest, ReplaysEveryInputAndItsVariants) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      WEB_PACKAGE_FUZZ_CORPUS, "bundle", /*mutation_rounds=*/400,
      /*seed=*/52, [](const uint8_t* data, size_t size) {
        test::FuzzBundleParser(data, size);
      });
  EXPECT_GE(counts.inputs, 5u);
  EXPECT_GT(counts.runs, 4000u);
}

}  // namespace
}  // namespace web_package
