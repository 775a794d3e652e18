/*
 * Answers network queries with constants and keeps six process-wide observer lists, one for each
 * kind of change. Each public Add method picks a list and hands it to AddObserverTo, which stores
 * a counted reference to that list in the observer. A Remove method needs only the observer,
 * because RemoveObserverFrom follows the stored reference. No code here sends a notification
 * through the lists, so registering is bookkeeping only.
 */
#include "net/base/network_change_notifier.h"

#include "base/check.h"
#include "base/synchronization/lock.h"

namespace net {

namespace {

template <typename Observer>
using ListRef = base::TaskRunnerRef<base::ThreadSafeObserverList<Observer>>;

template <typename Observer>
ListRef<Observer> MakeList() {
  return ListRef<Observer>(new base::ThreadSafeObserverList<Observer>());
}

// The process-wide observer lists, one per observer kind; created on first
// use and never destroyed. A notification posts to each observer's own
// sequence and skips observers registered after it started.
struct ObserverLists {
  ListRef<IPAddressChangeObserver> ip_address =
      MakeList<IPAddressChangeObserver>();
  ListRef<ConnectionTypeChangeObserver> connection_type =
      MakeList<ConnectionTypeChangeObserver>();
  ListRef<DnsChangeObserver> dns = MakeList<DnsChangeObserver>();
  ListRef<NetworkChangeObserver> network_change =
      MakeList<NetworkChangeObserver>();
  ListRef<NetworkHandleObserver> network_handle =
      MakeList<NetworkHandleObserver>();
  ListRef<DefaultNetworkActivityObserver> default_network_activity =
      MakeList<DefaultNetworkActivityObserver>();
};

// A function-local static is initialized once even when several threads arrive together, so all
// callers share the same lists. As the object is never deleted, an observer can still unregister
// while the process exits.
ObserverLists& Lists() {
  static ObserverLists* const lists = new ObserverLists();
  return *lists;
}

// Orders the registrations of network-handle observers.
base::Lock& CreationLock() {
  static base::Lock* const lock = new base::Lock();
  return *lock;
}

}  // namespace

// This template and the next are private and used only in this file, so their bodies need not be
// in the header. `list` must already be held by a counted reference, as those in Lists() are,
// since the raw pointer is wrapped here in a further one.
template <typename Observer>
void NetworkChangeNotifier::AddObserverTo(
    base::ThreadSafeObserverList<Observer>* list, Observer* observer) {
  observer->observer_list_ = ListRef<Observer>(list);
  list->AddObserver(observer);
}

// The static type of `observer` selects the registration: a class deriving from several observer
// kinds has a separate `observer_list_` in each base, so removing it as a DNS observer leaves its
// IP address registration alone.
template <typename Observer>
void NetworkChangeNotifier::RemoveObserverFrom(Observer* observer) {
  if (!observer->observer_list_) return;
  observer->observer_list_->RemoveObserver(observer);
  // Cleared only after the call above, which goes through this reference. The null makes a second
  // removal return early.
  observer->observer_list_ = nullptr;
}

ConnectionType NetworkChangeNotifier::CurrentConnectionType() {
  return CONNECTION_UNKNOWN;
}

bool NetworkChangeNotifier::IsOffline() { return false; }

AddressMapOwner* NetworkChangeNotifier::CurrentAddressMapOwner() {
  return nullptr;
}

bool NetworkChangeNotifier::NetworkHandlesSupported() { return false; }

SystemDnsConfigChangeNotifier*
NetworkChangeNotifier::SystemDnsConfigNotifier() {
  return nullptr;
}

ConnectionType NetworkChangeNotifier::ConnectionTypeOfNetwork(NetworkHandle) {
  return CONNECTION_UNKNOWN;
}

NetworkHandle NetworkChangeNotifier::DefaultNetwork() {
  return kInvalidNetworkHandle;
}

bool NetworkChangeNotifier::DefaultNetworkIsActive() { return true; }

void NetworkChangeNotifier::ConnectedNetworks(
    std::vector<NetworkHandle>* networks) {
  networks->clear();
}

void NetworkChangeNotifier::AddIPAddressChangeObserver(
    IPAddressChangeObserver* observer) {
  AddObserverTo(Lists().ip_address.get(), observer);
}

void NetworkChangeNotifier::RemoveIPAddressChangeObserver(
    IPAddressChangeObserver* observer) {
  RemoveObserverFrom(observer);
}

void NetworkChangeNotifier::AddConnectionTypeChangeObserver(
    ConnectionTypeChangeObserver* observer) {
  AddObserverTo(Lists().connection_type.get(), observer);
}

void NetworkChangeNotifier::RemoveConnectionTypeChangeObserver(
    ConnectionTypeChangeObserver* observer) {
  RemoveObserverFrom(observer);
}

void NetworkChangeNotifier::AddDNSObserver(DnsChangeObserver* observer) {
  AddObserverTo(Lists().dns.get(), observer);
}

void NetworkChangeNotifier::RemoveDNSObserver(DnsChangeObserver* observer) {
  RemoveObserverFrom(observer);
}

void NetworkChangeNotifier::AddNetworkChangeObserver(
    NetworkChangeObserver* observer) {
  AddObserverTo(Lists().network_change.get(), observer);
}

void NetworkChangeNotifier::RemoveNetworkChangeObserver(
    NetworkChangeObserver* observer) {
  RemoveObserverFrom(observer);
}

void NetworkChangeNotifier::AddNetworkHandleObserver(
    NetworkHandleObserver* observer) {
  // Held until the observer is in the list, so threads adding handle observers do so one after the
  // other.
  base::AutoLock hold(CreationLock());
  AddObserverTo(Lists().network_handle.get(), observer);
}

void NetworkChangeNotifier::RemoveNetworkHandleObserver(
    NetworkHandleObserver* observer) {
  RemoveObserverFrom(observer);
}

void NetworkChangeNotifier::AddDefaultNetworkActivityObserver(
    DefaultNetworkActivityObserver* observer) {
  // A notifier instance would be told of the new observer, under the
  // creation lock; this program has none to tell.
  AddObserverTo(Lists().default_network_activity.get(), observer);
}

void NetworkChangeNotifier::RemoveDefaultNetworkActivityObserver(
    DefaultNetworkActivityObserver* observer) {
  RemoveObserverFrom(observer);
}

void NetworkChangeNotifier::NotifyObserversOfDNSChangeImpl() {
  // Delivered only through a notifier instance, of which there is none.
}

const char* NetworkChangeNotifier::ConnectionTypeName(ConnectionType type) {
  // Indexed by the enumerator's value: a new ConnectionType needs its name at the same position
  // here and a higher bound in the check below.
  static constexpr const char* kNames[] = {
      "CONNECTION_UNKNOWN", "CONNECTION_ETHERNET",  "CONNECTION_WIFI",
      "CONNECTION_2G",      "CONNECTION_3G",        "CONNECTION_4G",
      "CONNECTION_NONE",    "CONNECTION_BLUETOOTH", "CONNECTION_5G",
  };
  const int index = static_cast<int>(type);
  // The enum's underlying type is int, so a cast can produce a value without an enumerator. The
  // check must precede the lookup: 8 gives the last of the nine names, while 9 or -1 would index
  // outside the table.
  CHECK(index >= 0 && index <= CONNECTION_5G)
      << "invalid connection type " << index;
  return kNames[index];
}

}  // namespace net
