// Replays a fuzz corpus through an entry point: every input of a given tag,
// each of its truncations, each single-bit flip of its first 64 bytes and a
// fixed number of seeded random mutations.

#ifndef COMPONENTS_CBOR_TEST_FUZZ_CORPUS_REPLAY_H_
#define COMPONENTS_CBOR_TEST_FUZZ_CORPUS_REPLAY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "components/cbor/test/cbor_test_util.h"
#include "gtest/gtest.h"

namespace cbor::test {

struct ReplayCounts {
  size_t inputs = 0;
  size_t runs = 0;
};

// Reads `corpus` (lines "<tag> <hex>", "#" comments) and runs `entry` on
// every input and its variants, with `mutation_rounds` random mutations per
// input drawn from a generator seeded with `seed`. A line with another tag
// is a test failure.
template <typename Entry>
ReplayCounts ReplayFuzzCorpus(const char* corpus, const std::string& tag,
                              int mutation_rounds, uint32_t seed,
                              Entry entry) {
  ReplayCounts counts;
  std::ifstream in(corpus);
  EXPECT_TRUE(in.good()) << corpus;
  std::mt19937 random(seed);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    EXPECT_EQ(line.substr(0, space), tag);
    const std::vector<uint8_t> input = FromHex(line.substr(space + 1));
    ++counts.inputs;
    for (size_t n = 0; n <= input.size(); ++n, ++counts.runs)
      entry(input.data(), n);
    for (size_t bit = 0; bit < std::min<size_t>(input.size(), 64) * 8; ++bit) {
      std::vector<uint8_t> flipped = input;
      flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      entry(flipped.data(), flipped.size());
      ++counts.runs;
    }
    for (int round = 0; round < mutation_rounds; ++round, ++counts.runs) {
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
      entry(mutated.data(), mutated.size());
    }
  }
  return counts;
}

}  // namespace cbor::test

#endif  // COMPONENTS_CBOR_TEST_FUZZ_CORPUS_REPLAY_H_
