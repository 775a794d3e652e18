/*
 * Registers a brotli decoder on a TLS context, which the library calls during a handshake to
 * restore a peer's compressed certificate message.
 */
#include "net/ssl/cert_compression.h"

#include <brotli/decode.h>
#include <openssl/pool.h>
#include <openssl/ssl.h>

namespace net {

namespace {

// Accepts the result only when it decodes to exactly the announced size.
int DecompressBrotliCert(SSL* /*ssl*/, CRYPTO_BUFFER** out,
                         size_t uncompressed_len, const uint8_t* in,
                         size_t in_len) {
  uint8_t* data = nullptr;
  bssl::UniquePtr<CRYPTO_BUFFER> decompressed(
      CRYPTO_BUFFER_alloc(&data, uncompressed_len));
  if (!decompressed) return 0;
  // In: the buffer's capacity; out: the bytes written. With 1000 announced, a longer stream fails
  // to decode, and one giving 900 fails the comparison.
  size_t output_size = uncompressed_len;
  if (BrotliDecoderDecompress(in_len, in, &output_size, data) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      output_size != uncompressed_len) {
    return 0;
  }
  *out = decompressed.release();
  return 1;
}

}  // namespace

bool EnableBrotliCertDecompression(SSL_CTX* ctx) {
  // The null compression callback makes this receive-only: certificates are decompressed, not
  // compressed for sending.
  return SSL_CTX_add_cert_compression_alg(ctx, TLSEXT_cert_compression_brotli,
                                          nullptr, DecompressBrotliCert) == 1;
}

}  // namespace net
