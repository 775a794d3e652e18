// Certificates a server sends compressed (RFC 8879): the algorithms this
// client decodes, for every TLS context it makes, over TCP or QUIC.

#ifndef NET_SSL_CERT_COMPRESSION_H_
#define NET_SSL_CERT_COMPRESSION_H_

#include <openssl/base.h>

namespace net {

// Lets the connections of `ctx` take brotli-compressed certificates; false
// when the TLS library refuses the algorithm.
[[nodiscard]] bool EnableBrotliCertDecompression(SSL_CTX* ctx);

}  // namespace net

#endif  // NET_SSL_CERT_COMPRESSION_H_
