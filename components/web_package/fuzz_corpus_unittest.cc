#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "components/cbor/test/cbor_test_util.h"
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
  std::ifstream in(WEB_PACKAGE_FUZZ_CORPUS);
  ASSERT_TRUE(in.good()) << WEB_PACKAGE_FUZZ_CORPUS;
  std::mt19937 random(52);
  std::string line;
  size_t inputs = 0;
  size_t runs = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    ASSERT_EQ(line.substr(0, space), "bundle");
    const std::vector<uint8_t> input = cbor::test::FromHex(line.substr(space + 1));
    ++inputs;
    for (size_t n = 0; n <= input.size(); ++n, ++runs)
      test::FuzzBundleParser(input.data(), n);
    for (size_t bit = 0; bit < std::min<size_t>(input.size(), 64) * 8; ++bit) {
      std::vector<uint8_t> flipped = input;
      flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      test::FuzzBundleParser(flipped.data(), flipped.size());
      ++runs;
    }
    for (int round = 0; round < 400; ++round, ++runs) {
      std::vector<uint8_t> mutated = input;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const uint32_t what = random() % 3;
        if (what == 0 && !mutated.empty()) {
          mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
        } else if (what == 1) {
          mutated.insert(mutated.begin() + (random() % (mutated.size() + 1)),
                         static_cast<uint8_t>(random()));
        } else if (!mutated.empty()) {
          mutated.erase(mutated.begin() + (random() % mutated.size()));
        }
      }
      test::FuzzBundleParser(mutated.data(), mutated.size());
    }
  }
  EXPECT_GE(inputs, 5u);
  EXPECT_GT(runs, 4000u);
}

}  // namespace
}  // namespace web_package
