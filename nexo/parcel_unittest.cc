#include "nexo/parcel.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/box.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node_link_memory.h"

namespace nexo {
namespace {

// Link memory over a primary buffer held in `words`.
Ref<NodeLinkMemory> PrimaryBufferMemory(std::vector<uint64_t>& words) {
  words.assign(NodeLinkMemory::kPrimaryBufferSize / 8, 0);
  NodeLinkMemory::InitializePrimaryBuffer(words.data());
  return NodeLinkMemory::Create(
      nullptr, LinkSide::kA, 0,
      DriverMemoryMapping(NexoDriver{}, 0, words.data(),
                          NodeLinkMemory::kPrimaryBufferSize));
}

// A received message's bytes become the parcel's storage without a copy,
// and the parcel reads only its own stretch of them.
TEST(ParcelTest, BytesTakenOverFromAMessageAreViewedInPlace) {
  std::vector<uint8_t> message = {9, 9, 'a', 'b', 'c', 9};
  const uint8_t* start = message.data() + 2;
  Parcel parcel;
  parcel.SetDataFromMessage(std::move(message), start, 3);
  EXPECT_EQ(parcel.data(), start);
  ASSERT_EQ(parcel.data_view().size(), 3u);
  EXPECT_EQ(std::string(parcel.data_view().begin(), parcel.data_view().end()),
            "abc");
  parcel.SetDataSize(2);
  EXPECT_EQ(parcel.data_view().size(), 2u);
  // An empty stretch needs no address inside the buffer.
  parcel.SetDataFromMessage({}, nullptr, 0);
  EXPECT_TRUE(parcel.data_view().empty());
}

// A sender's bytes are copied once into the storage the link's memory
// offers: a fragment when one of that size is free (its header counting
// the bytes), else the heap; either way they are committed whole.
TEST(ParcelTest, CopiedBytesLandInAFragmentWhenOneFitsElseOnTheHeap) {
  std::vector<uint64_t> words;
  Ref<NodeLinkMemory> memory = PrimaryBufferMemory(words);
  ASSERT_TRUE(memory);
  const uint8_t* region = reinterpret_cast<const uint8_t*>(words.data());
  struct Case {
    size_t size;
    bool with_memory;
    bool in_fragment;
  } cases[] = {
      {40, true, true},      {3000, true, true},   {40000, true, false},
      {40, false, false},    {0, true, false},     {0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.with_memory);
    std::vector<uint8_t> bytes(c.size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
    Parcel parcel;
    // Old contents of the parcel must not leak into the copy.
    parcel.AllocateData(64);
    memset(parcel.data(), 0xEE, 64);
    if (c.with_memory) {
      parcel.CopyData(bytes, *memory);
    } else {
      parcel.CopyData(bytes);
    }
    EXPECT_EQ(parcel.HasDataFragmentIn(*memory), c.in_fragment);
    ASSERT_EQ(parcel.data_size(), c.size);
    EXPECT_EQ(parcel.allocated_size(), c.size);
    EXPECT_EQ(std::vector<uint8_t>(parcel.data_view().begin(),
                                   parcel.data_view().end()),
              bytes);
    const bool in_region =
        parcel.data() >= region &&
        parcel.data() < region + NodeLinkMemory::kPrimaryBufferSize;
    EXPECT_EQ(in_region, c.in_fragment);
    if (c.in_fragment) {
      uint32_t counted = 0;
      memcpy(&counted, parcel.data() - 8, sizeof(counted));
      EXPECT_EQ(counted, c.size);
      EXPECT_TRUE(parcel.heap_storage().empty());
    } else {
      EXPECT_EQ(parcel.heap_storage().size(), c.size);
    }
  }
}

// A partial allocation of the largest sizes asks the link's memory for the
// most a fragment holds, as one of exactly that much does.
TEST(ParcelTest, PartialAllocationsOfTheLargestSizesAskForTheMost) {
  std::vector<uint64_t> words;
  Ref<NodeLinkMemory> memory = PrimaryBufferMemory(words);
  ASSERT_TRUE(memory);
  Parcel most;
  most.AllocateData(NodeLinkMemory::kMaxFragmentSize, true, *memory);
  ASSERT_TRUE(most.HasDataFragmentIn(*memory));
  const size_t room = most.allocated_size();
  most.AllocateData(0);
  for (size_t size : {SIZE_MAX, SIZE_MAX - 4, SIZE_MAX - 7, SIZE_MAX - 8}) {
    SCOPED_TRACE(size);
    Parcel parcel;
    parcel.AllocateData(size, true, *memory);
    EXPECT_TRUE(parcel.HasDataFragmentIn(*memory));
    EXPECT_EQ(parcel.allocated_size(), room);
  }
}

// Headroom leads the copied bytes in the heap storage, which can then be
// taken out whole with the bytes at that offset; bytes in a fragment or
// without the headroom asked for do not claim to start there.
TEST(ParcelTest, HeapStorageWithHeadroomIsTakenOutWithTheBytesInPlace) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  Parcel parcel;
  parcel.CopyData(bytes, 32);
  EXPECT_TRUE(parcel.HeapBytesStartAt(32));
  EXPECT_FALSE(parcel.HeapBytesStartAt(0));
  EXPECT_EQ(std::vector<uint8_t>(parcel.data_view().begin(),
                                 parcel.data_view().end()),
            bytes);
  parcel.SetDataSize(3);
  // A shortened parcel no longer fills its storage to the end.
  EXPECT_FALSE(parcel.HeapBytesStartAt(32));
  parcel.CopyData(bytes, 32);
  const std::vector<uint8_t> storage = parcel.TakeHeapStorage();
  ASSERT_EQ(storage.size(), 37u);
  EXPECT_EQ(std::vector<uint8_t>(storage.begin(), storage.begin() + 32),
            std::vector<uint8_t>(32, 0));
  EXPECT_EQ(std::vector<uint8_t>(storage.begin() + 32, storage.end()), bytes);
  EXPECT_EQ(parcel.data_size(), 0u);
  EXPECT_FALSE(parcel.HeapBytesStartAt(32));
  parcel.CopyData(bytes);
  EXPECT_TRUE(parcel.HeapBytesStartAt(0));
}

// Objects are handed out from the front, once each; those left are closed
// with the parcel.
TEST(ParcelTest, ConsumedObjectsLeaveTheViewAndTheRestCloseWithTheParcel) {
  FakeDriverObject objects[3];
  std::vector<Ref<APIObject>> boxes;
  for (FakeDriverObject& object : objects) {
    boxes.push_back(
        AdoptRef(new Box(OwnedDriverObject(&FakeDriver(), object.handle()))));
  }
  const APIObject* third = boxes[2].get();
  NexoHandle handles[2] = {0, 0};
  {
    Parcel parcel;
    parcel.SetObjects(std::move(boxes));
    ASSERT_EQ(parcel.objects_view().size(), 3u);
    parcel.ConsumeHandles(handles, 2);
    ASSERT_EQ(parcel.objects_view().size(), 1u);
    EXPECT_EQ(parcel.objects_view()[0].get(), third);
    parcel.ConsumeHandles(nullptr, 0);
    EXPECT_EQ(parcel.objects_view().size(), 1u);
  }
  EXPECT_EQ(objects[0].closes, 0);
  EXPECT_EQ(objects[1].closes, 0);
  EXPECT_EQ(objects[2].closes, 1);
  for (NexoHandle handle : handles) {
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(APIObject::TakeFromHandle(handle)->Close(), NEXO_RESULT_OK);
  }
  EXPECT_EQ(objects[0].closes, 1);
  EXPECT_EQ(objects[1].closes, 1);
}

// An envelope replaced is closed at once; the last one goes with the
// parcel.
TEST(ParcelTest, EnvelopesAreClosedWhenReplacedAndWithTheParcel) {
  FakeDriverObject first, second;
  {
    Parcel parcel;
    parcel.SetEnvelope(OwnedDriverObject(&FakeDriver(), first.handle()));
    EXPECT_EQ(parcel.envelope().handle(), first.handle());
    parcel.SetEnvelope(OwnedDriverObject(&FakeDriver(), second.handle()));
    EXPECT_EQ(first.closes, 1);
    EXPECT_EQ(second.closes, 0);
    EXPECT_EQ(parcel.envelope().handle(), second.handle());
  }
  EXPECT_EQ(first.closes, 1);
  EXPECT_EQ(second.closes, 1);
}

}  // namespace
}  // namespace nexo
