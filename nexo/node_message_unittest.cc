/*
 * Builds node messages of many kinds, passes them through the fake driver and checks what the
 * builder and the reader make of them. One group holds the version tables against the block sizes
 * the kinds declare. A table of cases fills parameter blocks by raw offset, sends each through
 * Finalize and Parse, and compares the verdict of ValidateParameters. The builder tests cover
 * array sizes that must stop the process and the equivalence of copied and in-place appends.
 */
#include "nexo/node_message.h"

#include <cstring>
#include <optional>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/fake_driver_for_testing.h"

namespace nexo {
namespace {

// Every kind's versions cover its whole parameter block after the block's
// own 8-byte head, one after another from offset 8.
template <typename... Kinds>
void ExpectVersionsCoverTheBlocks() {
  auto check = [](NodeMessageKind kind, uint32_t block_size) {
    std::span<const VersionMetadata> versions =
        VersionsOfKind(static_cast<uint8_t>(kind));
    // A fatal failure returns from the lambda alone, so the remaining kinds are still checked.
    ASSERT_FALSE(versions.empty()) << static_cast<int>(kind);
    uint32_t end = 8;
    for (const VersionMetadata& version : versions) {
      // A gap or an overlap between two versions fails here, at the version that starts in the
      // wrong place.
      EXPECT_EQ(version.offset, end) << static_cast<int>(kind);
      end += version.size;
      for (const ParamMetadata& param : version.params) {
        // A parameter's offset counts from the start of its version, not of the block, so its end
        // is held against the version's size alone.
        EXPECT_LE(param.offset + param.size, version.size)
            << static_cast<int>(kind);
      }
    }
    EXPECT_EQ(end, block_size) << static_cast<int>(kind);
  };
  (check(Kinds::kKind, Kinds::kBlockSize), ...);
}

TEST(NodeMessageValidationTest, EveryKindHasVersionsSpanningItsBlock) {
  using namespace node_messages;
  ExpectVersionsCoverTheBlocks<
      BrokerGreeting, NodeGreeting, ReferNode, ReferredNodeGreeting,
      ReferredNodeWelcome, ReferralDone, ReferralFailed, BrokerPeerGreeting,
      IntroductionRequest, Introduction, IntroductionFailure,
      IndirectIntroductionRequest, NewBlockBuffer, ParcelMessage,
      ParcelObjects, RouteClosure, RouteLoss, BypassRequest, BypassLinkOffer,
      ProxyStop, ProxyStopping, BypassRequestWithLink, LocalPeerProxyStop,
      RouterFlush, MemoryRequest, MemoryGrant, RelayRequest,
      RelayedDelivery>();
  // The list above is written by hand; counting the ids that have versions catches a kind that is
  // in the tables but not in the list.
  size_t kinds = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int id = 0; id < 256; ++id) {
    if (!VersionsOfKind(static_cast<uint8_t>(id)).empty()) ++kinds;
  }
  EXPECT_EQ(kinds, 28u);
}

// A message as the peer would send it over `transport`, and its reader.
struct Received {
  std::vector<uint8_t> bytes;
  std::optional<NodeMessageReader> reader;
};
// ASSERT_TRUE needs a void function, hence the out parameter. A failure leaves only this function,
// so the caller has to look at `out.reader` before using it.
void Receive(NodeMessageBuilder& message, NexoDriverHandle transport,
             Received& out) {
  std::vector<NexoDriverHandle> handles;
  ASSERT_TRUE(message.Finalize(FakeDriver(), transport, handles));
  out.bytes = message.bytes();
  out.reader =
      NodeMessageReader::Parse(out.bytes, handles, FakeDriver(), transport);
  ASSERT_TRUE(out.reader);
}

OwnedDriverObject NewRegion() {
  NexoDriverHandle handle = 0;
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed allocation is
  // recorded and the test goes on.
  EXPECT_EQ(FakeDriver().AllocateSharedMemory(4096, 0, nullptr, &handle), 0u);
  return OwnedDriverObject(&FakeDriver(), handle);
}

// An array past what a message can hold stops the process, a count whose
// product with the element size wraps around included.
TEST(NodeMessageBuilderDeathTest, ArraysPastTheMessageLimitAreFatal) {
  NodeMessageBuilder message(NodeMessageKind::kReferNode, 48);
  const uint64_t elements[2] = {1, 2};
  // Offset 0 stands for no array, which is what zero elements give.
  EXPECT_EQ(message.AppendElements(elements, 8, 0), 0u);
  EXPECT_NE(message.AppendElements(elements, 8, 2), 0u);
  // The checks come before any element is read.
  EXPECT_DEATH(message.AppendElements(elements, 8, size_t{1} << 61), "");
  // With a 64-bit size_t, 16 * (2^60 + 1) wraps to 16, which would pass for a small array if only
  // the product were checked.
  EXPECT_DEATH(message.AppendElements(elements, 16, (size_t{1} << 60) + 1), "");
  // Nothing wraps in this product: 4294967295 bytes just fit 32 bits, but not together with the
  // block ahead of them.
  EXPECT_DEATH(message.AppendElements(elements, 1, size_t{UINT32_MAX}), "");
}

TEST(NodeMessageValidationTest, FieldsAreCheckedAgainstTheirKind) {
  FakeTransportHub hub;
  const NexoDriverHandle transport = hub.CreatePair().first;
  struct Case {
    const char* what;
    NodeMessageKind kind;
    // May be smaller than the kind's full block, as from a sender that knows fewer versions.
    uint32_t block_size;
    // Fills the block; may attach driver objects.
    void (*fill)(NodeMessageBuilder&);
    // What ValidateParameters must return; parsing has to succeed in the invalid cases too.
    bool valid;
  } cases[] = {
      {"greeting with every version", NodeMessageKind::kBrokerGreeting, 64,
       [](NodeMessageBuilder& m) { m.Set<uint32_t>(48, kNoDriverObject); },
       true},
      {"greeting of an older sender", NodeMessageKind::kBrokerGreeting, 56,
       [](NodeMessageBuilder& m) { m.Set<uint32_t>(48, kNoDriverObject); },
       true},
      {"greeting short of its first version", NodeMessageKind::kBrokerGreeting,
       48, [](NodeMessageBuilder&) {}, false},
      {"greeting naming an object not there", NodeMessageKind::kBrokerGreeting,
       64, [](NodeMessageBuilder& m) { m.Set<uint32_t>(48, 0); }, false},
      {"features outside the message", NodeMessageKind::kNodeGreeting, 24,
       [](NodeMessageBuilder& m) { m.Set<uint32_t>(16, 4096); }, false},
      {"introduction, side B", NodeMessageKind::kIntroduction, 48,
       [](NodeMessageBuilder& m) {
         // Byte 24 holds the side and byte 25 the node type; 1 is accepted in both, while the
         // cases below show 2 refused in either.
         m.Set<uint8_t>(24, 1);
         m.Set<uint8_t>(25, 1);
         // Having no object must be said outright: a 0 here would name the first attached object,
         // and there is none.
         m.Set<uint32_t>(32, kNoDriverObject);
         m.Set<uint32_t>(36, kNoDriverObject);
       },
       true},
      {"introduction, side 2", NodeMessageKind::kIntroduction, 48,
       [](NodeMessageBuilder& m) {
         m.Set<uint8_t>(24, 2);
         // The object fields are in order here, so the side alone is at fault.
         m.Set<uint32_t>(32, kNoDriverObject);
         m.Set<uint32_t>(36, kNoDriverObject);
       },
       false},
      {"introduction, node type 2", NodeMessageKind::kIntroduction, 48,
       [](NodeMessageBuilder& m) {
         m.Set<uint8_t>(25, 2);
         m.Set<uint32_t>(32, kNoDriverObject);
         m.Set<uint32_t>(36, kNoDriverObject);
       },
       false},
      {"two fields, two objects", NodeMessageKind::kReferralDone, 56,
       [](NodeMessageBuilder& m) {
         m.Set<uint32_t>(40, m.AppendDriverObject(NewRegion()));
         m.Set<uint32_t>(44, m.AppendDriverObject(NewRegion()));
       },
       true},
      {"two fields, one object", NodeMessageKind::kReferralDone, 56,
       [](NodeMessageBuilder& m) {
         m.Set<uint32_t>(40, m.AppendDriverObject(NewRegion()));
         // Both fields now name object 0; an object may be claimed by one field only.
         m.Set<uint32_t>(44, 0);
       },
       false},
      {"objects of a parcel, all there", NodeMessageKind::kParcelMessage, 72,
       [](NodeMessageBuilder& m) {
         m.AppendDriverObject(NewRegion());
         m.AppendDriverObject(NewRegion());
         // Offset 64 holds the index of the first object and 68 their number, so 0 and 2 claim
         // exactly the two attached.
         m.Set<uint32_t>(64, 0);
         m.Set<uint32_t>(68, 2);
       },
       true},
      {"objects of a parcel beyond the table", NodeMessageKind::kParcelMessage,
       72,
       [](NodeMessageBuilder& m) {
         m.AppendDriverObject(NewRegion());
         // Starting at 1 with a count of 1 needs an object at index 1, but the single one attached
         // has index 0.
         m.Set<uint32_t>(64, 1);
         m.Set<uint32_t>(68, 1);
       },
       false},
      {"route records cut short", NodeMessageKind::kParcelMessage, 72,
       [](NodeMessageBuilder& m) {
         uint8_t record[96] = {};
         const uint32_t at = m.AppendElements(record, 96, 1);
         m.Set<uint32_t>(56, at);
         // The array claims a second record the message does not hold.
         m.Set<uint32_t>(at - 24 + 4, 2);
       },
       false},
  };
  for (const Case& c : cases) {
    NodeMessageBuilder message(c.kind, c.block_size);
    c.fill(message);
    Received received;
    Receive(message, transport, received);
    // The failure is already recorded in Receive; going on would dereference an empty optional.
    if (!received.reader) continue;
    EXPECT_EQ(received.reader->ValidateParameters(
                  VersionsOfKind(static_cast<uint8_t>(c.kind))),
              c.valid)
        << c.what;
  }
}

// Bytes appended in place leave the message exactly as a copy into it
// would, whatever their length and whatever is appended after them.
TEST(NodeMessageBuilderTest, BytesAppendedInPlaceMatchACopiedAppend) {
  using Delivery = node_messages::ParcelMessage;
  // 8 and 4096 are multiples of eight and the others are not, so arrays that end on an 8-byte
  // boundary and arrays that don't are both tried.
  for (size_t count : {1u, 7u, 8u, 13u, 4096u}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> data(count);
    // Neighbouring bytes differ (3, 8, 13 and so on), so data shifted by a byte would show.
    for (size_t i = 0; i < count; ++i) data[i] = uint8_t(i * 5 + 3);
    const uint32_t types[] = {1, 2, 3};
    NodeMessageBuilder copied = Delivery::Write();
    copied.Set(Delivery::kSequenceNumber, uint64_t{77});
    const uint32_t copied_at = copied.AppendBytes(data);
    copied.AppendElements(types, sizeof(uint32_t), 3);

    NodeMessageBuilder in_place = Delivery::Write();
    in_place.Set(Delivery::kSequenceNumber, uint64_t{77});
    // Asked before the append, since it tells how much room the buffer must leave ahead of the
    // data for the message so far and the array's header.
    const size_t offset = in_place.NextArrayDataOffset();
    // Whatever the front of the buffer held is overwritten.
    std::vector<uint8_t> buffer(offset, 0xAB);
    buffer.insert(buffer.end(), data.begin(), data.end());
    const uint32_t in_place_at =
        in_place.AppendBytesInPlace(std::move(buffer), count);
    in_place.AppendElements(types, sizeof(uint32_t), 3);

    EXPECT_EQ(in_place_at, copied_at);
    // The append returns where the array's header is; the data begins right after that header.
    EXPECT_EQ(offset, copied_at + kArrayHeaderSize);
    EXPECT_EQ(in_place.bytes(), copied.bytes());
  }
  NodeMessageBuilder empty = Delivery::Write();
  const std::vector<uint8_t> before = empty.bytes();
  // As with AppendElements, no bytes means no array: the result is 0 and the message keeps its
  // size and content.
  EXPECT_EQ(empty.AppendBytesInPlace({}, 0), 0u);
  EXPECT_EQ(empty.bytes(), before);
}

TEST(NodeMessageValidationTest, AnIdThatNamesNoKindHasNothingToCheck) {
  EXPECT_TRUE(VersionsOfKind(8).empty());
  EXPECT_TRUE(VersionsOfKind(68).empty());
  // The block is nothing but its own 8-byte head.
  NodeMessageBuilder message(static_cast<NodeMessageKind>(8), 8);
  std::optional<NodeMessageReader> reader =
      NodeMessageReader::Parse(message.bytes());
  ASSERT_TRUE(reader);
  // With no versions to check the answer is true, so a true result does not show that the kind is
  // known.
  EXPECT_TRUE(reader->ValidateParameters(VersionsOfKind(8)));
}

}  // namespace
}  // namespace nexo
