#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "nexo/fuzz_entry_points_for_testing.h"

namespace nexo {
namespace {

using EntryPoint = void (*)(const uint8_t*, size_t);

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Every corpus input, each of its truncations and each single-bit flip of
// its first 96 bytes: nothing may crash, leak or read outside the input
// (the sanitizer builds check that).
TEST(NexoFuzzCorpusTest, ReplaysEveryInputAndItsVariants) {
  // Refusals are logged by the hundred; keep them out of the test log.
  base::SetMinimumSeverity(base::LOGGING_FATAL);
  const std::map<std::string, EntryPoint> entries = {
      {"raw_message", &test::FuzzAcceptRawMessage},
      {"parcel_queue", &test::FuzzParcelQueue},
  };
  std::ifstream in(NEXO_FUZZ_CORPUS);
  ASSERT_TRUE(in.good());
  std::string line;
  std::map<std::string, int> replayed;
  size_t runs = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const std::string name = line.substr(0, space);
    auto entry = entries.find(name);
    ASSERT_NE(entry, entries.end()) << name;
    const std::vector<uint8_t> input = FromHex(line.substr(space + 1));
    for (size_t n = 0; n <= input.size(); ++n, ++runs) {
      entry->second(input.data(), n);
    }
    for (size_t bit = 0; bit < std::min<size_t>(input.size(), 96) * 8; ++bit) {
      std::vector<uint8_t> flipped = input;
      flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      entry->second(flipped.data(), flipped.size());
      ++runs;
    }
    ++replayed[name];
  }
  base::SetMinimumSeverity(base::LOGGING_INFO);
  EXPECT_GT(runs, 3000u);
  for (const auto& [name, unused] : entries) {
    EXPECT_GT(replayed[name], 0) << name;
  }
}

}  // namespace
}  // namespace nexo
