/*
 * Checks the wire form of a list of shared storage operations, each a union of four kinds with an
 * optional lock name. One sample list with each kind is written; one test follows its pointers by
 * hand, validates it and reads it back, and the other breaks copies of its words one place at a
 * time and compares the validator's reports.
 */
#include "services/network/public/bindings/shared_storage.lumom.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::NullField;

using test::Check;
using test::SetU32;
using test::SetWord;

StorageArgumentRecord Text(const std::u16string& text) {
  return StorageArgumentRecord{
      String16Record{std::vector<uint16_t>(text.begin(), text.end())}};
}

class SharedStorageRecordsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// The tests address items by position, so the order set, append, delete, clear is fixed, and the
// lock name must stay on the first. The delete has an empty key, which is present and thus valid.
StorageMethodList AllFour() {
  StorageMethodList list;
  list.methods.push_back(StorageMethodWithOptions{
      StorageSetRecord{Text(u"key"), Text(u"value"), true}, LockNameRecord{"lock"}});
  list.methods.push_back(StorageMethodWithOptions{
      StorageAppendRecord{Text(u"k"), Text(u"\u00e9")}, std::nullopt});
  list.methods.push_back(
      StorageMethodWithOptions{StorageDeleteRecord{Text(u"")}, std::nullopt});
  list.methods.push_back(
      StorageMethodWithOptions{StorageClearMarker{}, std::nullopt});
  return list;
}

TEST_F(SharedStorageRecordsTest, TheFourOperationsRoundTripInOrder) {
  auto w = test::Write(AllFour(), [](const StorageMethodList& v,
                                     lumo::Message* m) {
    return SerializeStorageMethodList(v, m);
  });
  const uint64_t array = w->Target(8);
  // Pointers are relative to where they are stored. The first element follows the array's 8-byte
  // header.
  const uint64_t first = array + 8 + w->U64(array + 8);
  // 32 bytes are the header, the 16-byte union inline and the lock name pointer.
  EXPECT_EQ(w->U32(first), 32u);
  EXPECT_EQ(w->U32(first + 8), 16u);  // the union's size word
  EXPECT_EQ(w->U32(first + 12), 0u);  // set
  // The fourth element lies at 8 + 3 * 8 = 32.
  const uint64_t clear = array + 32 + w->U64(array + 32);
  EXPECT_EQ(w->U32(clear + 12), 3u);
  const uint64_t marker = clear + 16 + w->U64(clear + 16);
  EXPECT_EQ(w->U64(marker), 8u);  // {8, 0}
  EXPECT_EQ(w->U64(clear + 24), 0u);  // no lock name
  ASSERT_EQ(Check(w->Tail(), &ValidateStorageMethodList), "");
  StorageMethodList back;
  ASSERT_TRUE(ReadStorageMethodList(w->data(), &w->message, &back));
  EXPECT_EQ(back, AllFour());
}

TEST_F(SharedStorageRecordsTest, RefusedItems) {
  auto w = test::Write(AllFour(), [](const StorageMethodList& v,
                                     lumo::Message* m) {
    return SerializeStorageMethodList(v, m);
  });
  const uint64_t array = w->Target(8);
  auto item = [&](int i) { return array + 8 + 8 * i + w->U64(array + 8 + 8 * i); };
  // The union starts 8 bytes into the item with its size and tag, so its payload pointer is at 16.
  auto member = [&](int i) { return item(i) + 16 + w->U64(item(i) + 16); };
  const uint64_t lock = item(0) + 24 + w->U64(item(0) + 24);
  const struct {
    const char* name;
    uint64_t offset;
    uint64_t value;
    // Width 8 clears a whole pointer; width 4 changes only the tag or the size word. A union size
    // of 0 means that no operation is there.
    int width;
    std::string want;
  } cases[] = {
      {"tag 4", item(0) + 12, 4, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "SharedStorageModifierMethod)"},
      {"a set without value", member(0) + 16, 0, 8, NullField(2)},
      {"a delete without key", member(2) + 8, 0, 8, NullField(1)},
      {"a clear without marker", item(3) + 16, 0, 8, NullField(4)},
      {"an item without operation", item(1) + 8, 0, 4, NullField(1)},
      {"a lock name without text", lock + 8, 0, 8, NullField(1)},
      {"a null item", array + 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null in "
       "array expecting valid pointers: array size - 4; index - 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> words = w->Tail();
    if (c.width == 8) SetWord(&words, c.offset, c.value);
    if (c.width == 4) SetU32(&words, c.offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(words, &ValidateStorageMethodList), c.want);
  }
}

}  // namespace
}  // namespace network::lumom
