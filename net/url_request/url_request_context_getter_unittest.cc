/*
 * Checks that a getter's last release deletes it on the network thread, whichever thread lets go.
 * A recording subclass notes in a shared vector which thread ran its destructor, then signals an
 * event. One test releases inside a network-thread task, the other on the test thread, and both
 * wait for an event before reading the vector.
 */
#include "net/url_request/url_request_context_getter.h"

#include <atomic>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// Records where and when it was deleted.
class RecordingGetter : public URLRequestContextGetter {
 public:
  RecordingGetter(base::TaskRunnerRef<base::SingleThreadTaskRunner> runner,
                  std::vector<std::string>* events, base::WaitableEvent* gone)
      : runner_(std::move(runner)), events_(events), gone_(gone) {}

  URLRequestContext* ProvideContext() override { return nullptr; }
  base::TaskRunnerRef<base::SingleThreadTaskRunner> NetworkTaskRunner()
      const override {
    return runner_;
  }

 private:
  ~RecordingGetter() override {
    events_->push_back(runner_->IsOnBoundThread() ? "deleted on network"
                                                  : "deleted elsewhere");
    // Signalled after the entry is written, so a thread woken by `gone_` can read the vector.
    gone_->Signal();
  }

  const base::TaskRunnerRef<base::SingleThreadTaskRunner> runner_;
  std::vector<std::string>* const events_;
  base::WaitableEvent* const gone_;
};

class URLRequestContextGetterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(network_thread_.Start(
        base::ThreadOptions(base::MessagePumpType::IO, 0)));
  }

  base::TaskRunnerRef<RecordingGetter> MakeGetter() {
    return base::TaskRunnerRef<RecordingGetter>(new RecordingGetter(
        network_thread_.GetTaskRunner(), &events_, &gone_));
  }

  base::Thread network_thread_{"network"};
  std::vector<std::string> events_;
  base::WaitableEvent gone_{base::WaitableEvent::ResetMode::MANUAL,
                            base::WaitableEvent::StartState::UNSIGNALED};
};

TEST_F(URLRequestContextGetterTest, LastReleaseOnTheNetworkThreadDeletesAtOnce) {
  base::WaitableEvent task_done(base::WaitableEvent::ResetMode::MANUAL,
                                base::WaitableEvent::StartState::UNSIGNALED);
  network_thread_.GetTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::TaskRunnerRef<RecordingGetter> getter,
             std::vector<std::string>* events, base::WaitableEvent* done) {
            // Must drop the last reference: the destructor then runs within this assignment and
            // its entry precedes "released". A posted deletion could only run after this task.
            getter = nullptr;
            events->push_back("released");
            done->Signal();
          },
          MakeGetter(), &events_, &task_done));
  task_done.Wait();
  EXPECT_EQ((std::vector<std::string>{"deleted on network", "released"}),
            events_);
}

TEST_F(URLRequestContextGetterTest, LastReleaseElsewhereDeletesOnTheNetworkThread) {
  base::TaskRunnerRef<RecordingGetter> getter = MakeGetter();
  base::TaskRunnerRef<RecordingGetter> second = getter;
  getter = nullptr;
  // One reference is left: nothing is deleted or posted.
  EXPECT_FALSE(gone_.IsSignaled());
  // The count goes from one to zero off the network thread, so OnDestruct posts the deletion.
  // Without the wait below, `events_` could be read before the destructor has written to it.
  second = nullptr;
  gone_.Wait();
  EXPECT_EQ(std::vector<std::string>{"deleted on network"}, events_);
}

}  // namespace
}  // namespace net
