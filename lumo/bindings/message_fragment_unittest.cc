#include "lumo/bindings/message_fragment.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo {
namespace {

struct Outer {};
struct Inner {};

uint64_t WordAt(const Message& message, size_t at) {
  uint64_t word;
  std::memcpy(&word, message.data() + at, sizeof(word));
  return word;
}

class MessageFragmentTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }
};

// An outer struct whose pointer field leads to an inner one written after
// it, and a second field left null by a fragment that stayed empty.
TEST_F(MessageFragmentTest, WritesStructsAndThePointersToThem) {
  Message message(1, 0, 0);
  MessageFragment<Outer> outer(&message);
  EXPECT_TRUE(outer.is_null());
  outer.AllocateStruct(32);
  EXPECT_FALSE(outer.is_null());
  outer.Store<uint32_t>(24, 0xA1B2C3D4);

  MessageFragment<Inner> inner(&message);
  inner.AllocateStruct(16);
  inner.Store<int32_t>(8, -2);
  inner.StorePointerAt(outer.offset() + 8);

  MessageFragment<Inner> absent(&message);
  // The field is written 0 even over earlier bytes.
  outer.Store<uint64_t>(16, ~uint64_t{0});
  absent.StorePointerAt(outer.offset() + 16);

  EXPECT_EQ(inner.offset(), outer.offset() + 32);
  EXPECT_EQ(test::LowerHex(message.data() + outer.offset(), 48),
            "2000000000000000"    // {32, 0}
            "1800000000000000"    // the inner struct, 24 bytes on
            "0000000000000000"    // null
            "d4c3b2a100000000"    // the stored word
            "1000000000000000"    // {16, 0}
            "feffffff00000000");  // -2, padding
  EXPECT_EQ(inner.Load<int32_t>(8), -2);
}

// Offsets, not pointers, are kept: growing the message past its first
// capacity moves the bytes, and the fragment still finds its fields.
TEST_F(MessageFragmentTest, FieldsSurviveTheBufferGrowing) {
  Message message(1, 0, 0);
  MessageFragment<Outer> outer(&message);
  outer.AllocateStruct(16);
  outer.Store<uint64_t>(8, 0x0102030405060708);
  message.payload_buffer()->Allocate(1 << 20);
  MessageFragment<Inner> far(&message);
  far.AllocateStruct(8);
  far.StorePointerAt(outer.offset() + 8);
  EXPECT_EQ(WordAt(message, outer.offset() + 8),
            far.offset() - (outer.offset() + 8));
  EXPECT_EQ(WordAt(message, far.offset()), 8u);
}

// A block another writer allocated (a string here) can be claimed, and a
// pointer field then leads to it.
TEST_F(MessageFragmentTest, ClaimsABlockWrittenElsewhere) {
  Message message(1, 0, 0);
  MessageFragment<Outer> outer(&message);
  outer.AllocateStruct(16);
  MessageFragment<std::string> text(&message);
  text.Claim(SerializeString("hi", message.payload_buffer()));
  text.StorePointerAt(outer.offset() + 8);
  // The string writer's own fragment form claims what it writes.
  MessageFragment<std::string> hello(&message);
  SerializeString("hello", hello);
  EXPECT_EQ(test::LowerHex(message.data() + hello.offset(), 16),
            test::GoldenBytes().at("string_hello"));
  EXPECT_EQ(text.Load<uint32_t>(4), 2u);
  EXPECT_EQ(test::LowerHex(message.data() + outer.offset(), 32),
            "1000000000000000"
            "0800000000000000"
            "0a00000002000000"
            "6869000000000000");
}

// Misuse is a programming error: an empty fragment has no offset, a
// fragment holds one object, and fields stay inside it.
TEST_F(MessageFragmentTest, MisuseStopsTheProcess) {
  EXPECT_DEATH(
      {
        Message message(1, 0, 0);
        MessageFragment<Outer> empty(&message);
        (void)empty.offset();
      },
      "holds no object");
  EXPECT_DEATH(
      {
        Message message(1, 0, 0);
        MessageFragment<Outer> twice(&message);
        twice.AllocateStruct(16);
        twice.AllocateStruct(16);
      },
      "already holds");
  EXPECT_DEATH(
      {
        Message message(1, 0, 0);
        MessageFragment<Outer> small(&message);
        small.AllocateStruct(16);
        small.Store<uint64_t>(12, 1);
      },
      "outside the object");
}

}  // namespace
}  // namespace lumo
