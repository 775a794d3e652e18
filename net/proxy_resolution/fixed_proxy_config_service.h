// FixedProxyConfigService: a configuration source that always answers the
// one configuration it was made with and never changes it.

#ifndef NET_PROXY_RESOLUTION_FIXED_PROXY_CONFIG_SERVICE_H_
#define NET_PROXY_RESOLUTION_FIXED_PROXY_CONFIG_SERVICE_H_

#include "net/proxy_resolution/proxy_config_source.h"

namespace net {

class FixedProxyConfigService : public ProxyConfigSource {
 public:
  explicit FixedProxyConfigService(AnnotatedProxyConfig config)
      : config_(std::move(config)) {}

  void AddObserver(Observer*) override {}
  void RemoveObserver(Observer*) override {}
  ConfigAvailability GetLatestProxyConfig(
      AnnotatedProxyConfig* config) override {
    *config = config_;
    return ConfigAvailability::kValid;
  }

 private:
  const AnnotatedProxyConfig config_;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_FIXED_PROXY_CONFIG_SERVICE_H_
