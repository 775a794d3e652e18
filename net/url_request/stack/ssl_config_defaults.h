// SslConfigDefaults: the TLS configuration of a context that was given no
// other: the default context configuration, which never changes.

#ifndef NET_URL_REQUEST_STACK_SSL_CONFIG_DEFAULTS_H_
#define NET_URL_REQUEST_STACK_SSL_CONFIG_DEFAULTS_H_

#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_config.h"

namespace net {

class SslConfigDefaults : public SSLConfigService {
 public:
  SSLContextConfig GetSSLContextConfig() override {
    return config_;
  }
  // Connections that carry client certificates are never shared.
  bool CanShareConnectionWithClientCerts(std::string_view) const {
    return false;
  }

 private:
  const SSLContextConfig config_;
};

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_SSL_CONFIG_DEFAULTS_H_
