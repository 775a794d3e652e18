// Replays a fuzz corpus of tagged inputs through the entry point of each
// tag: every input, each of its truncations and each single-bit flip of
// its first bytes. The portal layer's and the bindings' corpus tests share
// it.

#ifndef NEXO_FUZZ_CORPUS_REPLAY_FOR_TESTING_H_
#define NEXO_FUZZ_CORPUS_REPLAY_FOR_TESTING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace nexo::test {

using FuzzEntryPoint = void (*)(const uint8_t*, size_t);

struct FuzzReplayCounts {
  // Inputs replayed, by tag.
  std::map<std::string, int> inputs;
  // Calls of the entry points, variants included.
  size_t runs = 0;
};

inline std::vector<uint8_t> FuzzInputFromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Reads `corpus` (lines "<tag> <hex>", "#" comments) and runs the entry of
// each line's tag on the input, on every truncation of it and on every
// single-bit flip of its first `flipped_bytes` bytes. A corpus that cannot
// be read, or a tag without an entry, is a test failure.
inline FuzzReplayCounts ReplayFuzzCorpus(
    const char* corpus, const std::map<std::string, FuzzEntryPoint>& entries,
    size_t flipped_bytes) {
  FuzzReplayCounts counts;
  std::ifstream in(corpus);
  EXPECT_TRUE(in.good()) << corpus;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const std::string tag = line.substr(0, space);
    auto entry = entries.find(tag);
    if (entry == entries.end()) {
      ADD_FAILURE() << "no entry point for " << tag;
      continue;
    }
    const std::vector<uint8_t> input =
        FuzzInputFromHex(line.substr(space + 1));
    for (size_t n = 0; n <= input.size(); ++n, ++counts.runs) {
      entry->second(input.data(), n);
    }
    const size_t bits = std::min(input.size(), flipped_bytes) * 8;
    for (size_t bit = 0; bit < bits; ++bit, ++counts.runs) {
      std::vector<uint8_t> flipped = input;
      flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      entry->second(flipped.data(), flipped.size());
    }
    ++counts.inputs[tag];
  }
  return counts;
}

}  // namespace nexo::test

#endif  // NEXO_FUZZ_CORPUS_REPLAY_FOR_TESTING_H_
