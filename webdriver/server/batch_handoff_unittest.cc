#include "webdriver/server/batch_handoff.h"

#include <vector>

#include "gtest/gtest.h"

namespace webdriver {
namespace {

// Batches come out in the order they went in, across the growth of the
// queue; the vectors come back, so that a sender gets the room of a batch
// done with, and the receiver's spares have it too.
TEST(BatchHandoffTest, KeepsOrderAndReusesTheVectors) {
  BatchHandoff<int> handoff;
  std::vector<int> batch;
  for (int i = 0; i < 10; ++i) {
    batch = {i, i + 100};
    handoff.Push(&batch);
    EXPECT_TRUE(batch.empty());
  }
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ((std::vector<int>{i, i + 100}), handoff.Pop());
  EXPECT_TRUE(handoff.Pop().empty());

  std::vector<int> room;
  room.reserve(64);
  const int* const room_data = room.data();
  handoff.Recycle(std::move(room));
  batch = {7};
  handoff.Push(&batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(room_data, batch.data());
  std::vector<int> out = handoff.Pop();
  EXPECT_EQ(std::vector<int>{7}, out);
  const int* const out_data = out.data();
  handoff.Recycle(std::move(out));
  std::vector<int> spare = handoff.TakeSpare();
  EXPECT_TRUE(spare.empty());
  EXPECT_EQ(out_data, spare.data());
}

}  // namespace
}  // namespace webdriver
