// NetworkChangeNotifier: where network components register to hear about
// changes of the machine's network, and ask about the current network.
//
// This program has no platform notifier: nothing watches the network, no
// notification is ever delivered and every query gives a fixed answer
// (unknown connection type, online, network handles unsupported). The
// registrations still happen, because components register in their
// constructors and unregister in their destructors:
//
//   NetworkChangeNotifier::AddIPAddressChangeObserver(this);
//   ...
//   NetworkChangeNotifier::RemoveIPAddressChangeObserver(this);
//
// Registration and removal work on any thread that has a current sequenced
// task runner; an observer is recorded with that sequence.

#ifndef NET_BASE_NETWORK_CHANGE_NOTIFIER_H_
#define NET_BASE_NETWORK_CHANGE_NOTIFIER_H_

#include <vector>

#include "base/power_monitor/thread_safe_observer_list.h"
#include "base/task/task_runner.h"
#include "net/base/network_handle.h"

namespace net {

class AddressMapOwner;
class SystemDnsConfigChangeNotifier;

// The kind of a network connection.
enum ConnectionType : int {
  CONNECTION_UNKNOWN = 0,
  CONNECTION_ETHERNET = 1,
  CONNECTION_WIFI = 2,
  CONNECTION_2G = 3,
  CONNECTION_3G = 4,
  CONNECTION_4G = 5,
  CONNECTION_NONE = 6,
  CONNECTION_BLUETOOTH = 7,
  CONNECTION_5G = 8,
};

class NetworkChangeNotifier;

namespace internal {

// What every observer kind carries: a counted reference to the list it is
// registered with (null while not registered), dropped on destruction.
template <typename Observer>
class NotifierRegistration {
 protected:
  NotifierRegistration() = default;
  NotifierRegistration(const NotifierRegistration&) = delete;
  NotifierRegistration& operator=(const NotifierRegistration&) = delete;
  ~NotifierRegistration() = default;

 private:
  friend class net::NetworkChangeNotifier;

  base::TaskRunnerRef<base::ThreadSafeObserverList<Observer>> observer_list_;
};

}  // namespace internal

class IPAddressChangeObserver
    : public internal::NotifierRegistration<IPAddressChangeObserver> {
 public:
  virtual void OnIPAddressChanged() = 0;

 protected:
  virtual ~IPAddressChangeObserver() = default;
};

class ConnectionTypeChangeObserver
    : public internal::NotifierRegistration<ConnectionTypeChangeObserver> {
 public:
  virtual void OnConnectionTypeChanged(ConnectionType type) = 0;

 protected:
  virtual ~ConnectionTypeChangeObserver() = default;
};

class DnsChangeObserver
    : public internal::NotifierRegistration<DnsChangeObserver> {
 public:
  virtual void OnDnsChanged() = 0;

 protected:
  virtual ~DnsChangeObserver() = default;
};

class NetworkChangeObserver
    : public internal::NotifierRegistration<NetworkChangeObserver> {
 public:
  virtual void OnNetworkChanged(ConnectionType type) = 0;

 protected:
  virtual ~NetworkChangeObserver() = default;
};

class NetworkHandleObserver
    : public internal::NotifierRegistration<NetworkHandleObserver> {
 public:
  virtual void OnNetworkConnected(NetworkHandle network) = 0;
  virtual void OnNetworkDisconnected(NetworkHandle network) = 0;
  virtual void OnNetworkSoonToDisconnect(NetworkHandle network) = 0;
  virtual void OnNetworkMadeDefault(NetworkHandle network) = 0;

 protected:
  virtual ~NetworkHandleObserver() = default;
};

class DefaultNetworkActivityObserver
    : public internal::NotifierRegistration<DefaultNetworkActivityObserver> {
 public:
  virtual void OnDefaultNetworkActive() = 0;

 protected:
  virtual ~DefaultNetworkActivityObserver() = default;
};

class NetworkChangeNotifier {
 public:
  NetworkChangeNotifier() = delete;

  // The fixed answers of a program without a platform notifier.
  static ConnectionType CurrentConnectionType();
  static bool IsOffline();
  // Null: callers read the kernel's address table themselves.
  static AddressMapOwner* CurrentAddressMapOwner();
  static bool NetworkHandlesSupported();
  // Null: there is no system DNS configuration notifier.
  static SystemDnsConfigChangeNotifier* SystemDnsConfigNotifier();
  static ConnectionType ConnectionTypeOfNetwork(NetworkHandle network);
  static NetworkHandle DefaultNetwork();
  static bool DefaultNetworkIsActive();
  // Empties `networks`.
  static void ConnectedNetworks(std::vector<NetworkHandle>* networks);

  // Registering an observer again replaces its registration; removing one
  // that is not registered does nothing. A removed observer may be added
  // again.
  static void AddIPAddressChangeObserver(IPAddressChangeObserver* observer);
  static void RemoveIPAddressChangeObserver(IPAddressChangeObserver* observer);
  static void AddConnectionTypeChangeObserver(
      ConnectionTypeChangeObserver* observer);
  static void RemoveConnectionTypeChangeObserver(
      ConnectionTypeChangeObserver* observer);
  // DNS-configuration observers live in one process-wide list; their
  // OnDnsChanged may run on any thread.
  static void AddDNSObserver(DnsChangeObserver* observer);
  static void RemoveDNSObserver(DnsChangeObserver* observer);
  // Other names for AddDNSObserver and RemoveDNSObserver.
  static void AddDnsChangeObserver(DnsChangeObserver* observer) {
    AddDNSObserver(observer);
  }
  static void RemoveDnsChangeObserver(DnsChangeObserver* observer) {
    RemoveDNSObserver(observer);
  }
  static void AddNetworkChangeObserver(NetworkChangeObserver* observer);
  static void RemoveNetworkChangeObserver(NetworkChangeObserver* observer);
  static void AddNetworkHandleObserver(NetworkHandleObserver* observer);
  static void RemoveNetworkHandleObserver(NetworkHandleObserver* observer);
  static void AddDefaultNetworkActivityObserver(
      DefaultNetworkActivityObserver* observer);
  static void RemoveDefaultNetworkActivityObserver(
      DefaultNetworkActivityObserver* observer);

  // A DNS change is delivered only through a notifier instance; without
  // one this does nothing.
  static void NotifyObserversOfDNSChangeImpl();

  // "CONNECTION_UNKNOWN" ... "CONNECTION_5G". A value outside 0..8 is a
  // fatal check.
  static const char* ConnectionTypeName(ConnectionType type);

 private:
  template <typename Observer>
  static void AddObserverTo(base::ThreadSafeObserverList<Observer>* list,
                            Observer* observer);
  template <typename Observer>
  static void RemoveObserverFrom(Observer* observer);
};

}  // namespace net

#endif  // NET_BASE_NETWORK_CHANGE_NOTIFIER_H_
