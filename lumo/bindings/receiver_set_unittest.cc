/*
 * Tests the receiver set with remotes and receivers joined by message pipes, all on one task
 * executor. The fixture's helper puts one pipe end into the set and hands back a remote on the
 * other, and the implementation notes which receiver the set calls current while a message is
 * handled. Messages and disconnects arrive as tasks, so the tests act, run the loop until it is
 * idle and then check.
 */
#include "lumo/bindings/receiver_set.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/echo_interface.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

using ::test::lumom::Echo;
using ::test::lumom::EchoReceiver;
using ::test::lumom::EchoRemote;

// Records which receiver each message came through.
class EchoImpl : public Echo {
 public:
  explicit EchoImpl(ReceiverSetBase* set) : set_(set) {}
  void EchoString(const std::string& value,
                  EchoStringCallback callback) override {
    std::move(callback).Run(value);
  }
  // Asks the set during the call and keeps the answer, because the set clears it once the dispatch
  // ends. The cast holds because EchoEntry supplies each context as an int pointer.
  void Ping(const std::string&) override {
    seen.emplace_back(set_->current_receiver(),
                      static_cast<int*>(set_->current_context()));
  }
  std::vector<std::pair<ReceiverId, int*>> seen;

 private:
  ReceiverSetBase* set_;
};

// The typed element: one bound Echo receiver and its context value.
class EchoEntry : public ReceiverSetEntryState {
 public:
  EchoEntry(Echo* impl, ScopedHandle pipe, int* context,
            base::TaskRunnerRef<base::SequencedTaskRunner> runner)
      : receiver_(impl, std::move(pipe), std::move(runner)),
        context_(context) {}
  void* GetContext() override { return context_; }
  // Called from Add. The filter must go on this receiver's own dispatcher, as it publishes this
  // entry as current; the callback leads back to the set's OnDisconnect with the entry's id
  // already bound.
  void InstallDispatchHooks(
      std::unique_ptr<MessageFilter> filter,
      DisconnectWithReasonCallback on_disconnect) override {
    receiver_.client()->dispatcher()->SetFilter(std::move(filter));
    receiver_.client()->set_connection_error_with_reason_handler(
        std::move(on_disconnect));
  }

 private:
  EchoReceiver receiver_;
  int* context_;
};

class ReceiverSetTest : public testing::Test {
 public:
  void SetUp() override { test::UseCoreThunks(); }

  // Binds a new receiver into the set, with `filter` when given, and
  // returns its remote.
  std::unique_ptr<EchoRemote> AddReceiver(
      int* context, ReceiverId* id,
      std::unique_ptr<MessageFilter> filter = nullptr) {
    ScopedHandle a, b;
    // CHECK and not ASSERT, since gtest's ASSERT macros need a function that returns void.
    CHECK_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
    *id = set_.Add(std::make_unique<EchoEntry>(&impl_, std::move(b), context,
                                               executor_.GetTaskRunner()),
                   std::move(filter));
    return std::make_unique<EchoRemote>(std::move(a),
                                        executor_.GetTaskRunner());
  }

  base::ThreadTaskExecutor executor_;
  ReceiverSetBase set_;
  EchoImpl impl_{&set_};
  int contexts_[4] = {};
};

TEST_F(ReceiverSetTest, IdsAndTheCurrentReceiver) {
  std::vector<std::unique_ptr<EchoRemote>> remotes;
  ReceiverId ids[4];
  for (int i = 0; i < 3; ++i)
    remotes.push_back(AddReceiver(&contexts_[i], &ids[i]));
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[1], 2u);
  EXPECT_EQ(ids[2], 3u);
  EXPECT_TRUE(set_.Remove(2));
  EXPECT_FALSE(set_.Remove(2));
  remotes.push_back(AddReceiver(&contexts_[3], &ids[3]));
  // The counter stood at 3 after the first three adds, so the next id is 4 and the freed 2 stays
  // unused.
  EXPECT_EQ(ids[3], 4u);

  (*remotes[2])->Ping("through 3");
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(impl_.seen.size(), 1u);
  EXPECT_EQ(impl_.seen[0].first, 3u);
  EXPECT_EQ(impl_.seen[0].second, &contexts_[2]);
  EXPECT_EQ(set_.current_receiver(), 0u);
  EXPECT_EQ(set_.current_context(), nullptr);
}

TEST_F(ReceiverSetTest, DisconnectHandlers) {
  // Row one closes with (9, "x") and the with-reason handler gets just that. Row two sets the
  // plain handler last, so it counts 1 and no reason arrives. Row three drops the remote without a
  // reason, which reads as 0 and an empty description.
  struct Case {
    bool plain_handler;
    bool with_reason;
    int want_plain;
    std::vector<std::pair<uint32_t, std::string>> want_reasons;
  } cases[] = {
      {false, true, 0, {{9, "x"}}},
      {true, true, 1, {}},
      {false, false, 0, {{0, ""}}},
  };
  for (const Case& c : cases) {
    int plain = 0;
    std::vector<std::pair<uint32_t, std::string>> reasons;
    ReceiverId seen_id = 0;
    set_.SetDisconnectWithReasonHandler(base::BindReusable(
        [](std::vector<std::pair<uint32_t, std::string>>* reasons,
           ReceiverSetBase* set, ReceiverId* seen, uint32_t reason,
           const std::string& description) {
          reasons->emplace_back(reason, description);
          *seen = set->current_receiver();
        },
        &reasons, &set_, &seen_id));
    // The plain handler, set afterwards, clears the with-reason one.
    if (c.plain_handler) {
      set_.SetDisconnectHandler(
          base::BindReusable([](int* plain) { ++*plain; }, &plain));
    }
    ReceiverId id = 0;
    std::unique_ptr<EchoRemote> remote = AddReceiver(&contexts_[0], &id);
    const size_t before = set_.size();
    if (c.with_reason) {
      remote->client()->CloseWithReason(9, "x");
    } else {
      remote.reset();
    }
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(plain, c.want_plain);
    EXPECT_EQ(reasons, c.want_reasons);
    // Only the with-reason handler records an id, so the row without reasons has none to compare.
    if (!c.want_reasons.empty()) {
      EXPECT_EQ(seen_id, id);
    }
    EXPECT_EQ(set_.size(), before - 1);
    // An empty closure clears both handlers, as this setter also resets the with-reason one. They
    // point at locals of this pass and must not outlive it.
    set_.SetDisconnectHandler(base::ReusableClosure());
  }
}

// Lets messages through or refuses them, counting what it saw.
class SwitchFilter : public MessageFilter {
 public:
  SwitchFilter(bool pass, int* seen) : pass_(pass), seen_(seen) {}
  bool WillDispatch(Message*) override {
    // Counted before the verdict, so a refused message shows up too.
    ++*seen_;
    return pass_;
  }
  void DidDispatchOrReject(Message*, bool) override {}

 private:
  const bool pass_;
  int* seen_;
};

// The filter given with a receiver has the last word: one that refuses a
// message stops its dispatch, and the receiver's pipe fails.
TEST_F(ReceiverSetTest, TheReceiversOwnFilterCanRefuseADispatch) {
  for (bool pass : {true, false}) {
    SCOPED_TRACE(pass ? "passing filter" : "refusing filter");
    impl_.seen.clear();
    int filtered = 0;
    ReceiverId id = 0;
    std::unique_ptr<EchoRemote> remote = AddReceiver(
        &contexts_[0], &id, std::make_unique<SwitchFilter>(pass, &filtered));
    (*remote)->Ping("through the filter");
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(filtered, 1);
    EXPECT_EQ(impl_.seen.size(), pass ? 1u : 0u);
    EXPECT_EQ(remote->client()->encountered_error(), !pass);
    // Holds in both passes by different ways: after a delivered message DidDispatchOrReject clears
    // the current receiver, after a refusal WillDispatch does it itself.
    EXPECT_EQ(set_.current_receiver(), 0u);
    // Drops the passing receiver, whose filter still points at this pass's counter.
    set_.Clear();
  }
}

TEST_F(ReceiverSetTest, ClearClosesEveryReceiverAndKeepsCounting) {
  int gone = 0;
  set_.SetDisconnectHandler(
      base::BindReusable([](int* gone) { ++*gone; }, &gone));
  std::vector<std::unique_ptr<EchoRemote>> remotes;
  ReceiverId ids[3];
  for (int i = 0; i < 2; ++i)
    remotes.push_back(AddReceiver(&contexts_[i], &ids[i]));

  set_.Clear();
  EXPECT_EQ(set_.size(), 0u);
  (*remotes[0])->Ping("after clear");
  // The receiving ends are gone, so this message reaches no implementation, and both remotes find
  // their pipes broken once the loop runs.
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(remotes[0]->client()->encountered_error());
  EXPECT_TRUE(remotes[1]->client()->encountered_error());
  EXPECT_TRUE(impl_.seen.empty());
  EXPECT_EQ(gone, 0);

  // Ids go on from where they were, and the handler is still there.
  remotes.push_back(AddReceiver(&contexts_[2], &ids[2]));
  EXPECT_EQ(ids[2], 3u);
  EXPECT_FALSE(set_.Remove(ids[0]));
  EXPECT_EQ(set_.size(), 1u);
  remotes[2].reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(set_.size(), 0u);
}

}  // namespace
}  // namespace lumo
