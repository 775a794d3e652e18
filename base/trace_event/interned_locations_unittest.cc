/*
 * Tests the interning of code addresses, the conversion of trace timestamps and the module cache.
 * The interning tests use real functions of the test executable, then decode the written bytes
 * with ProtoReader and compare ids and offsets with what the module cache reports. The cache test
 * adds fake modules with fixed address ranges, so that the bounds can be checked exactly.
 */
#include "base/trace_event/interned_locations.h"

#include <limits>
#include <map>
#include <vector>

#include "base/trace_event/proto_wire.h"
#include "base/trace_event/trace_timestamp.h"
#include "gtest/gtest.h"

namespace base::trace_event {
namespace {

namespace f = interned_fields;

// Two functions of this executable.
__attribute__((noinline)) int First() { return 1; }
// The different return value keeps a linker that folds identical functions from giving both the
// same address, which the test for two locations depends on.
__attribute__((noinline)) int Second() { return 2; }

uintptr_t AddressOf(int (*function)()) {
  return reinterpret_cast<uintptr_t>(function);
}

// The records of the interned data, by field.
std::map<uint32_t, std::vector<std::string>> Records(const ProtoWriter& data) {
  // Records of one field stay in the order in which they were written, so index 0 is the first one
  // interned. The bytes are copied into strings.
  std::map<uint32_t, std::vector<std::string>> records;
  ProtoReader reader(data.data());
  while (auto field = reader.Next())
    records[field->number].emplace_back(field->bytes);
  return records;
}

// Field -> value of one record.
std::map<uint32_t, uint64_t> Numbers(std::string_view record) {
  // Fields of other wire types are skipped, and a repeated field keeps its last value. Looking up
  // an absent field with [] gives 0, which fails a check for a non-zero id.
  std::map<uint32_t, uint64_t> numbers;
  ProtoReader reader(record);
  while (auto field = reader.Next()) {
    if (field->type == WireType::kVarInt)
      numbers[field->number] = field->int_value;
  }
  return numbers;
}

TEST(InternedLocationsTest, MappingBuildIdRearrangesTheFirstBytes) {
  // The groups 01 23 45 67 become 67 45 23 01, then 89AB becomes AB89 and CDEF becomes EFCD; the
  // rest is unchanged.
  EXPECT_EQ(ToMappingBuildId("0123456789ABCDEF0123456789ABCDEF"),
            "67452301AB89EFCD0123456789ABCDEF0");
  EXPECT_EQ(ToMappingBuildId("0123456789ABCDEF0123456789ABCDEF01234567"),
            "67452301AB89EFCD0123456789ABCDEF0")
      << "only the first 32 characters count";
  // Padding happens before the reordering: ABCDEF becomes ABCDEF00, so the padding group 00 moves
  // to the front.
  EXPECT_EQ(ToMappingBuildId("ABCDEF"),
            "00EFCDAB" + std::string(24, '0') + "0");
  EXPECT_EQ(ToMappingBuildId("").size(), 33u);
}

TEST(InternedLocationsTest, TraceTimestampsSaturate) {
  const TraceTimestamp stamp =
      ToTraceTimestamp(MonotonicTime::FromMicroseconds(1500));
  EXPECT_EQ(stamp.clock_id, 6u);
  EXPECT_EQ(stamp.ns, 1500000);
  // Times 1000 this is 9223372036854776000, which is 193 above the largest int64_t, so it is the
  // smallest whole microsecond count that must be clamped.
  EXPECT_EQ(ToTraceTimestamp(MonotonicTime::FromMicroseconds(9223372036854776))
                .ns,
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(
      ToTraceTimestamp(MonotonicTime::FromMicroseconds(-9223372036854776)).ns,
      std::numeric_limits<int64_t>::min());
}

TEST(InternedLocationsTest, AddressesAndTheirModuleAreInternedOnce) {
  IncrementalState state;
  ProtoWriter event;
  ProtoWriter interned;
  EventContext context(&event, &interned, &state);

  const InternedLocation first = InternUnsymbolizedLocation(context, AddressOf(&First));
  ASSERT_TRUE(first.found);
  EXPECT_EQ(first.iid, 1u);
  const InternedLocation again =
      InternUnsymbolizedLocation(context, AddressOf(&First));
  EXPECT_EQ(again.iid, 1u);
  // This function lies in the same executable, so it adds a location but no further mapping, build
  // id or path.
  const InternedLocation second =
      InternUnsymbolizedLocation(context, AddressOf(&Second));
  ASSERT_TRUE(second.found);
  EXPECT_EQ(second.iid, 2u);

  auto records = Records(interned);
  // Stops the test here if records are missing, because index 0 is read below.
  ASSERT_EQ(records[f::kUnsymbolizedSourceLocations].size(), 2u);
  EXPECT_EQ(records[f::kMappings].size(), 1u);
  EXPECT_EQ(records[f::kBuildIds].size(), 1u);
  EXPECT_EQ(records[f::kMappingPaths].size(), 1u);
  EXPECT_TRUE(event.empty()) << "interning writes only interned data";

  // The same state returns the same cache that interning used, so the base address matches the one
  // in the written offset.
  const LoadedModuleCache::Module* module =
      ModuleCacheFor(state).GetModuleForAddress(AddressOf(&First));
  ASSERT_NE(module, nullptr);
  auto location = Numbers(records[f::kUnsymbolizedSourceLocations][0]);
  EXPECT_EQ(location[f::kIid], 1u);
  // Each table counts from 1 on its own, so this is the first mapping's id and not that of the
  // location.
  EXPECT_EQ(location[f::kLocationMappingIid], 1u);
  EXPECT_EQ(location[f::kLocationRelativePc],
            AddressOf(&First) - module->GetBaseAddress());
  auto mapping = Numbers(records[f::kMappings][0]);
  EXPECT_EQ(mapping[f::kMappingBuildId], 1u);
  EXPECT_EQ(mapping[f::kMappingPathIid], 1u);
  // The first field of the record is the id, which is read and dropped; the second is the text.
  // The comparison needs an executable name in plain ASCII, as other names are replaced.
  ProtoReader path(records[f::kMappingPaths][0]);
  path.Next();
  EXPECT_EQ(path.Next()->bytes, module->GetDebugBasename().value());
}

TEST(InternedLocationsTest, AddressOutsideEveryModuleWritesNothing) {
  IncrementalState state;
  ProtoWriter event;
  ProtoWriter interned;
  EventContext context(&event, &interned, &state);
  // Address 16 is in the lowest page, which normally has nothing mapped, so no module can contain
  // it.
  const InternedLocation location = InternUnsymbolizedLocation(context, 16);
  EXPECT_FALSE(location.found);
  EXPECT_TRUE(interned.empty());
}

// A module with a chosen base and size, so that lookups do not depend on what the process has
// loaded.
class FakeModule : public PosixModule {
 public:
  FakeModule(uintptr_t base, uint64_t size)
      : PosixModule(base, "FAKE", FilePath("fake.so"), size) {}
};

TEST(LoadedModuleCacheTest, CachesNativeModulesAndSearchesOthersFirst) {
  LoadedModuleCache cache;
  const auto* first = cache.GetModuleForAddress(AddressOf(&First));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.GetModuleForAddress(AddressOf(&Second)), first)
      << "the same cached module";
  EXPECT_EQ(cache.GetModuleForAddress(16), nullptr);

  std::vector<std::unique_ptr<const PosixModule>> others;
  // The ranges are 0x1000 to 0x10ff and 0x100 to 0x10f. They are handed over with the higher base
  // first, so lookups must not rely on ascending input.
  others.push_back(std::make_unique<FakeModule>(0x1000, 0x100));
  others.push_back(std::make_unique<FakeModule>(0x100, 0x10));
  cache.AddNonNativeModules(std::move(others));
  // This is the last address inside the module. The end is exclusive, so 0x1100 below finds
  // nothing.
  const auto* fake = cache.GetModuleForAddress(0x10ff);
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->GetBaseAddress(), 0x1000u);
  EXPECT_EQ(cache.GetModuleForAddress(0x108)->GetBaseAddress(), 0x100u);
  EXPECT_EQ(cache.GetModuleForAddress(0x1100), nullptr);
}

}  // namespace
}  // namespace base::trace_event
