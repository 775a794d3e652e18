// SSLPrivateKeyProxy: a client certificate's private key that stays with
// the network service's client, reached over "network.lumom.SSLPrivateKey",
// made to look like a private key of the TLS stack. It reports the provider
// name and algorithms it was given and forwards each signing request.

#ifndef SERVICES_NETWORK_LOADER_SSL_PRIVATE_KEY_PROXY_H_
#define SERVICES_NETWORK_LOADER_SSL_PRIVATE_KEY_PROXY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lumo/bindings/pending_handles.h"
#include "net/ssl/ssl_private_key.h"
#include "services/network/public/bindings/ssl_private_key.lumom.h"

namespace network {

class SSLPrivateKeyProxy
    : public net::SSLPrivateKey,
      public std::enable_shared_from_this<SSLPrivateKeyProxy> {
 public:
  // Binds `key` on the current sequence. A closed pipe leaves the proxy in
  // place; its later signing requests fail.
  static std::shared_ptr<SSLPrivateKeyProxy> Create(
      std::string provider_name, std::vector<uint16_t> algorithm_preferences,
      lumo::PendingRemoteHandle key);

  SSLPrivateKeyProxy(std::string provider_name,
                     std::vector<uint16_t> algorithm_preferences);
  SSLPrivateKeyProxy(const SSLPrivateKeyProxy&) = delete;
  SSLPrivateKeyProxy& operator=(const SSLPrivateKeyProxy&) = delete;
  ~SSLPrivateKeyProxy() override;

  // net::SSLPrivateKey:
  std::vector<uint16_t> GetAlgorithmPreferences() override;
  std::string GetProviderName() override;
  // The remote's answer, unchanged; without a remote, ERR_SSL_CLIENT_AUTH_
  // CERT_NO_PRIVATE_KEY and no signature, always later, never inside Sign.
  // A request the remote has not answered when its pipe closes gets that
  // answer too, so that the TLS stack always hears back.
  void Sign(uint16_t algorithm, std::span<const uint8_t> input,
            SignCallback callback) override;

 private:
  void Bind(lumo::PendingRemoteHandle key);
  void OnDisconnect();

  const std::string provider_name_;
  const std::vector<uint16_t> algorithm_preferences_;
  std::unique_ptr<lumom::SSLPrivateKeyRemote> key_;
  // Requests sent and not answered, by a number counted up per request.
  std::map<uint64_t, SignCallback> pending_;
  uint64_t next_request_ = 0;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_SSL_PRIVATE_KEY_PROXY_H_
