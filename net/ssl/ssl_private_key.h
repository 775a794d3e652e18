// SSLPrivateKey: the private key of a client certificate. It may live
// elsewhere (a token, another process), so signing completes later through
// a callback on the calling sequence.

#ifndef NET_SSL_SSL_PRIVATE_KEY_H_
#define NET_SSL_SSL_PRIVATE_KEY_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/functional/callback.h"

namespace net {

class SSLPrivateKey {
 public:
  using SignCallback =
      base::SingleUseCallback<void(int error, std::vector<uint8_t> signature)>;

  virtual ~SSLPrivateKey() = default;

  // TLS signature schemes, most preferred first.
  virtual std::vector<uint16_t> GetAlgorithmPreferences() = 0;
  virtual std::string GetProviderName() = 0;
  virtual void Sign(uint16_t algorithm, std::span<const uint8_t> input,
                    SignCallback callback) = 0;
};

using SSLPrivateKeyRef = std::shared_ptr<SSLPrivateKey>;

}  // namespace net

#endif  // NET_SSL_SSL_PRIVATE_KEY_H_
