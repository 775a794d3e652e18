#include "bench/network/tls_plain_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include <openssl/bio.h>
#include <openssl/nid.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "bench/network/bench_support.h"

namespace bench {
namespace {

// A connected TCP socket to 127.0.0.1:`port` with Nagle off (as ours), or -1.
int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
              sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Where the session a connection's server sends goes: TLS 1.3 sessions
// come in tickets after the handshake, and the library hands each to the
// new-session callback (the one before stays there until it is replaced).
bssl::UniquePtr<SSL_SESSION>* g_session_slot = nullptr;

int KeepNewSession(SSL*, SSL_SESSION* session) {
  if (!g_session_slot) return 0;
  g_session_slot->reset(session);
  return 1;  // the slot owns it now
}

// A client context trusting only `ca_pem`, verifying the peer, whose
// ClientHello asks for what ours asks for by default (the same groups,
// ciphers, signature algorithms, GREASE, shuffled extensions, OCSP and SCT
// requests), so that both sides make the same handshake.
bssl::UniquePtr<SSL_CTX> MakeContext(const std::string& ca_pem) {
  bssl::UniquePtr<SSL_CTX> context(SSL_CTX_new(TLS_method()));
  if (!context) return nullptr;
  static const int kGroups[] = {NID_X25519, NID_X9_62_prime256v1,
                                NID_secp384r1};
  static const uint16_t kVerifyPrefs[] = {0x0403, 0x0804, 0x0401, 0x0503,
                                          0x0805, 0x0501, 0x0806, 0x0601};
  if (!SSL_CTX_set1_curves(context.get(), kGroups, std::size(kGroups)) ||
      !SSL_CTX_set_strict_cipher_list(context.get(),
                                      "ALL:!aPSK:!ECDSA+SHA1:!3DES") ||
      !SSL_CTX_set_verify_algorithm_prefs(context.get(), kVerifyPrefs,
                                          std::size(kVerifyPrefs))) {
    return nullptr;
  }
  SSL_CTX_set_grease_enabled(context.get(), 1);
  SSL_CTX_set_permute_extensions(context.get(), 1);
  SSL_CTX_enable_signed_cert_timestamps(context.get());
  SSL_CTX_enable_ocsp_stapling(context.get());
  bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(ca_pem.data(), ca_pem.size()));
  bssl::UniquePtr<X509> ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!ca || !X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), ca.get()))
    return nullptr;
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_CLIENT);
  SSL_CTX_sess_set_new_cb(context.get(), KeepNewSession);
  return context;
}

// One connection; true when it ran to the page's end. `*session` is
// offered when set and replaced by the last one this connection's server
// sends.
bool OneConnection(SSL_CTX* context, const std::string& host, uint16_t port,
                   bssl::UniquePtr<SSL_SESSION>* session, bool* resumed) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  bssl::UniquePtr<SSL> ssl(SSL_new(context));
  bool ok = ssl && SSL_set_fd(ssl.get(), fd) &&
            SSL_set_tlsext_host_name(ssl.get(), host.c_str()) &&
            SSL_set1_host(ssl.get(), host.c_str());
  // The encrypted-hello stand-in ours sends when it has no real one: a
  // fresh key share of its own, made on every connection.
  if (ok) SSL_set_enable_ech_grease(ssl.get(), 1);
  if (ok && *session) SSL_set_session(ssl.get(), session->get());
  g_session_slot = session;
  ok = ok && SSL_connect(ssl.get()) == 1;
  if (ok) {
    *resumed = SSL_session_reused(ssl.get());
    static const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
    ok = SSL_write(ssl.get(), kRequest, sizeof(kRequest) - 1) ==
         static_cast<int>(sizeof(kRequest) - 1);
  }
  char buffer[16 * 1024];
  // The page to its end; the server closes without close_notify once it is
  // out, which the library reports as a syscall error with no more bytes.
  while (ok && SSL_read(ssl.get(), buffer, sizeof(buffer)) > 0) {
  }
  g_session_slot = nullptr;
  close(fd);
  return ok;
}

}  // namespace

struct PlainLoopClient::State {
  bssl::UniquePtr<SSL_CTX> context;
  std::string host;
  uint16_t port = 0;
  bool resume = false;
  bool primed = false;  // the untimed first connection of a resumed run
  bssl::UniquePtr<SSL_SESSION> session;
};

PlainLoopClient::PlainLoopClient(const std::string& ca_pem,
                                 const std::string& host, uint16_t port,
                                 bool resume)
    : state_(std::make_unique<State>()) {
  state_->context = MakeContext(ca_pem);
  state_->host = host;
  state_->port = port;
  state_->resume = resume;
}

PlainLoopClient::~PlainLoopClient() = default;

PlainLoopRates PlainLoopClient::Batch(int count) {
  PlainLoopRates rates;
  rates.count = count;
  State& s = *state_;
  if (!s.context) {
    rates.failed = count;
    return rates;
  }
  bool resumed = false;
  if (s.resume && !s.primed) {
    s.primed = true;
    if (!OneConnection(s.context.get(), s.host, s.port, &s.session, &resumed))
      ++rates.failed;
  }
  const Stopwatch watch;
  for (int i = 0; i < count; ++i) {
    if (!s.resume) s.session.reset();
    resumed = false;
    if (!OneConnection(s.context.get(), s.host, s.port, &s.session, &resumed))
      ++rates.failed;
    if (resumed) ++rates.resumed;
  }
  rates.rate = count / watch.Seconds();
  return rates;
}

}  // namespace bench
