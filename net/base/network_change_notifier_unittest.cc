/*
 * Checks the constant answers, the connection type names and the registration bookkeeping of
 * NetworkChangeNotifier. One observer that implements four kinds at once is added and removed
 * through the static methods, and its call counter has to stay at zero.
 */
#include "net/base/network_change_notifier.h"

#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// Each base brings its own registration, and the parameter type of the Add or Remove method picks
// the base. One counter serves all the callbacks, because the test expects none of them to run.
class CountingObserver : public IPAddressChangeObserver,
                         public DnsChangeObserver,
                         public NetworkHandleObserver,
                         public DefaultNetworkActivityObserver {
 public:
  void OnIPAddressChanged() override { ++calls; }
  void OnDnsChanged() override { ++calls; }
  void OnNetworkConnected(NetworkHandle) override { ++calls; }
  void OnNetworkDisconnected(NetworkHandle) override { ++calls; }
  void OnNetworkSoonToDisconnect(NetworkHandle) override { ++calls; }
  void OnNetworkMadeDefault(NetworkHandle) override { ++calls; }
  void OnDefaultNetworkActive() override { ++calls; }
  int calls = 0;
};

TEST(NetworkChangeNotifierTest, FixedAnswers) {
  EXPECT_EQ(NetworkChangeNotifier::CurrentConnectionType(), CONNECTION_UNKNOWN);
  EXPECT_FALSE(NetworkChangeNotifier::IsOffline());
  EXPECT_EQ(NetworkChangeNotifier::CurrentAddressMapOwner(), nullptr);
  EXPECT_FALSE(NetworkChangeNotifier::NetworkHandlesSupported());
  EXPECT_EQ(NetworkChangeNotifier::SystemDnsConfigNotifier(), nullptr);
  EXPECT_EQ(NetworkChangeNotifier::ConnectionTypeOfNetwork(7),
            CONNECTION_UNKNOWN);
  EXPECT_EQ(NetworkChangeNotifier::DefaultNetwork(), kInvalidNetworkHandle);
  EXPECT_TRUE(NetworkChangeNotifier::DefaultNetworkIsActive());
  // Filled beforehand so that the emptying shows.
  std::vector<NetworkHandle> networks = {1, 2};
  NetworkChangeNotifier::ConnectedNetworks(&networks);
  EXPECT_TRUE(networks.empty());
}

TEST(NetworkChangeNotifierTest, ConnectionTypeNames) {
  // A second copy of the table, so a name moved or misspelled in only one of them fails the
  // comparison.
  const char* const kNames[] = {
      "CONNECTION_UNKNOWN", "CONNECTION_ETHERNET",  "CONNECTION_WIFI",
      "CONNECTION_2G",      "CONNECTION_3G",        "CONNECTION_4G",
      "CONNECTION_NONE",    "CONNECTION_BLUETOOTH", "CONNECTION_5G"};
  for (int i = 0; i <= CONNECTION_5G; ++i) {
    EXPECT_STREQ(NetworkChangeNotifier::ConnectionTypeName(
                     static_cast<ConnectionType>(i)),
                 kNames[i]);
  }
  // 9 is the first value above CONNECTION_5G, so it tests the upper bound exactly.
  EXPECT_DEATH(
      NetworkChangeNotifier::ConnectionTypeName(static_cast<ConnectionType>(9)),
      "invalid connection type");
}

TEST(NetworkChangeNotifierTest, RegistrationsNeverHearAnything) {
  // Registration records the current sequence, so a task executor has to exist on this thread
  // before the first Add call.
  base::ThreadTaskExecutor executor;
  CountingObserver observer;
  // Removing an observer that was never added does nothing.
  NetworkChangeNotifier::RemoveIPAddressChangeObserver(&observer);

  NetworkChangeNotifier::AddIPAddressChangeObserver(&observer);
  NetworkChangeNotifier::AddIPAddressChangeObserver(&observer);  // Replaces.
  NetworkChangeNotifier::AddDNSObserver(&observer);
  NetworkChangeNotifier::AddNetworkHandleObserver(&observer);
  NetworkChangeNotifier::AddDefaultNetworkActivityObserver(&observer);
  NetworkChangeNotifier::NotifyObserversOfDNSChangeImpl();
  // Runs whatever the calls above may have posted; without it the count would be zero even if a
  // notification were waiting.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(observer.calls, 0);

  NetworkChangeNotifier::RemoveIPAddressChangeObserver(&observer);
  // The first removal cleared the stored list, so this one returns at once.
  NetworkChangeNotifier::RemoveIPAddressChangeObserver(&observer);
  NetworkChangeNotifier::RemoveDNSObserver(&observer);
  NetworkChangeNotifier::RemoveNetworkHandleObserver(&observer);
  NetworkChangeNotifier::RemoveDefaultNetworkActivityObserver(&observer);
  // A removed observer may come back.
  NetworkChangeNotifier::AddDnsChangeObserver(&observer);
  // Ends the last registration before `observer` goes out of scope.
  NetworkChangeNotifier::RemoveDnsChangeObserver(&observer);
}

}  // namespace
}  // namespace net
