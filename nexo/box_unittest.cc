/*
 * Tests whether a Box may be sent through a router, and who ends its contents when it is closed,
 * unboxed or dropped. The fixture opens a pair of routers and closes both afterwards; the
 * sendability checks use a_. Destructor runs are counted in a global that SetUp clears, so a test
 * reads its own count.
 */
#include "nexo/box.h"

#include <memory>

#include "gtest/gtest.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/router.h"

namespace nexo {
namespace {

// A global, because the destructor is passed as a plain function pointer and cannot carry a test's
// state.
int g_destroyed = 0;
void CountDestroy(uintptr_t, uint32_t, const void*) { ++g_destroyed; }

NexoResult RefusingSerializer(uintptr_t, uint32_t, const void*, void*,
                              size_t*, NexoHandle*, size_t*) {
  return NEXO_RESULT_FAILED_PRECONDITION;
}

class BoxTest : public testing::Test {
 protected:
  void SetUp() override {
    g_destroyed = 0;
    auto pair = Router::OpenPortals();
    a_ = std::move(pair.first);
    b_ = std::move(pair.second);
  }
  void TearDown() override {
    EXPECT_EQ(a_->Close(), NEXO_RESULT_OK);
    EXPECT_EQ(b_->Close(), NEXO_RESULT_OK);
  }
  Ref<ParcelObject> SubparcelWith(Ref<APIObject> object) {
    auto parcel = std::make_unique<Parcel>();
    std::vector<Ref<APIObject>> objects;
    // A null object gives a parcel with an empty object list, not a list holding a null reference.
    if (object) objects.push_back(std::move(object));
    parcel->SetObjects(std::move(objects));
    return MakeRefCounted<ParcelObject>(std::move(parcel));
  }

  Ref<Router> a_, b_;
};

TEST_F(BoxTest, CanSendFromFollowsTheContents) {
  // Both objects are declared before the boxes that hold their handles, so they are destroyed
  // after them.
  FakeDriverObject serializable;
  FakeDriverObject unserializable;
  unserializable.serializable = false;
  struct Case {
    const char* name;
    Ref<Box> box;
    bool want;
  } cases[] = {
      {"driver object", MakeRefCounted<Box>(OwnedDriverObject(
                            &FakeDriver(), serializable.handle())),
       true},
      {"driver handle 0",
       MakeRefCounted<Box>(OwnedDriverObject(&FakeDriver(), 0)), false},
      {"unserialisable driver object",
       MakeRefCounted<Box>(
           OwnedDriverObject(&FakeDriver(), unserializable.handle())),
       false},
      {"application object",
       MakeRefCounted<Box>(ApplicationObject(7, nullptr, nullptr)), true},
      {"empty subparcel", MakeRefCounted<Box>(SubparcelWith(nullptr)), true},
      {"subparcel with a refusing object",
       MakeRefCounted<Box>(SubparcelWith(MakeRefCounted<Box>(
           OwnedDriverObject(&FakeDriver(), unserializable.handle())))),
       false},
  };
  for (Case& c : cases) {
    // The application object has no serialiser yet is expected to be sendable. A subparcel follows
    // its contents: one refusing object makes the whole box unsendable.
    EXPECT_EQ(c.box->CanSendFrom(*a_), c.want) << c.name;
    EXPECT_EQ(c.box->Close(), NEXO_RESULT_OK);
  }
  NexoBoxContents contents{};
  EXPECT_EQ(cases[0].box->Peek(contents), NEXO_RESULT_INVALID_ARGUMENT)
      << "a closed box is empty";
}

TEST_F(BoxTest, ApplicationDestructorRunsOnceUnlessUnboxed) {
  // Two closes and the final drop together run the destructor once.
  auto closed = MakeRefCounted<Box>(ApplicationObject(1, nullptr,
                                                      &CountDestroy));
  EXPECT_EQ(closed->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(closed->Close(), NEXO_RESULT_OK);
  closed.reset();
  EXPECT_EQ(g_destroyed, 1);

  auto unboxed = MakeRefCounted<Box>(ApplicationObject(2, nullptr,
                                                       &CountDestroy));
  NexoBoxContents contents{};
  // Unboxing hands the object and its destructor to the caller, so dropping the emptied box leaves
  // the count at 1.
  ASSERT_EQ(unboxed->Unbox(contents), NEXO_RESULT_OK);
  EXPECT_EQ(contents.type, NEXO_BOX_TYPE_APPLICATION_OBJECT);
  EXPECT_EQ(contents.object, 2u);
  EXPECT_EQ(contents.destructor, &CountDestroy);
  EXPECT_EQ(unboxed->Unbox(contents), NEXO_RESULT_INVALID_ARGUMENT);
  unboxed.reset();
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(BoxTest, DroppedBoxClosesItsDriverObject) {
  FakeDriverObject object;
  // The temporary box dies at the end of this statement, before the count is read.
  MakeRefCounted<Box>(OwnedDriverObject(&FakeDriver(), object.handle()));
  EXPECT_EQ(object.closes, 1);
}

TEST_F(BoxTest, ApplicationObjectSerializability) {
  EXPECT_FALSE(ApplicationObject(1, nullptr, nullptr).IsSerializable());
  EXPECT_FALSE(
      ApplicationObject(1, &RefusingSerializer, nullptr).IsSerializable());
}

}  // namespace
}  // namespace nexo
