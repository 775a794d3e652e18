#include "lumo/bindings/message_dispatch_context.h"

#include "base/threading/sequence_local_storage_map.h"
#include "gtest/gtest.h"
#include "lumo/core/lumo_features.h"

namespace lumo {
namespace {

// Nested contexts stack and unwind, in either storage form of a
// sequence's slot, and per thread outside any sequence's task.
TEST(MessageDispatchContextTest, NestedContextsStackPerSequence) {
  for (const bool inline_slot : {true, false}) {
    SCOPED_TRACE(inline_slot ? "inline" : "held");
    ScopedLumoFeatureForTesting feature(kLumoBindingsInlineSLS, inline_slot);
    Message first_message, second_message;
    base::SequenceLocalSlotMap sequence_a, sequence_b;
    {
      base::ScopedSetSequenceLocalSlotMap running(&sequence_a);
      EXPECT_EQ(MessageDispatchContext::Current(), nullptr);
      MessageDispatchContext outer(&first_message);
      EXPECT_EQ(MessageDispatchContext::Current(), &outer);
      {
        // Another sequence's task on this thread sees none of A's.
        base::ScopedSetSequenceLocalSlotMap other(&sequence_b);
        EXPECT_EQ(MessageDispatchContext::Current(), nullptr);
        MessageDispatchContext in_b(&second_message);
        EXPECT_EQ(MessageDispatchContext::Current(), &in_b);
      }
      {
        MessageDispatchContext inner(&second_message);
        EXPECT_EQ(MessageDispatchContext::Current(), &inner);
      }
      EXPECT_EQ(MessageDispatchContext::Current(), &outer);
    }
    // Outside any sequence: the thread's own, untouched by the above.
    EXPECT_EQ(MessageDispatchContext::Current(), nullptr);
    MessageDispatchContext on_thread(&first_message);
    EXPECT_EQ(MessageDispatchContext::Current(), &on_thread);
  }
}

}  // namespace
}  // namespace lumo
