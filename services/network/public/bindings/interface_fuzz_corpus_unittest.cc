#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "base/logging.h"
#include "base/test/fuzz_corpus_replay.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/endpoint_fuzz.h"
#include "lumo/bindings/test/interface_fuzz.h"

namespace network::lumom {
namespace {

// The registry holds every interface of the tree's bindings files, sorted
// by name, each once; the fuzz inputs pick interfaces by their place in it.
TEST(InterfaceFuzzCorpusTest, RegistryHoldsEveryInterfaceOnceInOrder) {
  const auto interfaces = lumo::test::FuzzInterfaces();
  std::set<std::string> names;
  for (const auto& row : interfaces) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    for (const auto& method : row.methods) {
      EXPECT_EQ(method.read_response != nullptr, method.has_reply)
          << row.name << "." << method.name;
      EXPECT_EQ(method.round_trip_response != nullptr, method.has_reply)
          << row.name << "." << method.name;
    }
  }
  EXPECT_TRUE(std::is_sorted(
      interfaces.begin(), interfaces.end(),
      [](const auto& a, const auto& b) { return std::string(a.name) < b.name; }));
  EXPECT_TRUE(names.count("network.lumom.NetworkContext"));
  EXPECT_TRUE(names.count("network.lumom.URLLoaderClient"));
  EXPECT_TRUE(names.count("test.lumom.Echo"));
}

// Every committed input and its variants: the validators refuse or accept
// random messages without reading outside them, and what the writers write
// is accepted and read back with the same values.
TEST(InterfaceFuzzCorpusTest, ReplaysValidatorInputs) {
  base::SetMinimumSeverity(base::LOGGING_FATAL);
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      ZV_INTERFACE_FUZZ_CORPUS, "validators", 20, 113,
      &lumo::test::FuzzInterfaceValidators);
  base::SetMinimumSeverity(base::LOGGING_INFO);
  EXPECT_GT(counts.inputs, 0u);
}

TEST(InterfaceFuzzCorpusTest, ReplaysRoundTripInputs) {
  base::SetMinimumSeverity(base::LOGGING_FATAL);
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      ZV_INTERFACE_FUZZ_CORPUS, "round_trips", 20, 113,
      &lumo::test::FuzzInterfaceRoundTrips);
  base::SetMinimumSeverity(base::LOGGING_INFO);
  EXPECT_GT(counts.inputs, 0u);
}

// Every committed input and its variants driving live endpoints: every
// callback of a call runs or is dropped once, nothing reaches a receiver
// that was closed, and every side whose peer closed fails and runs its
// handler.
TEST(InterfaceFuzzCorpusTest, ReplaysEndpointInputs) {
  base::SetMinimumSeverity(base::LOGGING_FATAL);
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      ZV_INTERFACE_FUZZ_CORPUS, "endpoints", 20, 113,
      &lumo::test::FuzzInterfaceEndpoints);
  base::SetMinimumSeverity(base::LOGGING_INFO);
  EXPECT_GT(counts.inputs, 0u);
}

}  // namespace
}  // namespace network::lumom
