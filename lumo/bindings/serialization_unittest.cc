/*
 * Builds payloads by hand with the writers and reads them back, so both directions are checked
 * against one layout. The handle test watches through fake thunks which handle gets closed, and
 * the last test covers the values at which the guards become fatal.
 */
#include "lumo/bindings/serialization.h"

#include <cstring>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

class SerializationTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }
};

TEST_F(SerializationTest, ReadersOfStringsAndArrays) {
  Message message(1, 0, 0);
  MessageBuffer* buffer = message.payload_buffer();
  // A struct {pointer to string array, pointer to optional string (null),
  // pointer to uint32 array}.
  const size_t s = buffer->Allocate(32);
  WriteStructHeader(buffer->data() + s);
  // An 8-byte array header and two 8-byte pointers, 24 bytes in all, which is the num_bytes
  // written below.
  const size_t names = buffer->Allocate(8 + 2 * 8);
  ArrayHeader names_header{8 + 16, 2};
  std::memcpy(buffer->data() + names, &names_header, 8);
  SetPointer(buffer, s + 8, names);
  // The string is allocated while the arguments are evaluated, before SetPointer asks the buffer
  // for its address.
  SetPointer(buffer, names + 8, SerializeString("ab", buffer));
  SetPointer(buffer, names + 16, SerializeString("", buffer));
  const size_t values = buffer->Allocate(8 + 3 * 4);
  // 20 is num_bytes (8 + 3 * 4) and 3 is num_elements; the values 7, 8 and 9 follow.
  const uint32_t values_bytes[5] = {20, 3, 7, 8, 9};
  std::memcpy(buffer->data() + values, values_bytes, sizeof(values_bytes));
  SetPointer(buffer, s + 24, values);

  // Taken after the last Allocate, so no later growth can move the bytes being read.
  const uint8_t* data = message.data() + s;
  auto pointer = [&](size_t field) {
    return reinterpret_cast<const WirePointer*>(data + field);
  };
  std::vector<std::string> strings;
  EXPECT_TRUE(DeserializeStringArray(
      reinterpret_cast<const ArrayHeader*>(pointer(8)->Get()), &strings,
      &message));
  EXPECT_EQ(strings, (std::vector<std::string>{"ab", ""}));
  // Starts engaged, so the null pointer has to clear an old value.
  std::optional<std::string> optional = "stale";
  EXPECT_TRUE(ReadOptionalString(pointer(16), &optional));
  EXPECT_FALSE(optional.has_value());
  // Borrows the first array element, itself a WirePointer, as the optional's field.
  EXPECT_TRUE(ReadOptionalString(
      reinterpret_cast<const WirePointer*>(message.data() + names + 8),
      &optional));
  EXPECT_EQ(optional, "ab");
  std::vector<uint32_t> numbers;
  EXPECT_TRUE(ReadUint32Array(
      reinterpret_cast<const ArrayHeader*>(pointer(24)->Get()), &numbers));
  EXPECT_EQ(numbers, (std::vector<uint32_t>{7, 8, 9}));
}

TEST_F(SerializationTest, ReadHandleFieldClosesWhatWasHeld) {
  test::FakeSystemThunks fake;
  ScopedHandle a, b, c, d;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  ASSERT_EQ(CreateMessagePipe(c, d), LUMO_RESULT_OK);
  Message message(1, 0, 0);
  uint32_t index = 0;
  SerializeHandle(std::move(a), &message, &index);
  // Saved now, because the read below replaces what `c` holds.
  const LumoHandle held = c.get();
  EXPECT_TRUE(ReadHandleField(index, &message, &c));
  EXPECT_NE(c.get(), held);
  ASSERT_EQ(fake.closed.size(), 1u);
  EXPECT_EQ(fake.closed[0], held);
}

TEST_F(SerializationTest, FatalGuardsOfValidatedReaders) {
  EXPECT_EQ(ValidateEnumRange(4), 4u);
  EXPECT_DEATH(ValidateEnumRange(5), "");
  // This message carries no handles, so even index 0 lies beyond its list.
  Message message(1, 0, 0);
  EXPECT_DEATH(DeserializeHandleAtIndex(0, &message), "");
}

}  // namespace
}  // namespace lumo
