// ProxyConfigSource: where the proxy resolution service learns its
// configuration.

#ifndef NET_PROXY_RESOLUTION_PROXY_CONFIG_SOURCE_H_
#define NET_PROXY_RESOLUTION_PROXY_CONFIG_SOURCE_H_

#include <cstdint>

#include "net/proxy_resolution/proxy_config.h"

namespace net {

class ProxyConfigSource {
 public:
  enum class ConfigAvailability : int32_t {
    // Nothing yet; observers hear when there is.
    kPending = 0,
    kValid = 1,
    // No configuration: go direct.
    kUnset = 2,
  };

  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnProxyConfigChanged(const AnnotatedProxyConfig& config,
                                      ConfigAvailability availability) = 0;
  };

  virtual ~ProxyConfigSource() = default;
  virtual void AddObserver(Observer* observer) = 0;
  virtual void RemoveObserver(Observer* observer) = 0;
  virtual ConfigAvailability GetLatestProxyConfig(
      AnnotatedProxyConfig* config) = 0;
  // A hint that network activity happened.
  virtual void OnLazyPoll() {}
  virtual bool UsesPolling() { return false; }
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PROXY_CONFIG_SOURCE_H_
