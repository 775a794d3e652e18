#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/test/fuzz_corpus_replay.h"
#include "gtest/gtest.h"
#include "net/disk_cache/test/store_fuzz_entry_points.h"

namespace disk_cache {
namespace {

// Every corpus input (lines "stores <hex>") and one seeded mutation of it:
// every store answer must fit the model and no store may crash (the sanitizer
// builds check the memory side). The disk stores make their directories and
// databases afresh for every run, so the variants are few; the fuzzer explores
// the rest.
TEST(StoreFuzzCorpusTest, ReplaysEveryInputAndItsVariants) {
  // Refusals and damaged-store reports are logged by the hundred.
  base::SetMinimumSeverity(base::LOGGING_FATAL);
  test::StoreFuzzEnvironment environment;
  std::ifstream in(STORE_FUZZ_CORPUS);
  ASSERT_TRUE(in.good()) << STORE_FUZZ_CORPUS;
  std::mt19937 random(22);
  int inputs = 0;
  int runs = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    ASSERT_EQ("stores", line.substr(0, space));
    const std::vector<uint8_t> input = base::test::FuzzInputFromHex(line.substr(space + 1));
    ++inputs;
    test::FuzzCacheStores(input.data(), input.size());
    std::vector<uint8_t> mutated = input;
    for (int edit = 0; edit < 3 && mutated.size() > 2; ++edit) {
      mutated[2 + random() % (mutated.size() - 2)] =
          static_cast<uint8_t>(random());
    }
    test::FuzzCacheStores(mutated.data(), mutated.size());
    runs += 2;
  }
  base::SetMinimumSeverity(base::LOGGING_INFO);
  EXPECT_GT(inputs, 10);
  EXPECT_GT(runs, 80);
}

}  // namespace
}  // namespace disk_cache
