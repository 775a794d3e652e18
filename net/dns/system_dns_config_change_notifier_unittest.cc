/*
 * Checks delivery, duplicate registration, cancellation and the notifier without a core.
 * Deliveries are posted tasks, so the tests queue them first, drain them with RunUntilIdle, and
 * then compare what the observer recorded.
 */
#include "net/dns/system_dns_config_change_notifier.h"

#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"

namespace net {
namespace {

class RecordingObserver : public SystemDnsConfigChangeNotifier::Observer {
 public:
  void OnSystemDnsConfigChanged(std::optional<DnsConfig> config) override {
    configs.push_back(std::move(config));
  }
  std::vector<std::optional<DnsConfig>> configs;
};

DnsConfig Config(uint8_t last) {
  DnsConfig config;
  config.nameservers = {IPEndPoint(IPAddress(192, 0, 2, last), 53)};
  return config;
}

class SystemDnsConfigChangeNotifierTest : public testing::Test {
 protected:
  // Has to exist before AddObserver, which captures the current sequence's task runner.
  base::MockTimeEnvironment env_;
};

// Both registrations post Config(1), but the second wrapper is gone before the tasks run, leaving
// one record.
TEST_F(SystemDnsConfigChangeNotifierTest, StoredConfigReachesANewObserverOnce) {
  auto notifier = SystemDnsConfigChangeNotifier::CreateWithCore();
  notifier->SetSystemConfig(Config(1));
  RecordingObserver observer;
  notifier->AddObserver(&observer);
  notifier->AddObserver(&observer);  // Ignored, its delivery cancelled.
  EXPECT_TRUE(observer.configs.empty());  // Delivered by a task.
  env_.RunUntilIdle();
  ASSERT_EQ(observer.configs.size(), 1u);
  EXPECT_EQ(observer.configs[0], Config(1));
  // The observer is declared after the notifier and so dies first; removal keeps its raw pointer
  // from staying registered.
  notifier->RemoveObserver(&observer);
}

// Three stores give two records: Config(1) is delivered, its repeat equals the stored value, and
// the invalid one changes it to absent.
TEST_F(SystemDnsConfigChangeNotifierTest, ChangesAreDeliveredAndInvalidMeansNone) {
  auto notifier = SystemDnsConfigChangeNotifier::CreateWithCore();
  RecordingObserver observer;
  notifier->AddObserver(&observer);
  notifier->SetSystemConfig(Config(1));
  notifier->SetSystemConfig(Config(1));  // No change, no delivery.
  notifier->SetSystemConfig(DnsConfig());  // Invalid: stored as absent.
  env_.RunUntilIdle();
  ASSERT_EQ(observer.configs.size(), 2u);
  EXPECT_EQ(observer.configs[0], Config(1));
  EXPECT_EQ(observer.configs[1], std::nullopt);
  notifier->RemoveObserver(&observer);
}

// The task is already queued when the observer is removed; it still runs, finds a null handle and
// returns.
TEST_F(SystemDnsConfigChangeNotifierTest, RemovalCancelsAPendingDelivery) {
  auto notifier = SystemDnsConfigChangeNotifier::CreateWithCore();
  RecordingObserver observer;
  notifier->AddObserver(&observer);
  notifier->SetSystemConfig(Config(2));
  notifier->RemoveObserver(&observer);
  env_.RunUntilIdle();
  EXPECT_TRUE(observer.configs.empty());
}

TEST_F(SystemDnsConfigChangeNotifierTest, WithoutACoreNothingHappens) {
  SystemDnsConfigChangeNotifier notifier;
  RecordingObserver observer;
  notifier.SetSystemConfig(Config(3));
  notifier.AddObserver(&observer);
  notifier.RemoveObserver(&observer);
  notifier.RemoveObserver(&observer);  // Silent without a core.
  env_.RunUntilIdle();
  EXPECT_TRUE(observer.configs.empty());
}

TEST_F(SystemDnsConfigChangeNotifierTest, RemovingAStrangerStops) {
  auto notifier = SystemDnsConfigChangeNotifier::CreateWithCore();
  RecordingObserver observer;
  // The death test runs the call in a child process and matches this text against the CHECK
  // message.
  EXPECT_DEATH(notifier->RemoveObserver(&observer), "not registered");
}

}  // namespace
}  // namespace net
