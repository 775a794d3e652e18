#include "nexo/parcel.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/box.h"
#include "nexo/fake_driver_for_testing.h"

namespace nexo {
namespace {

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
    APIObject::TakeFromHandle(handle)->Close();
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
