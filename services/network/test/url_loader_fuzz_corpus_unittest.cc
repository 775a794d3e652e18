// The URL loader fuzzer's committed corpus, replayed under g++: every
// input, its first half and seeded mutations of it. Each input
// that once found a fault is here, so the fault stays found.

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/test/fuzz_corpus_replay.h"
#include "gtest/gtest.h"
#include "services/network/test/url_loader_fuzz_entry_points.h"

namespace network::test {
namespace {

TEST(URLLoaderFuzzCorpusTest, ReplaysEveryInputAndSomeVariants) {
  std::ifstream in(URL_LOADER_FUZZ_CORPUS);
  ASSERT_TRUE(in.good()) << URL_LOADER_FUZZ_CORPUS;
  std::mt19937 random(31);
  int inputs = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    ASSERT_EQ("loader", line.substr(0, space)) << line;
    const std::vector<uint8_t> input =
        base::test::FuzzInputFromHex(line.substr(space + 1));
    ++inputs;
    SCOPED_TRACE(line);
    FuzzURLLoaders(input.data(), input.size());
    // Each run builds a context and its request context (tens of
    // milliseconds under AddressSanitizer), so the variants are few: the
    // input cut in half, and two mutations of it.
    FuzzURLLoaders(input.data(), input.size() / 2);
    for (int round = 0; round < 2; ++round) {
      std::vector<uint8_t> mutated = input;
      for (int edit = 0; edit < 3 && !mutated.empty(); ++edit)
        mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
      FuzzURLLoaders(mutated.data(), mutated.size());
    }
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace network::test
