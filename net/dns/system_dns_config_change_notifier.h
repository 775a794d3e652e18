// SystemDnsConfigChangeNotifier: hands the DNS configuration read from the
// operating system to observers on their own sequences. Nothing in this
// program reads that configuration, so the notifier the network change
// service offers keeps registrations only; the delivery path runs once a
// configuration is stored (SetSystemConfig; tests).

#ifndef NET_DNS_SYSTEM_DNS_CONFIG_CHANGE_NOTIFIER_H_
#define NET_DNS_SYSTEM_DNS_CONFIG_CHANGE_NOTIFIER_H_

#include <memory>
#include <optional>

#include "net/dns/dns_config.h"

namespace net {

class SystemDnsConfigChangeNotifier {
 public:
  class Observer {
   public:
    // `config` absent: no valid configuration.
    virtual void OnSystemDnsConfigChanged(std::optional<DnsConfig> config) = 0;

   protected:
    virtual ~Observer() = default;
  };

  // Without a core: registration and removal do nothing.
  SystemDnsConfigChangeNotifier();
  // With a core that delivers stored configurations.
  static std::unique_ptr<SystemDnsConfigChangeNotifier> CreateWithCore();
  SystemDnsConfigChangeNotifier(const SystemDnsConfigChangeNotifier&) = delete;
  SystemDnsConfigChangeNotifier& operator=(
      const SystemDnsConfigChangeNotifier&) = delete;
  ~SystemDnsConfigChangeNotifier();

  // On the observer's sequence. A stored configuration is delivered to it
  // at once (by a task); a second registration of one observer is ignored.
  void AddObserver(Observer* observer);
  // Cancels the observer's pending deliveries. Removing an observer that is
  // not registered stops the process (with a core).
  void RemoveObserver(Observer* observer);

  // Stores `config` (an invalid one as absent) and, when that changes the
  // stored value, delivers it to every observer. Any thread.
  void SetSystemConfig(std::optional<DnsConfig> config);

 private:
  class Core;
  explicit SystemDnsConfigChangeNotifier(std::unique_ptr<Core> core);

  std::unique_ptr<Core> core_;
};

}  // namespace net

#endif  // NET_DNS_SYSTEM_DNS_CONFIG_CHANGE_NOTIFIER_H_
