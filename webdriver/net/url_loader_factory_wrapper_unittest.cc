/*
 * Checks on which sequence a load reaches the shared factory, at what moment, and whether its
 * contents survive the trip. The test thread plays the home sequence, a second thread starts loads
 * from elsewhere, and a recording factory underneath notes what arrives. Tests that start
 * elsewhere first wait until the other thread has posted the load, then run the home loop to let
 * it through. The wrapper delivers loads on the test thread alone, so the record needs no lock.
 */
#include "webdriver/net/url_loader_factory_wrapper.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/synchronization/waitable_event.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"

namespace webdriver {
namespace {

using network::lumom::ResourceRequest;
using network::lumom::TrafficAnnotation;

// Records every load it is given, and on which sequence.
class RecordingSharedFactory : public network::SharedURLLoaderFactory {
 public:
  struct Load {
    int32_t request_id;
    uint32_t options;
    std::string url;
    network::lumom::HttpRequestHeadersRecord headers;
    TrafficAnnotation annotation;
    // Validity is noted during the call, because both handles are by-value parameters and are gone
    // once it ends.
    bool loader_valid;
    bool client_valid;
    bool on_home;
  };

  explicit RecordingSharedFactory(base::ThreadTaskExecutor* home)
      : home_(home) {}

  using network::SharedURLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(lumo::PendingReceiverHandle loader,
                            int32_t request_id, uint32_t options,
                            ResourceRequest& request,
                            lumo::PendingRemoteHandle client,
                            const TrafficAnnotation& annotation) override {
    loads.push_back({request_id, options, request.url.url, request.headers,
                     annotation,
                     loader.is_valid(), client.is_valid(),
                     home_->GetTaskRunner()->RunsTasksInCurrentSequence()});
  }
  void Clone(lumo::PendingReceiverHandle) override { ++clones; }
  std::unique_ptr<network::PendingSharedURLLoaderFactory> CloneToPending()
      override {
    // Neither the wrapper nor these tests ask for a pending factory.
    return nullptr;
  }

  std::vector<Load> loads;
  int clones = 0;

 private:
  base::ThreadTaskExecutor* const home_;
};

// The members are public because test bodies hand lambdas a pointer to this base class, and a
// derived test class could not reach protected members through such a pointer.
class URLLoaderFactoryWrapperTest : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    shared_ = std::make_shared<RecordingSharedFactory>(&home_);
    wrapper_ = std::make_unique<URLLoaderFactoryWrapper>(
        shared_, io_thread_.GetTaskRunner());
  }

  static ResourceRequest Request() {
    ResourceRequest request;
    request.url.url = "http://127.0.0.1:9222/json/version";
    request.headers.headers.push_back({"X-Test", {"1"}});
    return request;
  }

  // Starts a load through the wrapper; the caller keeps our pipe ends.
  void StartLoad(int32_t request_id) { StartLoad(request_id, Request()); }
  // Also runs on the IO thread, where it writes the fixture's pipe ends while the test thread is
  // blocked waiting. A failed ASSERT leaves only this helper, so the calling task still signals
  // and the test does not hang. `request` is taken by value to give the wrapper an lvalue it may
  // take pipes from.
  void StartLoad(int32_t request_id, ResourceRequest request) {
    lumo::ScopedHandle loader_theirs, client_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(loader_ours_, loader_theirs),
              LUMO_RESULT_OK);
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours_, client_theirs),
              LUMO_RESULT_OK);
    // The 7 and 3556498 are the values the tests look for again in the recorded load.
    wrapper_->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), request_id, 7,
        request, lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        TrafficAnnotation{3556498});
  }

  // Gives the test thread the current sequence that the wrapper takes as home in SetUp. Being
  // declared first, it is destroyed last, after the wrapper and the IO thread.
  base::ThreadTaskExecutor home_;
  base::Thread io_thread_{"io"};
  std::shared_ptr<RecordingSharedFactory> shared_;
  std::unique_ptr<URLLoaderFactoryWrapper> wrapper_;
  lumo::ScopedHandle loader_ours_, client_ours_;
};

TEST_F(URLLoaderFactoryWrapperTest, OnTheHomeSequenceTheLoadArrivesWithinTheCall) {
  EXPECT_TRUE(wrapper_->IsOnHomeSequence());
  StartLoad(5);
  // No loop has run since StartLoad, so a load that had been posted instead of forwarded would
  // still be missing here.
  ASSERT_EQ(shared_->loads.size(), 1u);
  const RecordingSharedFactory::Load& load = shared_->loads[0];
  EXPECT_TRUE(load.on_home);
  EXPECT_EQ(load.request_id, 5);
  EXPECT_EQ(load.options, 7u);
  EXPECT_EQ(load.url, Request().url.url);
  EXPECT_EQ(load.headers, Request().headers);
  EXPECT_EQ(load.annotation.hash_code, 3556498u);
  EXPECT_TRUE(load.loader_valid && load.client_valid);
}

TEST_F(URLLoaderFactoryWrapperTest, ElsewhereTheLoadWaitsForTheHomeSequence) {
  base::WaitableEvent started;
  // Starts as true so that the EXPECT_FALSE below passes only if the IO thread really wrote its
  // answer.
  bool on_home_there = true;
  io_thread_.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](URLLoaderFactoryWrapperTest* test, bool* on_home,
                        base::WaitableEvent* started) {
                       *on_home = test->wrapper_->IsOnHomeSequence();
                       test->StartLoad(9);
                       started->Signal();
                     },
                     this, &on_home_there, &started));
  // Blocks the home sequence without running its tasks. The signal comes after StartLoad returns,
  // so by the end of this wait the load is already queued for home but cannot have run.
  started.Wait();
  EXPECT_FALSE(on_home_there);
  // Nothing reached the shared factory while the home sequence was busy.
  EXPECT_TRUE(shared_->loads.empty());
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(shared_->loads.size(), 1u);
  const RecordingSharedFactory::Load& load = shared_->loads[0];
  EXPECT_TRUE(load.on_home);
  EXPECT_EQ(load.request_id, 9);
  EXPECT_EQ(load.options, 7u);
  EXPECT_EQ(load.url, Request().url.url);
  EXPECT_EQ(load.headers, Request().headers);
  EXPECT_EQ(load.annotation.hash_code, 3556498u);
  // The handles crossed threads inside the task and must still be valid on arrival, not closed
  // with the first call.
  EXPECT_TRUE(load.loader_valid && load.client_valid);
}

TEST_F(URLLoaderFactoryWrapperTest, ARequestFromElsewhereArrivesAsItWasSent) {
  // Headers the service would refuse, in an order and case its reader would
  // merge: the copy carried home is not read back from a message, so they
  // reach the factory below, which judges them, unchanged.
  ResourceRequest request = Request();
  request.headers.headers = {
      {"X Space", {"1"}}, {"Accept", {"a"}}, {"ACCEPT", {"b"}}};
  base::WaitableEvent started;
  io_thread_.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](URLLoaderFactoryWrapperTest* test,
                        ResourceRequest* request, base::WaitableEvent* started) {
                       // Empties the test's local request through the pointer, which stays valid
                       // because the test body is waiting. That is why the expected headers are
                       // spelled out again below.
                       test->StartLoad(4, std::move(*request));
                       started->Signal();
                     },
                     this, &request, &started));
  started.Wait();
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(shared_->loads.size(), 1u);
  const std::vector<network::lumom::HeaderPairRecord> expected = {
      {"X Space", {"1"}}, {"Accept", {"a"}}, {"ACCEPT", {"b"}}};
  EXPECT_EQ(shared_->loads[0].headers.headers, expected);
  EXPECT_TRUE(shared_->loads[0].loader_valid && shared_->loads[0].client_valid);
}

TEST_F(URLLoaderFactoryWrapperTest, CloneClosesTheReceiverAndLeavesTheFactory) {
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  wrapper_->Clone(lumo::PendingReceiverHandle(std::move(theirs)));
  LumoHandleSignalsState state{};
  // Asks for the pipe's state directly, with no loop run in between, so the receiver must have
  // been closed within Clone itself.
  lumo::SystemThunks::QueryHandleSignalsState(ours.get(), &state);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  // Zero shows that the wrapper did not pass the clone on to the shared factory.
  EXPECT_EQ(shared_->clones, 0);
  EXPECT_TRUE(shared_->loads.empty());
}

}  // namespace
}  // namespace webdriver
