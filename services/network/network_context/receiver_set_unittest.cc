/*
 * Drives two receiver sets over message pipes on one thread: one set shares a single
 * implementation among its pipes, the other owns an implementation for each pipe. A test keeps one
 * end of a pipe, gives the other to the set, then sends a notice or closes an end. Notices and
 * disconnects arrive as tasks, so they are checked after the loop has run idle, while the effects
 * of Remove and Clear are checked at once. Handlers and implementations report through counters
 * and lists that the test owns and they reach by pointer.
 */
#include "services/network/network_context/receiver_set.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/gssapi_library_load_observer.lumom.h"

namespace network {
namespace {

using Observer = lumom::GssapiLibraryLoadObserver;
using ObserverReceiver = lumom::GssapiLibraryLoadObserverReceiver;
using ObserverRemote = lumom::GssapiLibraryLoadObserverRemote;

// Notes, for each notice, the receiver the set says it came on, and counts
// its own destruction.
class RecordingObserver : public Observer {
 public:
  // `destroyed` may be null, which turns the counting off. The counter is not owned and must
  // outlive the observer, whose destructor writes to it.
  explicit RecordingObserver(int* destroyed = nullptr)
      : destroyed_(destroyed) {}
  ~RecordingObserver() override {
    if (destroyed_) ++*destroyed_;
  }
  void OnBeforeGssapiLibraryLoad() override {
    ++notices;
    // The id has to be asked for here, inside the dispatch, because the set reports 0 outside one.
    // With `current` unset the notice is still counted but no id is recorded.
    if (current) seen.push_back(current.Run());
  }

  base::ReusableCallback<lumo::ReceiverId()> current;
  std::vector<lumo::ReceiverId> seen;
  int notices = 0;

 private:
  int* destroyed_;
};

class ReceiverSetTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
  static void Settle() { base::RunLoop().RunUntilIdle(); }

  // A new pipe: the end to keep and the pending receiver to add.
  static std::pair<lumo::ScopedHandle, lumo::PendingReceiverHandle> Pipe() {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    return {std::move(ours), lumo::PendingReceiverHandle(std::move(theirs))};
  }
  // Reads the signals as they stand, without running the loop. The state starts zeroed, so the
  // answer is false unless the query sets the peer-closed bit.
  static bool PeerClosed(const lumo::ScopedHandle& end) {
    LumoHandleSignalsState state{};
    lumo::SystemThunks::QueryHandleSignalsState(end.get(), &state);
    return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
  }
  // Takes the end over, so the pipe closes when `remote` dies on return. The notice is delivered
  // by then, but the disconnect is not: a caller that wants to see it must call Settle again.
  void Notify(lumo::ScopedHandle end) {
    ObserverRemote remote(std::move(end), executor_.GetTaskRunner());
    remote->OnBeforeGssapiLibraryLoad();
    Settle();
  }

  // Gives this thread the task runner that entries and remotes bind to. As a fixture member it
  // outlives the sets and remotes made in a test body.
  base::ThreadTaskExecutor executor_;
};

TEST_F(ReceiverSetTest, ASharedSetServesOneImplementationOnEveryPipe) {
  // Declared before the set so that it is destroyed after it; the set keeps only a plain pointer.
  RecordingObserver impl;
  SharedReceiverSet<Observer, ObserverReceiver> set(&impl);
  impl.current = base::BindReusable(
      [](SharedReceiverSet<Observer, ObserverReceiver>* set) {
        return set->current_receiver();
      },
      &set);
  std::vector<size_t> sizes_in_handler;
  set.set_disconnect_handler(base::BindReusable(
      [](std::vector<size_t>* sizes,
         SharedReceiverSet<Observer, ObserverReceiver>* set) {
        sizes->push_back(set->size());
      },
      &sizes_in_handler, &set));

  std::vector<lumo::ScopedHandle> ends;
  std::vector<lumo::ReceiverId> ids;
  for (int i = 0; i < 3; ++i) {
    auto [ours, pending] = Pipe();
    ids.push_back(set.Add(std::move(pending)));
    ends.push_back(std::move(ours));
  }
  EXPECT_EQ(ids, (std::vector<lumo::ReceiverId>{1, 2, 3}));
  // An invalid handle is turned away before it reaches the underlying set, so it takes no id: the
  // next valid receiver below gets 4, not 5.
  EXPECT_EQ(set.Add(lumo::PendingReceiverHandle()), 0u);
  EXPECT_EQ(set.size(), 3u);

  // The notice through the second pipe is seen as coming on receiver 2.
  ObserverRemote second(std::move(ends[1]), executor_.GetTaskRunner());
  second->OnBeforeGssapiLibraryLoad();
  Settle();
  EXPECT_EQ(impl.seen, std::vector<lumo::ReceiverId>{2});
  EXPECT_EQ(set.current_receiver(), 0u);

  // A closed pipe has left the set when the handler runs.
  ends[0].reset();
  Settle();
  // Three receivers less the closed one make 2. A 3 here would mean that the handler ran before
  // the entry was dropped.
  EXPECT_EQ(sizes_in_handler, std::vector<size_t>{2});

  // Removing closes the pipe and runs no handler.
  EXPECT_TRUE(set.Remove(3));
  EXPECT_FALSE(set.Remove(3));
  // No Settle comes before this check, so the pipe must close within Remove itself.
  EXPECT_TRUE(PeerClosed(ends[2]));
  EXPECT_EQ(sizes_in_handler.size(), 1u);

  set.Clear();
  Settle();
  EXPECT_TRUE(set.empty());
  // The loop has run since both the Remove and the Clear, so a handler that either had posted
  // would show up here as a second entry.
  EXPECT_EQ(sizes_in_handler.size(), 1u);
  // The far end went with the Clear, so this notice reaches nobody and the count stays at 1.
  second->OnBeforeGssapiLibraryLoad();
  Settle();
  EXPECT_EQ(impl.notices, 1);

  // After a clear ids go on, so a removal asked for under an old id leaves
  // the new receiver alone; the handler is kept.
  auto [ours, pending] = Pipe();
  EXPECT_EQ(set.Add(std::move(pending)), 4u);
  EXPECT_FALSE(set.Remove(1));
  EXPECT_EQ(set.size(), 1u);
  Notify(std::move(ours));
  EXPECT_EQ(impl.seen, (std::vector<lumo::ReceiverId>{2, 4}));
  // Notify closed its end on return; this pass delivers that disconnect. The handler then records
  // size 0 after the earlier 2, which shows that Clear carried it over to the fresh underlying
  // set.
  Settle();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(sizes_in_handler, (std::vector<size_t>{2, 0}));
}

TEST_F(ReceiverSetTest, AnOwningSetDestroysEachImplementationWithItsEntry) {
  // Both counters and the kept ends live outside the block, so they can still be written and read
  // when the set is destroyed at its close.
  int destroyed = 0;
  int disconnects = 0;
  std::vector<lumo::ScopedHandle> ends;
  // Plain pointers into objects the set owns: each is valid only while its entry is in the set, so
  // none is followed once its entry has gone.
  std::vector<RecordingObserver*> impls;
  {
    UniqueReceiverSet<RecordingObserver, ObserverReceiver> set;
    set.set_disconnect_handler(
        base::BindReusable([](int* count) { ++*count; }, &disconnects));
    std::vector<lumo::ReceiverId> ids;
    for (int i = 0; i < 4; ++i) {
      auto [ours, pending] = Pipe();
      auto impl = std::make_unique<RecordingObserver>(&destroyed);
      impls.push_back(impl.get());
      ids.push_back(set.Add(std::move(impl), std::move(pending)));
      ends.push_back(std::move(ours));
    }
    // An invalid receiver serves nothing: its implementation goes at once.
    EXPECT_EQ(set.Add(std::make_unique<RecordingObserver>(&destroyed),
                      lumo::PendingReceiverHandle()),
              0u);
    EXPECT_EQ(destroyed, 1);

    // Each implementation hears its own pipe only.
    impls[1]->current = base::BindReusable(
        [](UniqueReceiverSet<RecordingObserver, ObserverReceiver>* set) {
          return set->current_receiver();
        },
        &set);
    ObserverRemote second(std::move(ends[1]), executor_.GetTaskRunner());
    second->OnBeforeGssapiLibraryLoad();
    Settle();
    EXPECT_EQ(impls[1]->seen, std::vector<lumo::ReceiverId>{ids[1]});
    // Counts cannot be negative, so a sum of 0 proves that each of the three heard nothing.
    EXPECT_EQ(impls[0]->notices + impls[2]->notices + impls[3]->notices, 0);

    ends[0].reset();
    Settle();
    // One for the refused add and one for the closed pipe.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(disconnects, 1);

    EXPECT_TRUE(set.Remove(ids[2]));
    EXPECT_EQ(destroyed, 3);
    EXPECT_TRUE(PeerClosed(ends[2]));

    set.Clear();
    // The second and fourth implementations were still in the set, so the count goes from 3 to 5.
    EXPECT_EQ(destroyed, 5);
    EXPECT_TRUE(PeerClosed(ends[3]));
    EXPECT_EQ(disconnects, 1);

    auto [ours, pending] = Pipe();
    // Added after the Clear and left in place, so that only the set's destructor can raise the
    // count from 5 to 6. Its kept end becomes `ends[4]`, after the four from the loop.
    set.Add(std::make_unique<RecordingObserver>(&destroyed),
            std::move(pending));
    ends.push_back(std::move(ours));
    EXPECT_EQ(set.size(), 1u);
  }
  // The set's end takes the rest along.
  EXPECT_EQ(destroyed, 6);
  EXPECT_TRUE(PeerClosed(ends[4]));
}

}  // namespace
}  // namespace network
