// Test-only: a TLS server over the same TLS library, on 127.0.0.1, for
// what no packaged server offers: Encrypted Client Hello with retry
// configurations, compressed certificates and application settings. It
// serves a fixed number of connections on a thread of its own, with
// blocking sockets; each connection completes the handshake and then
// waits for the client to close.

#ifndef NET_SSL_IN_PROCESS_TLS_SERVER_FOR_TESTING_H_
#define NET_SSL_IN_PROCESS_TLS_SERVER_FOR_TESTING_H_

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <openssl/hpke.h>
#include <openssl/mem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace net::test {

// One ECH key with its ECHConfig; the config list holds just that config.
struct EchKey {
  static EchKey Make(uint8_t config_id, const char* public_name) {
    EchKey key;
    key.hpke.reset(EVP_HPKE_KEY_new());
    EVP_HPKE_KEY_generate(key.hpke.get(), EVP_hpke_x25519_hkdf_sha256());
    uint8_t* config = nullptr;
    size_t config_len = 0;
    SSL_marshal_ech_config(&config, &config_len, config_id, key.hpke.get(),
                           public_name, 32);
    key.config.assign(config, config + config_len);
    OPENSSL_free(config);
    // An ECHConfigList: a two-byte length, then the configs.
    key.config_list = {static_cast<uint8_t>(config_len >> 8),
                       static_cast<uint8_t>(config_len)};
    key.config_list.insert(key.config_list.end(), key.config.begin(),
                           key.config.end());
    return key;
  }

  bssl::UniquePtr<EVP_HPKE_KEY> hpke;
  std::vector<uint8_t> config;
  std::vector<uint8_t> config_list;
};

struct InProcessTlsServerOptions {
  std::string cert_chain_file;
  std::string key_file;
  // Connection i uses ECH key i % size (none when empty).
  std::vector<const EchKey*> ech_keys;
  bool compress_certificates = false;
  // ALPN protocol the server selects when offered, with its ALPS settings.
  std::string alpn;
  std::string alps_settings;
  int connections = 1;
};

class InProcessTlsServer {
 public:
  // Null when the listening socket or a context cannot be made.
  static std::unique_ptr<InProcessTlsServer> Start(
      InProcessTlsServerOptions options) {
    auto server = std::unique_ptr<InProcessTlsServer>(
        new InProcessTlsServer(std::move(options)));
    if (!server->Listen()) return nullptr;
    server->thread_ = std::thread([s = server.get()] { s->Serve(); });
    return server;
  }

  ~InProcessTlsServer() {
    stopping_ = true;
    // Wakes the thread wherever it waits: in accept or in a read.
    shutdown(listen_fd_, SHUT_RDWR);
    if (int fd = current_fd_.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listen_fd_);
  }

  uint16_t port() const { return port_; }
  int handshakes_completed() const { return handshakes_; }
  int ech_accepted() const { return ech_accepted_; }

 private:
  explicit InProcessTlsServer(InProcessTlsServerOptions options)
      : options_(std::move(options)) {}

  [[nodiscard]] bool Listen() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listen_fd_ < 0 ||
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) !=
            0) {
      return false;
    }
    port_ = ntohs(addr.sin_port);
    return true;
  }

  bssl::UniquePtr<SSL_CTX> MakeContext(int connection) {
    bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()));
    if (!SSL_CTX_use_certificate_chain_file(ctx.get(),
                                            options_.cert_chain_file.c_str()) ||
        !SSL_CTX_use_PrivateKey_file(ctx.get(), options_.key_file.c_str(),
                                     SSL_FILETYPE_PEM)) {
      return nullptr;
    }
    if (!options_.ech_keys.empty()) {
      const EchKey* key =
          options_.ech_keys[connection % options_.ech_keys.size()];
      bssl::UniquePtr<SSL_ECH_KEYS> keys(SSL_ECH_KEYS_new());
      SSL_ECH_KEYS_add(keys.get(), /*is_retry_config=*/1, key->config.data(),
                       key->config.size(), key->hpke.get());
      SSL_CTX_set1_ech_keys(ctx.get(), keys.get());
    }
    if (options_.compress_certificates) {
      SSL_CTX_add_cert_compression_alg(ctx.get(), TLSEXT_cert_compression_brotli,
                                       CompressBrotli, nullptr);
    }
    if (!options_.alpn.empty())
      SSL_CTX_set_alpn_select_cb(ctx.get(), SelectAlpn, this);
    return ctx;
  }

  [[nodiscard]] static int CompressBrotli(SSL* /*ssl*/, CBB* out,
                                          const uint8_t* in, size_t in_len) {
    size_t out_len = BrotliEncoderMaxCompressedSize(in_len);
    uint8_t* data = nullptr;
    if (!CBB_reserve(out, &data, out_len) ||
        !BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                               BROTLI_MODE_GENERIC, in_len, in, &out_len,
                               data)) {
      return 0;
    }
    return CBB_did_write(out, out_len);
  }

  [[nodiscard]] static int SelectAlpn(SSL* ssl, const uint8_t** out,
                                      uint8_t* out_len, const uint8_t* in,
                                      unsigned in_len, void* arg) {
    auto* self = static_cast<InProcessTlsServer*>(arg);
    const std::string& want = self->options_.alpn;
    for (unsigned i = 0; i < in_len;) {
      const unsigned len = in[i];
      if (std::string(reinterpret_cast<const char*>(in + i + 1), len) == want) {
        *out = in + i + 1;
        *out_len = static_cast<uint8_t>(len);
        if (!self->options_.alps_settings.empty()) {
          SSL_add_application_settings(
              ssl, *out, *out_len,
              reinterpret_cast<const uint8_t*>(
                  self->options_.alps_settings.data()),
              self->options_.alps_settings.size());
        }
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + len;
    }
    return SSL_TLSEXT_ERR_NOACK;
  }

  void Serve() {
    for (int i = 0; i < options_.connections && !stopping_; ++i) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      current_fd_ = fd;
      if (stopping_) shutdown(fd, SHUT_RDWR);
      bssl::UniquePtr<SSL_CTX> ctx = MakeContext(i);
      if (ctx) {
        bssl::UniquePtr<SSL> ssl(SSL_new(ctx.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) == 1) {
          ++handshakes_;
          if (SSL_ech_accepted(ssl.get())) ++ech_accepted_;
          char byte;
          // Until the client closes.
          while (SSL_read(ssl.get(), &byte, 1) > 0) {
          }
        }
      }
      current_fd_ = -1;
      close(fd);
    }
  }

  const InProcessTlsServerOptions options_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> current_fd_{-1};
  std::atomic<int> handshakes_{0};
  std::atomic<int> ech_accepted_{0};
};

}  // namespace net::test

#endif  // NET_SSL_IN_PROCESS_TLS_SERVER_FOR_TESTING_H_
