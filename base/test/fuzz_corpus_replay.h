// Replays a committed fuzz corpus through an entry point under g++: every
// input of one tag, each of its truncations, each single-bit flip of its
// first 64 bytes and a fixed number of seeded random mutations. The
// fuzzers share it, so what a fuzzer once found stays a test.

#ifndef BASE_TEST_FUZZ_CORPUS_REPLAY_H_
#define BASE_TEST_FUZZ_CORPUS_REPLAY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base::test {

struct FuzzReplayCounts {
  size_t inputs = 0;
  size_t runs = 0;
};

// Hex digits to bytes, spaces between them allowed (to mark a corpus
// line's parts); a stray character or an odd count is a test failure.
inline std::vector<uint8_t> FuzzInputFromHex(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string hex;
  for (char c : text)
    if (c != ' ') hex += c;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(hex.size() % 2, 0u) << text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    EXPECT_TRUE(high >= 0 && low >= 0) << text;
    bytes.push_back(static_cast<uint8_t>((high << 4) | (low & 0xf)));
  }
  return bytes;
}

// Reads `corpus` (lines "<tag> <hex>", "#" comments, blank lines) and runs
// `entry` on every input of `tag` and its variants. Lines of other tags are
// skipped: one corpus file may serve several fuzzers. The bits of the first
// `flipped_bytes` bytes are flipped one at a time; an entry point that costs
// much per run flips fewer.
template <typename Entry>
FuzzReplayCounts ReplayFuzzCorpus(const char* corpus, const std::string& tag,
                                  int mutation_rounds, uint32_t seed,
                                  Entry entry, size_t flipped_bytes = 64) {
  FuzzReplayCounts counts;
  std::ifstream in(corpus);
  EXPECT_TRUE(in.good()) << corpus;
  std::mt19937 random(seed);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.substr(0, space) != tag) continue;
    const std::vector<uint8_t> input = FuzzInputFromHex(line.substr(space + 1));
    ++counts.inputs;
    for (size_t n = 0; n <= input.size(); ++n, ++counts.runs)
      entry(input.data(), n);
    for (size_t bit = 0;
         bit < std::min<size_t>(input.size(), flipped_bytes) * 8; ++bit) {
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

}  // namespace base::test

#endif  // BASE_TEST_FUZZ_CORPUS_REPLAY_H_
