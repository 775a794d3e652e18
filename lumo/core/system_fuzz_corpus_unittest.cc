#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/test/fuzz_corpus_replay.h"
#include "gtest/gtest.h"
#include "lumo/core/test/system_fuzz_entry_points.h"

namespace lumo::core {
namespace {

// Every corpus input (lines "system <hex>"), each of its truncations and
// seeded mutations: every answer must fit the model and nothing may crash
// (the sanitizer builds check the memory side).
TEST(SystemInterfaceFuzzCorpusTest, ReplaysEveryInputAndItsVariants) {
  std::ifstream in(LUMO_SYSTEM_FUZZ_CORPUS);
  ASSERT_TRUE(in.good()) << LUMO_SYSTEM_FUZZ_CORPUS;
  std::mt19937 random(27);
  int inputs = 0;
  int runs = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    ASSERT_EQ("system", line.substr(0, space));
    const std::vector<uint8_t> input = base::test::FuzzInputFromHex(line.substr(space + 1));
    ++inputs;
    for (size_t n = 0; n <= input.size(); ++n, ++runs) {
      test::FuzzSystemInterface(input.data(), n);
    }
    for (int round = 0; round < 100; ++round, ++runs) {
      std::vector<uint8_t> mutated = input;
      for (int edit = 0; edit < 3 && !mutated.empty(); ++edit) {
        mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
      }
      test::FuzzSystemInterface(mutated.data(), mutated.size());
    }
  }
  EXPECT_GT(inputs, 5);
  EXPECT_GT(runs, 1000);
}

}  // namespace
}  // namespace lumo::core
