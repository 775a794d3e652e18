#include "services/network/network_context/transitional_url_loader_factory_owner.h"

#include <atomic>
#include <functional>
#include <memory>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/run_on_thread_for_testing.h"
#include "lumo/bindings/wait.h"
#include "net/url_request/url_request_context_getter.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"

namespace network {
namespace {

using lumo::test::RunOn;

// A getter on the test's IO thread; it provides no request context (the
// network context does not touch it here) and records its destruction.
class TestGetter : public net::URLRequestContextGetter {
 public:
  TestGetter(base::TaskRunnerRef<base::SingleThreadTaskRunner> runner,
             std::atomic<bool>* destroyed)
      : runner_(std::move(runner)), destroyed_(destroyed) {}
  net::URLRequestContext* ProvideContext() override {
    EXPECT_TRUE(runner_->IsOnCurrentSequence());
    return nullptr;
  }
  base::TaskRunnerRef<base::SingleThreadTaskRunner> NetworkTaskRunner()
      const override {
    return runner_;
  }
  ~TestGetter() override {
    on_network_thread = runner_->IsOnCurrentSequence();
    *destroyed_ = true;
  }
  static inline std::atomic<bool> on_network_thread{false};

 private:
  base::TaskRunnerRef<base::SingleThreadTaskRunner> runner_;
  std::atomic<bool>* destroyed_;
};

bool PeerClosed(const lumo::ScopedHandle& pipe) {
  LumoHandleSignalsState state{};
  lumo::SystemThunks::QueryHandleSignalsState(pipe.get(), &state);
  return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
}

// Starts a load on `factory` and returns the caller's end of its client
// pipe.
lumo::ScopedHandle StartLoad(SharedURLLoaderFactory* factory) {
  lumo::ScopedHandle client_ours, client_theirs, loader_ours, loader_theirs;
  CHECK_EQ(lumo::CreateMessagePipe(client_ours, client_theirs), LUMO_RESULT_OK);
  CHECK_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs), LUMO_RESULT_OK);
  lumom::ResourceRequest request;
  request.url.url = "http://127.0.0.1:1/json/version";
  factory->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(std::move(loader_theirs)), 1, 0, request,
      lumo::PendingRemoteHandle(std::move(client_theirs), 0),
      lumom::TrafficAnnotation{1});
  return client_ours;
}

class TransitionalOwnerTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    TestGetter::on_network_thread = false;
    ASSERT_TRUE(io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    getter_ = new TestGetter(io_.GetTaskRunner(), &getter_destroyed_);
    getter_->AddReference();
  }
  void TearDown() override {
    owner_.reset();
    if (getter_) getter_->ReleaseReference();
    RunOn(io_, [] {});
    io_.Stop();
  }

  // Drops the test's own reference: the owner's core holds the last one.
  void LeaveGetterToOwner() {
    getter_->ReleaseReference();
    getter_ = nullptr;
  }

  // The context's scheduler client count, -1 while it does not exist; asked
  // on the IO thread until it reaches `want` or ten seconds pass.
  int WaitForSchedulerClients(int want) {
    int seen = -1;
    for (int i = 0; i < 10000 && seen != want; ++i) {
      RunOn(io_, [&] {
        NetworkContext* context = owner_->network_context_for_testing();
        seen = context ? static_cast<int>(context->url_loader_factory_count())
                       : -1;
      });
      if (seen != want) base::SleepFor(base::TimeDelta::FromMilliseconds(1));
    }
    return seen;
  }

  base::ThreadTaskExecutor executor_;
  base::Thread io_{"io"};
  std::atomic<bool> getter_destroyed_{false};
  TestGetter* getter_ = nullptr;
  std::unique_ptr<TransitionalURLLoaderFactoryOwner> owner_;
};

TEST_F(TransitionalOwnerTest, TwoCallsGiveOneFactoryAndOpenOneFactory) {
  owner_ = std::make_unique<TransitionalURLLoaderFactoryOwner>(getter_, false);
  std::shared_ptr<SharedURLLoaderFactory> first = owner_->SharedFactory();
  std::shared_ptr<SharedURLLoaderFactory> second = owner_->SharedFactory();
  EXPECT_EQ(first.get(), second.get());
  // The context is built on the IO thread and gets one OpenURLLoaderFactory,
  // which registers one scheduler client.
  EXPECT_EQ(WaitForSchedulerClients(1), 1);
}

TEST_F(TransitionalOwnerTest, AFactoryHeldAfterTheOwnerDropsBothPipes) {
  owner_ = std::make_unique<TransitionalURLLoaderFactoryOwner>(getter_, false);
  std::shared_ptr<SharedURLLoaderFactory> factory = owner_->SharedFactory();
  owner_.reset();
  lumo::ScopedHandle client = StartLoad(factory.get());
  EXPECT_TRUE(PeerClosed(client));
  // A pending clone of the detached factory makes a factory that ignores
  // every call as well.
  std::shared_ptr<SharedURLLoaderFactory> clone =
      factory->CloneToPending()->CreateFactory();
  lumo::ScopedHandle clone_client = StartLoad(clone.get());
  RunOn(io_, [] {});
  EXPECT_EQ(lumo::Wait(clone_client.get(), LUMO_HANDLE_SIGNAL_PEER_CLOSED,
                       lumo::kSignalsSatisfied),
            LUMO_RESULT_OK);
}

TEST_F(TransitionalOwnerTest, DestroyedElsewhereTheCoreGoesLaterOnTheIOThread) {
  owner_ = std::make_unique<TransitionalURLLoaderFactoryOwner>(getter_, false);
  LeaveGetterToOwner();
  owner_->SharedFactory();
  owner_.reset();
  RunOn(io_, [] {});
  EXPECT_TRUE(getter_destroyed_);
  EXPECT_TRUE(TestGetter::on_network_thread);
}

TEST_F(TransitionalOwnerTest, DestroyedOnTheIOThreadTheCoreGoesAtOnce) {
  RunOn(io_, [&] {
    auto owner =
        std::make_unique<TransitionalURLLoaderFactoryOwner>(getter_, false);
    LeaveGetterToOwner();
    owner->SharedFactory();
    // On the network thread the context is built at once.
    EXPECT_NE(owner->network_context_for_testing(), nullptr);
    owner.reset();
    EXPECT_TRUE(getter_destroyed_);
  });
}

// Runs each task inside its post, as a network thread that takes the task
// before the poster returns would; notes when it is destroyed inside one of
// its own posts. Its state lives outside it, so nothing of it is touched
// after it is gone.
class RunInsidePostRunner : public base::SingleThreadTaskRunner {
 public:
  struct Flags {
    int posts_running = 0;  // posts nest: a task may post again
    bool destroyed_while_posting = false;
  };
  explicit RunInsidePostRunner(Flags* flags) : flags_(flags) {}

  bool PostDelayedTask(const base::SourceLocation&, base::SingleUseClosure task,
                       base::TimeDelta) override {
    return RunNow(flags_, std::move(task));
  }
  bool PostNonNestableDelayedTask(const base::SourceLocation&,
                                  base::SingleUseClosure task,
                                  base::TimeDelta) override {
    return RunNow(flags_, std::move(task));
  }
  bool PostDelayedTaskAt(const base::SourceLocation&, base::SingleUseClosure task,
                         base::MonotonicTime, base::DelayPolicy) override {
    return RunNow(flags_, std::move(task));
  }
  bool IsOnCurrentSequence() const override { return false; }

 private:
  ~RunInsidePostRunner() override {
    if (flags_->posts_running > 0) flags_->destroyed_while_posting = true;
  }
  static bool RunNow(Flags* flags, base::SingleUseClosure task) {
    ++flags->posts_running;
    std::move(task).Run();
    --flags->posts_running;
    return true;
  }

  Flags* flags_;
};

// The owner keeps the network runner alive through the deletion it posts,
// even when the core it deletes held the last other references to it.
TEST(TransitionalOwnerLifetimeTest, TheRunnerOutlivesThePostedDeletion) {
  RunInsidePostRunner::Flags flags;
  std::atomic<bool> getter_destroyed{false};
  auto runner = base::MakeTaskRunnerRef<RunInsidePostRunner>(&flags);
  auto* getter = new TestGetter(runner, &getter_destroyed);
  getter->AddReference();
  auto owner = std::make_unique<TransitionalURLLoaderFactoryOwner>(getter, false);
  getter->ReleaseReference();
  runner = nullptr;
  owner.reset();
  EXPECT_TRUE(getter_destroyed);
  EXPECT_FALSE(flags.destroyed_while_posting);
}

}  // namespace
}  // namespace network
