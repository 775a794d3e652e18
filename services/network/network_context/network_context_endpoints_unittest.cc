/*
 * Runs the endpoint holders over real message pipes within one thread, with a counting
 * implementation at the receiving end. A test makes a pipe, gives one end to the class under test
 * and keeps the other, then calls through it or closes it. Calls and closures take effect only
 * once the task queue has run, so the expectations about the far side come after a settling step.
 * State that changes at once, such as ids and whether an observer is bound, is checked without
 * one.
 */
#include "services/network/network_context/network_context_endpoints.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace network {
namespace {

class EndpointsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
  void Settle() { base::RunLoop().RunUntilIdle(); }

  // A pipe whose far end `*far` is returned bound as nothing yet.
  static std::pair<lumo::ScopedHandle, lumo::ScopedHandle> Pipe() {
    lumo::ScopedHandle a, b;
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns a pair.
    EXPECT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
    return {std::move(a), std::move(b)};
  }

  // Being a fixture member, it outlives every remote and receiver local to a test body, all of
  // which run on this thread's tasks.
  base::ThreadTaskExecutor executor_;
};

// Counts the endpoint notices it gets.
class CountingReportingObserver : public lumom::ReportingApiObserver {
 public:
  void OnReportAdded(const lumom::ReportingReportRecord&) override {}
  void OnReportUpdated(const lumom::ReportingReportRecord&) override {}
  void OnEndpointsUpdatedForOrigin(
      const std::vector<lumom::ReportingEndpointRecord>&) override {
    ++updates;
  }
  int updates = 0;
};

TEST_F(EndpointsTest, ReportingObserversGetConsecutiveIdsAndLeaveAlone) {
  ReportingObserverSet set;
  std::vector<uint32_t> gone;
  set.set_disconnect_callback(base::BindReusable(
      [](std::vector<uint32_t>* gone, uint32_t id) { gone->push_back(id); },
      &gone));
  // Declared before the receivers, which hold plain pointers to these objects and so must be
  // destroyed first.
  CountingReportingObserver observers[3];
  std::vector<std::unique_ptr<lumom::ReportingApiObserverReceiver>> receivers;
  std::vector<uint32_t> ids;
  for (CountingReportingObserver& observer : observers) {
    auto [ours, theirs] = Pipe();
    receivers.push_back(std::make_unique<lumom::ReportingApiObserverReceiver>(
        &observer, std::move(ours), executor_.GetTaskRunner()));
    ids.push_back(set.Add(lumo::PendingRemoteHandle(std::move(theirs), 0)));
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));

  // Closes the pipe of id 2 from the far side. The set learns of it while the queue runs, drops
  // that entry and reports the id, leaving 1 and 3.
  receivers[1].reset();
  Settle();
  EXPECT_EQ(gone, std::vector<uint32_t>{2});
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.Contains(1));
  EXPECT_FALSE(set.Contains(2));
  EXPECT_TRUE(set.Contains(3));

  set.ForEach([](lumom::ReportingApiObserver& observer) {
    observer.OnEndpointsUpdatedForOrigin({});
  });
  Settle();
  EXPECT_EQ(observers[0].updates, 1);
  EXPECT_EQ(observers[1].updates, 0);
  EXPECT_EQ(observers[2].updates, 1);
  // Ids are not reused.
  auto [ours, theirs] = Pipe();
  // The set holds two observers here, yet the new id is 4: ids come from a running counter, not
  // from the size.
  EXPECT_EQ(set.Add(lumo::PendingRemoteHandle(std::move(theirs), 0)), 4u);
}

// Counts its notices and its own destruction.
class CountingGssapiObserver : public lumom::GssapiLibraryLoadObserver {
 public:
  explicit CountingGssapiObserver(int* destroyed) : destroyed_(destroyed) {}
  ~CountingGssapiObserver() override {
    if (destroyed_) ++*destroyed_;
  }
  void OnBeforeGssapiLibraryLoad() override { ++notices; }
  int notices = 0;

 private:
  // May be null when a test does not count destructions.
  int* destroyed_;
};

TEST_F(EndpointsTest, AReceiverSetOwnsWhatItServes) {
  int destroyed = 0;
  std::vector<lumo::ScopedHandle> far_ends;
  // Plain pointers into objects the set owns. An entry is valid only until its pipe closes or the
  // set goes, so the notice counts are read before the first pipe is closed.
  std::vector<CountingGssapiObserver*> impls;
  {
    ReceiverSet<CountingGssapiObserver, lumom::GssapiLibraryLoadObserverReceiver>
        set;
    for (int i = 0; i < 2; ++i) {
      auto [ours, theirs] = Pipe();
      auto impl = std::make_unique<CountingGssapiObserver>(&destroyed);
      impls.push_back(impl.get());
      set.Add(std::move(impl), lumo::PendingReceiverHandle(std::move(theirs)));
      far_ends.push_back(std::move(ours));
    }
    lumom::GssapiLibraryLoadObserverRemote remote(std::move(far_ends[1]),
                                                  executor_.GetTaskRunner());
    remote->OnBeforeGssapiLibraryLoad();
    Settle();
    EXPECT_EQ(impls[1]->notices, 1);
    EXPECT_EQ(impls[0]->notices, 0);

    // Closing a pipe destroys its entry and implementation only.
    far_ends[0].reset();
    Settle();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(set.size(), 1u);
  }
  // The first implementation went with its pipe, making 1; the second goes when the block ends,
  // making 2.
  EXPECT_EQ(destroyed, 2);
}

TEST_F(EndpointsTest, OnlyTheFirstGssapiLoadIsReported) {
  // Without an owning service nothing is sent; the flag answers.
  ContextHttpAuthPreferences alone(nullptr);
  EXPECT_TRUE(alone.AllowGssapiLibraryLoad());
  alone.set_allow_gssapi_library_load(false);
  EXPECT_FALSE(alone.AllowGssapiLibraryLoad());

  GssapiLibraryLoadNotifier service;
  ContextHttpAuthPreferences preferences(&service);
  preferences.set_allow_gssapi_library_load(false);
  // No observer bound yet: nothing to tell.
  EXPECT_FALSE(preferences.AllowGssapiLibraryLoad());

  auto [ours, theirs] = Pipe();
  CountingGssapiObserver observer(nullptr);
  lumom::GssapiLibraryLoadObserverReceiver receiver(&observer, std::move(ours),
                                                    executor_.GetTaskRunner());
  service.SetObserver(lumo::PendingRemoteHandle(std::move(theirs), 0));
  EXPECT_TRUE(service.has_observer());
  // The flag is false, yet the observer is still told: the notice does not depend on the answer.
  // The observer is let go within this call, so the next query has nobody to tell, and the count
  // after settling is 1 for two queries.
  EXPECT_FALSE(preferences.AllowGssapiLibraryLoad());
  EXPECT_FALSE(service.has_observer());
  EXPECT_FALSE(preferences.AllowGssapiLibraryLoad());
  Settle();
  EXPECT_EQ(observer.notices, 1);

  service.SetObserver(lumo::PendingRemoteHandle());
  EXPECT_FALSE(service.has_observer());
}

}  // namespace
}  // namespace network
