/*
 * Exercises the pipe regions over the core thunks of the test library, following the handle as it
 * moves into a region and back. Each fixture test makes a fresh pipe, then checks who holds the
 * handle after success, failure or a dropped region, and which bytes reach the reading side. A
 * table covers the rounding and limits of the body pipe capacity.
 */
#include "services/network/loader/pipe_regions.h"

#include <cstring>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace network {
namespace {

class PipeRegionsTest : public testing::Test {
 protected:
  // Has to run before MakePipe, which already calls through the thunks.
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A failed ASSERT here returns only from this helper, so the test body would go on with invalid
  // handles.
  void MakePipe(uint32_t capacity) {
    const uint32_t options[4] = {16, 0, 1, capacity};
    LumoHandle producer = 0, consumer = 0;
    ASSERT_EQ(lumo::SystemThunks::Entry136(options, &producer, &consumer),
              LUMO_RESULT_OK);
    producer_ = lumo::ScopedHandle(producer);
    consumer_ = lumo::ScopedHandle(consumer);
  }

  lumo::ScopedHandle producer_;
  lumo::ScopedHandle consumer_;
};

TEST_F(PipeRegionsTest, WriteRegionsAreCappedAndCommitWhatWasWritten) {
  MakePipe(1 << 20);
  std::shared_ptr<PipeWriteRegion> region;
  ASSERT_EQ(PipeWriteRegion::Begin(&producer_, &region), LUMO_RESULT_OK);
  EXPECT_FALSE(producer_.is_valid());
  EXPECT_EQ(region->size(), 65536u);
  auto buffer = net::MakeNetBuffer<PipeRegionNetBuffer>(region, 100);
  // 65536 less the offset of 100.
  EXPECT_EQ(buffer->size(), 65436);
  std::memcpy(buffer->data(), "body", 4);
  // The count starts at the region's beginning, not the buffer's: 100 skipped bytes plus the 4 of
  // "body".
  producer_ = region->Complete(104);
  region.reset();
  ASSERT_TRUE(producer_.is_valid());

  std::shared_ptr<PipeReadRegion> read;
  ASSERT_EQ(PipeReadRegion::Begin(&consumer_, &read), LUMO_RESULT_OK);
  ASSERT_EQ(read->size(), 104u);
  EXPECT_EQ(std::string(read->data() + 100, 4), "body");
  consumer_ = read->Complete(104);
  EXPECT_TRUE(consumer_.is_valid());
}

TEST_F(PipeRegionsTest, AFullPipeLeavesTheHandleWithTheCaller) {
  MakePipe(16);
  std::shared_ptr<PipeWriteRegion> region;
  ASSERT_EQ(PipeWriteRegion::Begin(&producer_, &region), LUMO_RESULT_OK);
  ASSERT_EQ(region->size(), 16u);
  producer_ = region->Complete(16);
  // A second reference keeps the completed region alive, so the null check below shows that Begin
  // let go of the caller's pointer even though the region still exists.
  auto held = region;
  const LumoResult result = PipeWriteRegion::Begin(&producer_, &region);
  EXPECT_NE(result, LUMO_RESULT_OK);
  EXPECT_TRUE(producer_.is_valid());
  EXPECT_EQ(region, nullptr);
}

TEST_F(PipeRegionsTest, ADroppedRegionCommitsNothingAndEndsTheData) {
  MakePipe(1024);
  {
    // The inner scope destroys the region without Complete, and the producer handle it owns goes
    // with it.
    std::shared_ptr<PipeWriteRegion> region;
    ASSERT_EQ(PipeWriteRegion::Begin(&producer_, &region), LUMO_RESULT_OK);
    std::memcpy(region->data(), "lost", 4);
  }
  std::shared_ptr<PipeReadRegion> read;
  // Nothing was committed and the producer is closed: the data has ended.
  EXPECT_EQ(PipeReadRegion::Begin(&consumer_, &read),
            LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_TRUE(consumer_.is_valid());
  EXPECT_EQ(DataPipeCapacity(0), 524288u);
  EXPECT_EQ(DataPipeCapacity(1), 2097152u);
}

TEST(BodyPipeCapacityTest, FollowsTheAnnouncedBodyWithinItsBounds) {
  // Pairs sit on both sides of each limit: 65537 needs 17 pages, which is 69632, while 2097151
  // rounds up to exactly the full capacity.
  const struct {
    int64_t expected;
    uint32_t capacity;
  } kCases[] = {
      {-1, 2097152u},        {0, 4096u},
      {1024, 4096u},         {4096, 4096u},
      {4097, 8192u},         {65536, 65536u},
      {65537, 69632u},       {1048576, 1048576u},
      {2097151, 2097152u},   {2097152, 2097152u},
      {int64_t{1} << 40, 2097152u},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(BodyPipeCapacity(c.expected), c.capacity) << c.expected;
  }
}

}  // namespace
}  // namespace network
