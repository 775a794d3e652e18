/*
 * Checks how messages are created, replaced, fed and dropped across the manager, its collectors
 * and the fan-out. The tests that feed data register collectors with a manager, get a fan-out for
 * a request id, push bytes through it and read the stored message back with Find. Collectors are
 * removed and request ids reused midway, because the fan-out holds weak handles and has to skip
 * what has gone. The other tests cover the cases that give no fan-out, and a counter destroyed
 * before its collector.
 */
#include "services/network/network_context/durable_messages.h"

#include <memory>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace network {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(DurableMessagesTest, AnAccumulatorFeedsTheLiveMessagesOfEveryCollector) {
  DurableMessageCounter counter;
  DurableMessageCollectorManager manager;
  const base::RandomToken profile(1, 2);
  const base::RandomToken other(3, 4);
  // Only this collector is given the counter, so an accumulator over two collectors still counts
  // 1.
  DurableMessageCollector* first = manager.AddCollector(profile, counter.GetWeakHandle());
  DurableMessageCollector* second = manager.AddCollector(profile);
  DurableMessageCollector* elsewhere = manager.AddCollector(other);

  std::unique_ptr<DurableMessageAccumulator> accumulator =
      GetDurableMessageAccumulator(&manager, profile, "req-1");
  ASSERT_NE(accumulator, nullptr);
  EXPECT_EQ(accumulator->size(), 2u);
  EXPECT_EQ(counter.count(), 1u);
  EXPECT_EQ(elsewhere->size(), 0u);

  accumulator->AddBytes(Bytes("hello "));
  accumulator->AddBytes(Bytes("world"));
  accumulator->MarkComplete();
  for (DurableMessageCollector* collector : {first, second}) {
    const DurableMessage* message = collector->Find("req-1");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->bytes(), Bytes("hello world"));
    EXPECT_TRUE(message->completed());
    EXPECT_EQ(message->request_id(), "req-1");
    EXPECT_EQ(message->collector(), collector);
  }

  // A new message under the same id replaces the old one, which the old
  // accumulator then skips.
  std::unique_ptr<DurableMessageAccumulator> next =
      GetDurableMessageAccumulator(&manager, profile, "req-1");
  // Creations are counted, not survivors: the replacement brings the count to 2 while the
  // collector still stores one message.
  EXPECT_EQ(counter.count(), 2u);
  EXPECT_EQ(first->size(), 1u);
  // The deque keeps one handle per creation, so the replaced message leaves a dead handle at index
  // 0.
  ASSERT_EQ(first->in_creation_order().size(), 2u);
  EXPECT_FALSE(first->in_creation_order()[0]);
  // The messages behind this accumulator were completed, and a completed message takes no more
  // bytes. The call is allowed only because both were replaced and their handles are dead.
  accumulator->AddBytes(Bytes("late"));
  next->AddBytes(Bytes("new"));
  EXPECT_EQ(first->Find("req-1")->bytes(), Bytes("new"));
  EXPECT_FALSE(first->Find("req-1")->completed());

  // A removed collector's messages die with it.
  manager.RemoveCollector(second);
  // The fan-out still holds a handle to the removed collector's message; only the first
  // collector's message grows, from "new" to "new!".
  next->AddBytes(Bytes("!"));
  EXPECT_EQ(first->Find("req-1")->bytes(), Bytes("new!"));
}

TEST(DurableMessagesTest, NoAccumulatorWithoutTokenRequestIdOrManager) {
  DurableMessageCollectorManager manager;
  // With a collector under this token, the calls below that pass it fail for another argument, not
  // for want of a collector.
  manager.AddCollector(base::RandomToken(1, 1));
  EXPECT_EQ(GetDurableMessageAccumulator(&manager, base::RandomToken(), "r"),
            nullptr);
  EXPECT_EQ(GetDurableMessageAccumulator(&manager, base::RandomToken(1, 1), ""),
            nullptr);
  EXPECT_EQ(GetDurableMessageAccumulator(nullptr, base::RandomToken(1, 1), "r"),
            nullptr);
  // A token without collectors gives none either.
  EXPECT_EQ(GetDurableMessageAccumulator(&manager, base::RandomToken(9, 9), "r"),
            nullptr);
}

TEST(DurableMessagesTest, AFanOutHandsEveryLiveCollectorItsOwnDecodingTypes) {
  DizirireDurableMessageCollectorManager manager;
  const base::RandomToken profile(5, 6);
  DurableMessageCollector* first = manager.AddCollector(profile);
  DurableMessageCollector* second = manager.AddCollector(profile);
  std::unique_ptr<DurableMessageCollectorFanOut> fan_out =
      GetDurableMessageAccumulator(&manager, profile, "req-9");
  ASSERT_NE(fan_out, nullptr);
  ASSERT_EQ(fan_out->size(), 2u);

  fan_out->OnDecodingTypes({1, 3});
  fan_out->OnDecodingTypes({2});
  fan_out->OnBodyBytes(Bytes("abc"));
  // The second collector goes; the fan-out keeps feeding the first only.
  manager.RemoveCollector(second);
  // An empty list replaces too: after {1, 3} and {2} the kept message ends with no types.
  fan_out->OnDecodingTypes({});
  fan_out->OnBodyBytes(Bytes("d"));
  fan_out->OnComplete();

  const DizirireDurableMessageCollector* kept = first->Find("req-9");
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->decoding_types().empty());
  EXPECT_EQ(kept->bytes(), Bytes("abcd"));
  EXPECT_TRUE(kept->completed());

  // A list given once replaces the earlier one, not appended to it.
  std::unique_ptr<DurableMessageCollectorFanOut> next =
      GetDurableMessageAccumulator(&manager, profile, "req-10");
  next->OnDecodingTypes({4, 4});
  next->OnDecodingTypes({7});
  EXPECT_EQ(first->Find("req-10")->decoding_types(), std::vector<int32_t>{7});
}

TEST(DurableMessagesTest, ACounterThatWentIsNotTouched) {
  {
    // Locals die in reverse order, so in this block the collector goes before its counter.
    DurableMessageCounter counter;
    DurableMessageCollector counted(counter.GetWeakHandle());
    counted.CreateMessage("a");
    counted.CreateMessage("b");
    EXPECT_EQ(counter.count(), 2u);
  }
  auto counter = std::make_unique<DurableMessageCounter>();
  DurableMessageCollector counted(counter->GetWeakHandle());
  counter.reset();
  // A live handle shows that the message was made although no counter is left to increment.
  EXPECT_TRUE(counted.CreateMessage("a"));
  EXPECT_EQ(counted.size(), 1u);
}

}  // namespace
}  // namespace network
