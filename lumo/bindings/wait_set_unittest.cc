#include "lumo/bindings/wait_set.h"

#include <algorithm>
#include <vector>

#include "base/synchronization/waitable_event.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

class WaitSetTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }

  // One Wait with room for `room` handles.
  struct Outcome {
    base::WaitableEvent* event = nullptr;
    std::vector<LumoHandle> handles;
    std::vector<LumoResult> results;
  };
  Outcome WaitOnce(WaitSet& set, size_t room) {
    Outcome out;
    std::vector<LumoHandle> handles(room);
    std::vector<LumoResult> results(room);
    size_t count = room;
    set.Wait(&out.event, &count, handles.data(), results.data());
    out.handles.assign(handles.begin(), handles.begin() + count);
    out.results.assign(results.begin(), results.begin() + count);
    return out;
  }

  void WriteEmpty(LumoHandle pipe) {
    LumoMessageHandle message = 0;
    ASSERT_EQ(SystemThunks::CreateMessage(nullptr, &message), LUMO_RESULT_OK);
    ASSERT_EQ(SystemThunks::WriteMessage(pipe, message, nullptr),
              LUMO_RESULT_OK);
  }
};

TEST_F(WaitSetTest, AnEmptySetReturnsAtOnce) {
  WaitSet set;
  const Outcome out = WaitOnce(set, 1);
  EXPECT_EQ(out.event, nullptr);
  EXPECT_TRUE(out.handles.empty());
}

TEST_F(WaitSetTest, MembershipAnswers) {
  WaitSet set;
  ScopedHandle a, b;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  base::WaitableEvent event;
  struct Case {
    const char* name;
    LumoResult got;
    LumoResult want;
  } cases[] = {
      {"add", set.AddHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE),
       LUMO_RESULT_OK},
      {"add again", set.AddHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE),
       LUMO_RESULT_ALREADY_EXISTS},
      {"remove", set.RemoveHandle(a.get()), LUMO_RESULT_OK},
      {"remove again", set.RemoveHandle(a.get()), LUMO_RESULT_NOT_FOUND},
      {"add event", set.AddEvent(&event), LUMO_RESULT_OK},
      {"add event again", set.AddEvent(&event), LUMO_RESULT_ALREADY_EXISTS},
      {"remove event", set.RemoveEvent(&event), LUMO_RESULT_OK},
      {"remove event again", set.RemoveEvent(&event), LUMO_RESULT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST_F(WaitSetTest, ReadyHandlesComeLowestFirst) {
  WaitSet set;
  ScopedHandle a, a_peer, b, b_peer;
  ASSERT_EQ(CreateMessagePipe(a, a_peer), LUMO_RESULT_OK);
  ASSERT_EQ(CreateMessagePipe(b, b_peer), LUMO_RESULT_OK);
  ASSERT_EQ(set.AddHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE),
            LUMO_RESULT_OK);
  ASSERT_EQ(set.AddHandle(b.get(), LUMO_HANDLE_SIGNAL_READABLE),
            LUMO_RESULT_OK);
  WriteEmpty(b_peer.get());
  WriteEmpty(a_peer.get());
  const LumoHandle low = std::min(a.get(), b.get());
  const LumoHandle high = std::max(a.get(), b.get());
  Outcome both = WaitOnce(set, 2);
  EXPECT_EQ(both.handles, (std::vector<LumoHandle>{low, high}));
  EXPECT_EQ(both.results,
            (std::vector<LumoResult>{LUMO_RESULT_OK, LUMO_RESULT_OK}));
  EXPECT_EQ(both.event, nullptr);
  // Still readable, so a wait with room for one reports one of them.
  Outcome one = WaitOnce(set, 1);
  ASSERT_EQ(one.handles.size(), 1u);
  EXPECT_TRUE(one.handles[0] == low || one.handles[0] == high);

  // A peer that goes away makes readability impossible: result 9.
  ScopedHandle c, c_peer;
  ASSERT_EQ(CreateMessagePipe(c, c_peer), LUMO_RESULT_OK);
  ASSERT_EQ(set.RemoveHandle(a.get()), LUMO_RESULT_OK);
  ASSERT_EQ(set.RemoveHandle(b.get()), LUMO_RESULT_OK);
  ASSERT_EQ(set.AddHandle(c.get(), LUMO_HANDLE_SIGNAL_READABLE),
            LUMO_RESULT_OK);
  c_peer.reset();
  Outcome closed = WaitOnce(set, 2);
  ASSERT_EQ(closed.handles, std::vector<LumoHandle>{c.get()});
  EXPECT_EQ(closed.results,
            std::vector<LumoResult>{LUMO_RESULT_FAILED_PRECONDITION});
}

TEST_F(WaitSetTest, ASignalledEventWakesTheWait) {
  WaitSet set;
  ScopedHandle a, a_peer;
  ASSERT_EQ(CreateMessagePipe(a, a_peer), LUMO_RESULT_OK);
  ASSERT_EQ(set.AddHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE),
            LUMO_RESULT_OK);
  base::WaitableEvent event;
  ASSERT_EQ(set.AddEvent(&event), LUMO_RESULT_OK);
  event.Signal();
  const Outcome out = WaitOnce(set, 1);
  EXPECT_EQ(out.event, &event);
  EXPECT_TRUE(out.handles.empty());
}

}  // namespace
}  // namespace lumo
