#include "lumo/core/direct_receiver.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/metrics/histogram_functions.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/single_thread_task_runner.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/core/core_state.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/nexo_driver/transport.h"
#include "lumo/core/platform_handle.h"
#include "lumo/core/system_thunks.h"
#include "nexo/ref.h"

namespace lumo::core {
namespace {

using EndpointType = NexoTransport::EndpointType;

constexpr char kAdopt[] = "Lumo.DirectReceiver.AdoptPipeResult";
constexpr char kMerge[] = "Lumo.DirectReceiver.MergePortalsResult";

// Waits, without sleeping, until `done` holds; false after 30 seconds.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

int64_t Count(const char* histogram, int64_t sample) {
  const std::map<int64_t, int64_t> samples =
      base::GetHistogramSamplesForTesting(histogram);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// The process's node is an ordinary node, as in every process but the
// broker's, so this process gets a broker node of its own, linked with the
// process's node over channels on an IO thread. The direct receiver runs on
// a second thread with the IO message pump.
class DirectReceiverTest : public testing::Test {
 protected:
  // The broker, its IO thread and its link with the process's node last
  // for the rest of the process: a node links with one broker only.
  static void SetUpTestSuite() {
    if (io_) return;
    if (!GetNode()) {
      ASSERT_TRUE(InitializeNode(NodeOptions()));
    }
    ASSERT_FALSE(GetNodeOptions().is_broker);
    io_ = new base::Thread("process io");
    ASSERT_TRUE(io_->Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    NexoTransport::SetIOTaskRunner(io_->GetTaskRunner());

    const NexoAPI& api = GetNexoApi();
    ASSERT_EQ(api.CreateNode(&GetNexoDriver(), 1, nullptr, &broker_), 0u);
    PlatformChannel channel;
    const NexoDriverHandle broker_transport =
        nexo::AdoptRef(new NexoTransport(EndpointType::kBroker,
                                         EndpointType::kNonBroker,
                                         channel.TakeLocalEndpoint()))
            .release()
            ->handle();
    const NexoDriverHandle process_transport =
        nexo::AdoptRef(new NexoTransport(EndpointType::kNonBroker,
                                         EndpointType::kBroker,
                                         channel.TakeRemoteEndpoint()))
            .release()
            ->handle();
    ASSERT_EQ(api.ConnectNode(broker_, broker_transport, 1, 0, nullptr,
                              &broker_portal_),
              0u);
    ASSERT_EQ(api.ConnectNode(GetNode(), process_transport, 1, 1, nullptr,
                              &process_portal_),
              0u);
  }
  void SetUp() override {
    ASSERT_TRUE(
        receiver_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  }
  void TearDown() override {
    OnReceiver([this] { thread_node_.Reset(); });
    receiver_.Stop();
  }

  // Runs `task` on the receiving thread and waits for it.
  void OnReceiver(const std::function<void()>& task) {
    base::WaitableEvent done;
    receiver_.GetTaskRunner()->PostTask(FROM_HERE, base::BindSingleUse([&] {
      task();
      done.Signal();
    }));
    done.Wait();
  }

  bool Readable(NexoHandle portal) {
    NexoPortalStatus status{};
    status.size = sizeof(status);
    return api_.QueryPortalStatus(portal, 0, nullptr, &status) == 0 &&
           status.num_local_parcels > 0;
  }
  // The next parcel's bytes on `portal`, waiting for it.
  std::string Take(NexoHandle portal) {
    if (!Eventually([&] { return Readable(portal); })) return "<none>";
    char data[64];
    size_t num_bytes = sizeof(data), num_handles = 0;
    if (api_.Get(portal, 0, nullptr, data, &num_bytes, nullptr, &num_handles,
                 nullptr) != 0) {
      return "<failed>";
    }
    return std::string(data, num_bytes);
  }
  NexoResult Put(NexoHandle portal, const std::string& bytes) {
    return api_.Put(portal, bytes.data(), bytes.size(), nullptr, 0, 0,
                    nullptr);
  }

  static base::Thread* io_;
  static NexoHandle broker_;
  static NexoHandle broker_portal_;
  static NexoHandle process_portal_;

  const NexoAPI& api_ = GetNexoApi();
  base::Thread receiver_{"direct receiver"};
  ThreadLocalNode::Ref thread_node_;
};

base::Thread* DirectReceiverTest::io_ = nullptr;
NexoHandle DirectReceiverTest::broker_ = 0;
NexoHandle DirectReceiverTest::broker_portal_ = 0;
NexoHandle DirectReceiverTest::process_portal_ = 0;

TEST_F(DirectReceiverTest, AdoptedPipesMergeWithTheirPendingPortalsInOrder) {
  const int64_t adopted = Count(kAdopt, 0);
  const int64_t merged = Count(kMerge, 0);
  const int64_t not_merged = Count(kMerge, 1) + Count(kMerge, 2);
  NexoHandle a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  ASSERT_EQ(api_.OpenPortals(GetNode(), 0, nullptr, &a0, &a1), 0u);
  ASSERT_EQ(api_.OpenPortals(GetNode(), 0, nullptr, &b0, &b1), 0u);
  // Parcels already queued on the adopted ends travel with them.
  ASSERT_EQ(Put(a1, "early"), 0u);

  NexoHandle first = 0, second = 0;
  OnReceiver([&] {
    ASSERT_TRUE(base::HasCurrentSingleThreadTaskRunner());
    thread_node_ = ThreadLocalNode::GetOrCreate();
    // A second request on the same thread finds the same node.
    ThreadLocalNode::Ref again = ThreadLocalNode::GetOrCreate();
    EXPECT_EQ(again.get(), thread_node_.get());
    first = thread_node_->AdoptPipe(a0);
    second = thread_node_->AdoptPipe(b0);
  });
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, a0);
  EXPECT_NE(second, b0);
  EXPECT_EQ(Count(kAdopt, 0) - adopted, 2);
  // Both control parcels are taken on the receiving thread.
  EXPECT_TRUE(Eventually([&] { return Count(kMerge, 0) - merged == 2; }));

  // Each returned portal is joined to its own pipe's peer: ids 0 and 1 were
  // not swapped.
  EXPECT_EQ(Take(first), "early");
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Put(a1, "a" + std::to_string(i)), 0u);
    ASSERT_EQ(Put(b1, "b" + std::to_string(i)), 0u);
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Take(first), "a" + std::to_string(i));
    EXPECT_EQ(Take(second), "b" + std::to_string(i));
  }
  ASSERT_EQ(Put(second, "back"), 0u);
  EXPECT_EQ(Take(b1), "back");
  EXPECT_EQ(Count(kMerge, 1) + Count(kMerge, 2), not_merged);
  for (NexoHandle h : {first, second, a1, b1}) api_.Close(h, 0, nullptr);
}

TEST_F(DirectReceiverTest, APipeThatCannotBeSentIsHandedBack) {
  const int64_t failed = Count(kAdopt, 2);
  const int64_t merge_failed = Count(kMerge, 1);
  const int64_t merged = Count(kMerge, 0);
  NexoHandle a0 = 0, a1 = 0;
  ASSERT_EQ(api_.OpenPortals(GetNode(), 0, nullptr, &a0, &a1), 0u);
  NexoHandle returned = 1, adopted = 0;
  size_t pending_after_failure = 1;
  OnReceiver([&] {
    thread_node_ = ThreadLocalNode::GetOrCreate();
    // No pipe at all cannot be sent; the caller gets back what it gave,
    // and the pair made for it is gone again.
    returned = thread_node_->AdoptPipe(0);
    pending_after_failure = thread_node_->num_pending_pipes_for_testing();
    // The next pipe still goes through, under the next id.
    adopted = thread_node_->AdoptPipe(a0);
  });
  EXPECT_EQ(pending_after_failure, 0u);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(Count(kAdopt, 2) - failed, 1);
  EXPECT_EQ(Count(kMerge, 1) - merge_failed, 1);
  ASSERT_NE(adopted, a0);
  EXPECT_TRUE(Eventually([&] { return Count(kMerge, 0) - merged == 1; }));
  ASSERT_EQ(Put(a1, "x"), 0u);
  EXPECT_EQ(Take(adopted), "x");
  api_.Close(adopted, 0, nullptr);
  api_.Close(a1, 0, nullptr);
}

// A control parcel comes from this process's own node; one of the wrong
// form is a fault of this process and stops it.
TEST_F(DirectReceiverTest, AControlParcelOfFourBytesStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto send_short_parcel = [this] {
    NexoHandle a0 = 0;
    NexoHandle a1 = 0;
    CHECK_EQ(api_.OpenPortals(GetNode(), 0, nullptr, &a0, &a1), 0u);
    NexoHandle global = 0;
    OnReceiver([&] {
      thread_node_ = ThreadLocalNode::GetOrCreate();
      global = thread_node_->global_portal_for_testing();
    });
    const uint32_t id = 0;
    CHECK_EQ(api_.Put(global, &id, sizeof(id), &a0, 1, 0, nullptr), 0u);
    // The receiving thread stops the process when it takes the parcel.
    Eventually([] { return false; });
  };
  EXPECT_DEATH(send_short_parcel(), "num_bytes");
}

TEST(DirectReceiverFeatureTest, OnlyTheForcedFeatureOnAnIoThreadUsesIt) {
  base::Thread io{"io"};
  base::Thread plain{"plain"};
  ASSERT_TRUE(io.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  ASSERT_TRUE(
      plain.Start(base::ThreadOptions(base::MessagePumpType::DEFAULT, 0)));
  auto ask = [](base::Thread& thread) {
    bool answer = true;
    base::WaitableEvent done;
    thread.GetTaskRunner()->PostTask(FROM_HERE, base::BindSingleUse([&] {
      answer = ShouldUseDirectReceiver();
      done.Signal();
    }));
    done.Wait();
    return answer;
  };
  EXPECT_FALSE(ShouldUseDirectReceiver());
  EXPECT_FALSE(ask(io));
  EXPECT_FALSE(ask(plain));
  {
    ScopedDirectReceiverFeatureForTesting on(true);
    EXPECT_TRUE(ask(io));
    EXPECT_FALSE(ask(plain));
    EXPECT_FALSE(ShouldUseDirectReceiver());
  }
  EXPECT_FALSE(ask(io));
  plain.Stop();
  io.Stop();
}

}  // namespace
}  // namespace lumo::core
