#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"

#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/functional/bind.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/x509_certificate.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_crypto_client_config_handle.h"

namespace net {
namespace {

constexpr uint8_t kH3Alpn[] = {2, 'h', '3'};
// Transport error codes of RFC 9000 section 20.1.
constexpr uint64_t kNoError = 0x0;
constexpr uint64_t kInternalError = 0x1;
constexpr uint64_t kCryptoErrorBase = 0x100;
// The largest response header section taken, as the session allows.
constexpr uint64_t kMaxFieldSectionSize = 256 * 1024;

ngtcp2_crypto_level FromSslLevel(ssl_encryption_level_t level) {
  switch (level) {
    case ssl_encryption_initial: return NGTCP2_CRYPTO_LEVEL_INITIAL;
    case ssl_encryption_early_data: return NGTCP2_CRYPTO_LEVEL_EARLY;
    case ssl_encryption_handshake: return NGTCP2_CRYPTO_LEVEL_HANDSHAKE;
    case ssl_encryption_application: return NGTCP2_CRYPTO_LEVEL_APPLICATION;
  }
  return NGTCP2_CRYPTO_LEVEL_INITIAL;
}

ssl_encryption_level_t ToSslLevel(ngtcp2_crypto_level level) {
  switch (level) {
    case NGTCP2_CRYPTO_LEVEL_INITIAL: return ssl_encryption_initial;
    case NGTCP2_CRYPTO_LEVEL_EARLY: return ssl_encryption_early_data;
    case NGTCP2_CRYPTO_LEVEL_HANDSHAKE: return ssl_encryption_handshake;
    case NGTCP2_CRYPTO_LEVEL_APPLICATION: return ssl_encryption_application;
  }
  return ssl_encryption_initial;
}

QuicEncryptionLevel ToSessionLevel(ssl_encryption_level_t level) {
  switch (level) {
    case ssl_encryption_initial: return QuicEncryptionLevel::kInitial;
    case ssl_encryption_early_data: return QuicEncryptionLevel::kZeroRtt;
    case ssl_encryption_handshake: return QuicEncryptionLevel::kHandshake;
    case ssl_encryption_application: return QuicEncryptionLevel::kForwardSecure;
  }
  return QuicEncryptionLevel::kInitial;
}

ngtcp2_cc_algo ToCcAlgo(int congestion_control) {
  switch (congestion_control) {
    case 1: return NGTCP2_CC_ALGO_RENO;
    case 2: return NGTCP2_CC_ALGO_BBR;
    case 5: return NGTCP2_CC_ALGO_BBR2;
  }
  return NGTCP2_CC_ALGO_CUBIC;
}

// The library's view of one suite. The header-protection cipher's handle
// is unused: the cipher context carries the key and its kind.
ngtcp2_crypto_ctx CryptoContext(QuicCipherSuite suite) {
  ngtcp2_crypto_ctx ctx = {};
  ctx.aead.native_handle = const_cast<EVP_AEAD*>(QuicSuiteAead(suite));
  ctx.aead.max_overhead = kQuicAeadTagLength;
  ctx.md.native_handle = const_cast<EVP_MD*>(QuicSuiteHash(suite));
  ctx.max_encryption = QuicSuiteMaxEncryption(suite);
  ctx.max_decryption_failure = QuicSuiteMaxDecryptionFailure(suite);
  return ctx;
}

ngtcp2_crypto_aead_ctx AeadContext(QuicCipherSuite suite,
                                   std::span<const uint8_t> key) {
  ngtcp2_crypto_aead_ctx ctx = {};
  ctx.native_handle = QuicAeadKey::Create(QuicSuiteAead(suite), key).release();
  return ctx;
}

ngtcp2_crypto_cipher_ctx HpContext(QuicCipherSuite suite,
                                   std::span<const uint8_t> key) {
  ngtcp2_crypto_cipher_ctx ctx = {};
  ctx.native_handle = QuicHeaderProtectionKey::Create(suite, key).release();
  return ctx;
}

void DeleteAead(ngtcp2_crypto_aead_ctx* ctx) {
  delete static_cast<QuicAeadKey*>(ctx->native_handle);
  ctx->native_handle = nullptr;
}

void DeleteHp(ngtcp2_crypto_cipher_ctx* ctx) {
  delete static_cast<QuicHeaderProtectionKey*>(ctx->native_handle);
  ctx->native_handle = nullptr;
}

void RandomBytes(uint8_t* out, size_t length) { RAND_bytes(out, length); }

}  // namespace

// The C callbacks: each finds its connection and forwards.
struct Ngtcp2QuicConnection::Callbacks {
  static Ngtcp2QuicConnection* From(void* user_data) {
    return static_cast<Ngtcp2QuicConnection*>(user_data);
  }
  static Ngtcp2QuicConnection* From(SSL* ssl) {
    return static_cast<Ngtcp2QuicConnection*>(SSL_get_app_data(ssl));
  }

  // ngtcp2.
  static int ClientInitial(ngtcp2_conn* conn, void* user_data) {
    Ngtcp2QuicConnection* self = From(user_data);
    const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(conn);
    if (!self->InstallInitialKeys({dcid->data, dcid->datalen}))
      return NGTCP2_ERR_CALLBACK_FAILURE;
    return self->DriveHandshake() == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  static int RecvCryptoData(ngtcp2_conn*, ngtcp2_crypto_level level, uint64_t,
                            const uint8_t* data, size_t length, void* user_data) {
    return From(user_data)->OnCryptoData(level, data, length);
  }
  static int Encrypt(uint8_t* dest, const ngtcp2_crypto_aead*,
                     const ngtcp2_crypto_aead_ctx* aead_ctx,
                     const uint8_t* plaintext, size_t plaintext_length,
                     const uint8_t* nonce, size_t nonce_length,
                     const uint8_t* aad, size_t aad_length) {
    auto* key = static_cast<const QuicAeadKey*>(aead_ctx->native_handle);
    return key->Seal(dest, {plaintext, plaintext_length}, {nonce, nonce_length},
                     {aad, aad_length})
               ? 0
               : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  static int Decrypt(uint8_t* dest, const ngtcp2_crypto_aead*,
                     const ngtcp2_crypto_aead_ctx* aead_ctx,
                     const uint8_t* ciphertext, size_t ciphertext_length,
                     const uint8_t* nonce, size_t nonce_length,
                     const uint8_t* aad, size_t aad_length) {
    auto* key = static_cast<const QuicAeadKey*>(aead_ctx->native_handle);
    return key->Open(dest, {ciphertext, ciphertext_length},
                     {nonce, nonce_length}, {aad, aad_length})
               ? 0
               : NGTCP2_ERR_DECRYPT;
  }
  static int HpMask(uint8_t* dest, const ngtcp2_crypto_cipher*,
                    const ngtcp2_crypto_cipher_ctx* hp_ctx,
                    const uint8_t* sample) {
    static_cast<const QuicHeaderProtectionKey*>(hp_ctx->native_handle)
        ->Mask(sample, dest);
    return 0;
  }
  static int RecvRetry(ngtcp2_conn*, const ngtcp2_pkt_hd* hd, void* user_data) {
    // The Initial keys follow the server's new connection id.
    return From(user_data)->InstallInitialKeys({hd->scid.data, hd->scid.datalen})
               ? 0
               : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  static void Rand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) {
    RandomBytes(dest, length);
  }
  static int GetNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token,
                                size_t length, void*) {
    RandomBytes(cid->data, length);
    cid->datalen = length;
    RandomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  }
  static int UpdateKey(ngtcp2_conn*, uint8_t* rx_secret, uint8_t* tx_secret,
                       ngtcp2_crypto_aead_ctx* rx_aead_ctx, uint8_t* rx_iv,
                       ngtcp2_crypto_aead_ctx* tx_aead_ctx, uint8_t* tx_iv,
                       const uint8_t* current_rx_secret,
                       const uint8_t* current_tx_secret, size_t secret_length,
                       void* user_data) {
    return From(user_data)->UpdateKeys(rx_secret, tx_secret, rx_aead_ctx, rx_iv,
                                       tx_aead_ctx, tx_iv, current_rx_secret,
                                       current_tx_secret, secret_length)
               ? 0
               : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  static void DeleteAeadContext(ngtcp2_conn*, ngtcp2_crypto_aead_ctx* ctx, void*) {
    DeleteAead(ctx);
  }
  static void DeleteCipherContext(ngtcp2_conn*, ngtcp2_crypto_cipher_ctx* ctx,
                                  void*) {
    DeleteHp(ctx);
  }
  static int GetPathChallengeData(ngtcp2_conn*, uint8_t* data, void*) {
    RandomBytes(data, NGTCP2_PATH_CHALLENGE_DATALEN);
    return 0;
  }
  static int VersionNegotiation(ngtcp2_conn* conn, uint32_t version,
                                const ngtcp2_cid* client_dcid, void*) {
    // Only version 1 is offered, so this installs version 1's keys again.
    const QuicInitialSecrets secrets =
        DeriveQuicInitialSecrets({client_dcid->data, client_dcid->datalen});
    constexpr auto kSuite = QuicCipherSuite::kAes128GcmSha256;
    const QuicPacketKeys rx = DeriveQuicPacketKeys(kSuite, secrets.server);
    const QuicPacketKeys tx = DeriveQuicPacketKeys(kSuite, secrets.client);
    ngtcp2_crypto_aead_ctx rx_aead = AeadContext(kSuite, rx.key);
    ngtcp2_crypto_cipher_ctx rx_hp = HpContext(kSuite, rx.hp);
    ngtcp2_crypto_aead_ctx tx_aead = AeadContext(kSuite, tx.key);
    ngtcp2_crypto_cipher_ctx tx_hp = HpContext(kSuite, tx.hp);
    const int rv = ngtcp2_conn_install_vneg_initial_key(
        conn, version, &rx_aead, rx.iv.data(), &rx_hp, &tx_aead, tx.iv.data(),
        &tx_hp, rx.iv.size());
    if (rv != 0) {
      DeleteAead(&rx_aead);
      DeleteHp(&rx_hp);
      DeleteAead(&tx_aead);
      DeleteHp(&tx_hp);
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }
  static int HandshakeCompleted(ngtcp2_conn*, void* user_data) {
    From(user_data)->OnHandshakeCompleted();
    return 0;
  }
  static int HandshakeConfirmed(ngtcp2_conn*, void* user_data) {
    Ngtcp2QuicConnection* self = From(user_data);
    self->handshake_confirmed_ = true;
    if (self->session_ && self->handshake_reported_)
      self->session_->OnTlsHandshakeConfirmed();
    return 0;
  }
  static int ExtendMaxLocalStreamsBidi(ngtcp2_conn*, uint64_t max_streams,
                                       void* user_data) {
    Ngtcp2QuicConnection* self = From(user_data);
    self->max_bidi_streams_ = max_streams;
    if (self->session_ && self->handshake_reported_) {
      self->session_->OnMaxBidirectionalStreams(max_streams);
      self->session_->OnCanCreateNewOutgoingStream(false);
    }
    return 0;
  }

  static int RecvStreamData(ngtcp2_conn*, uint32_t flags, int64_t stream_id,
                            uint64_t, const uint8_t* data, size_t length,
                            void* user_data, void*) {
    return From(user_data)->OnStreamData(
        stream_id, flags & NGTCP2_STREAM_DATA_FLAG_FIN, data, length);
  }
  static int AckedStreamDataOffset(ngtcp2_conn*, int64_t stream_id, uint64_t,
                                   uint64_t length, void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    if (self->h3_ && nghttp3_conn_add_ack_offset(self->h3_, stream_id, length) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }
  static int StreamClose(ngtcp2_conn*, uint32_t flags, int64_t stream_id,
                         uint64_t app_error_code, void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET))
      app_error_code = NGHTTP3_H3_NO_ERROR;
    if (!self->h3_) return 0;
    const int rv = nghttp3_conn_close_stream(self->h3_, stream_id, app_error_code);
    return rv == 0 || rv == NGHTTP3_ERR_STREAM_NOT_FOUND ? 0
                                                         : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  static int StreamReset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t,
                         void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    if (self->h3_ && nghttp3_conn_shutdown_stream_read(self->h3_, stream_id) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }
  static int ExtendMaxStreamData(ngtcp2_conn*, int64_t stream_id, uint64_t,
                                 void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    if (self->h3_ && nghttp3_conn_unblock_stream(self->h3_, stream_id) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }

  // nghttp3.
  static nghttp3_ssize H3ReadBody(nghttp3_conn*, int64_t stream_id,
                                  nghttp3_vec* vec, size_t vec_count,
                                  uint32_t* flags, void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    auto it = self->request_bodies_.find(stream_id);
    if (it == self->request_bodies_.end()) {
      *flags |= NGHTTP3_DATA_FLAG_EOF;
      return 0;
    }
    RequestBody& body = it->second;
    size_t count = 0;
    // A deque keeps its elements in place as it grows and shrinks at the
    // ends, so the vectors stay valid until the bytes are acknowledged.
    while (count < vec_count && !body.pending.empty()) {
      body.in_flight.push_back(std::move(body.pending.front()));
      body.pending.pop_front();
      const std::string& chunk = body.in_flight.back();
      vec[count].base = reinterpret_cast<uint8_t*>(const_cast<char*>(chunk.data()));
      vec[count].len = chunk.size();
      ++count;
    }
    if (body.pending.empty() && body.fin) {
      *flags |= NGHTTP3_DATA_FLAG_EOF;
      body.eof_given = true;
    } else if (count == 0) {
      return NGHTTP3_ERR_WOULDBLOCK;
    }
    return static_cast<nghttp3_ssize>(count);
  }
  static int H3AckedStreamData(nghttp3_conn*, int64_t stream_id, uint64_t length,
                               void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    auto it = self->request_bodies_.find(stream_id);
    if (it == self->request_bodies_.end()) return 0;
    RequestBody& body = it->second;
    body.acked_in_front += length;
    while (!body.in_flight.empty() &&
           body.acked_in_front >= body.in_flight.front().size()) {
      body.acked_in_front -= body.in_flight.front().size();
      body.in_flight.pop_front();
    }
    if (body.eof_given && body.pending.empty() && body.in_flight.empty())
      self->request_bodies_.erase(it);
    return 0;
  }
  static int H3RecvHeader(nghttp3_conn*, int64_t stream_id, int32_t,
                          nghttp3_rcbuf* name, nghttp3_rcbuf* value, uint8_t,
                          void* user_data, void*) {
    const nghttp3_vec n = nghttp3_rcbuf_get_buf(name);
    const nghttp3_vec v = nghttp3_rcbuf_get_buf(value);
    From(user_data)->pending_headers_[stream_id].emplace_back(
        std::string(reinterpret_cast<const char*>(n.base), n.len),
        std::string(reinterpret_cast<const char*>(v.base), v.len));
    return 0;
  }
  static int H3EndHeaders(nghttp3_conn*, int64_t stream_id, int fin,
                          void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    QuicHeaderList list = std::move(self->pending_headers_[stream_id]);
    self->pending_headers_.erase(stream_id);
    size_t frame_length = 0;
    for (const auto& [name, value] : list) frame_length += name.size() + value.size();
    if (QuicSpdyStream* stream = self->ActiveStream(stream_id))
      stream->OnHeadersDecoded(fin != 0, frame_length, list);
    return 0;
  }
  static int H3EndTrailers(nghttp3_conn* conn, int64_t stream_id, int,
                           void* user_data, void* stream_user_data) {
    // Trailers end the stream: nghttp3 refuses any frame after them, and
    // its FIN comes separately (end_stream).
    return H3EndHeaders(conn, stream_id, 1, user_data, stream_user_data);
  }
  static int H3RecvData(nghttp3_conn*, int64_t stream_id, const uint8_t* data,
                        size_t length, void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    QuicSpdyStream* stream = self->ActiveStream(stream_id);
    if (!stream) {
      // Nobody reads it: give the credit back now.
      self->ExtendStreamCredit(stream_id, length);
      return 0;
    }
    stream->OnStreamData(
        std::string_view(reinterpret_cast<const char*>(data), length), false);
    return 0;
  }
  static int H3DeferredConsume(nghttp3_conn*, int64_t stream_id, size_t consumed,
                               void* user_data, void*) {
    From(user_data)->ExtendStreamCredit(stream_id, consumed);
    return 0;
  }
  static int H3EndStream(nghttp3_conn*, int64_t stream_id, void* user_data, void*) {
    if (QuicSpdyStream* stream = From(user_data)->ActiveStream(stream_id))
      stream->OnStreamData({}, true);
    return 0;
  }
  static int H3StreamClose(nghttp3_conn*, int64_t stream_id,
                           uint64_t app_error_code, void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    self->pending_headers_.erase(stream_id);
    self->request_bodies_.erase(stream_id);
    // A stream that ended cleanly closes itself once its reader has taken
    // everything; a reset one hears of it now.
    QuicSpdyStream* stream = self->ActiveStream(stream_id);
    if (stream && app_error_code != NGHTTP3_H3_NO_ERROR)
      stream->OnStreamReset(QUIC_STREAM_CANCELLED, app_error_code);
    return 0;
  }
  static int H3StopSending(nghttp3_conn*, int64_t stream_id,
                           uint64_t app_error_code, void* user_data, void*) {
    ngtcp2_conn_shutdown_stream_read(From(user_data)->conn_, stream_id,
                                     app_error_code);
    return 0;
  }
  static int H3ResetStream(nghttp3_conn*, int64_t stream_id,
                           uint64_t app_error_code, void* user_data, void*) {
    ngtcp2_conn_shutdown_stream_write(From(user_data)->conn_, stream_id,
                                      app_error_code);
    return 0;
  }
  static int H3Shutdown(nghttp3_conn*, int64_t id, void* user_data) {
    Ngtcp2QuicConnection* self = From(user_data);
    if (self->session_) self->session_->OnHttp3GoAway(static_cast<QuicStreamId>(id));
    return 0;
  }

  // BoringSSL's QUIC method.
  static int SetReadSecret(SSL* ssl, ssl_encryption_level_t level,
                           const SSL_CIPHER* cipher, const uint8_t* secret,
                           size_t length) {
    return From(ssl)->InstallSecret(true, level, cipher, {secret, length});
  }
  static int SetWriteSecret(SSL* ssl, ssl_encryption_level_t level,
                            const SSL_CIPHER* cipher, const uint8_t* secret,
                            size_t length) {
    return From(ssl)->InstallSecret(false, level, cipher, {secret, length});
  }
  static int AddHandshakeData(SSL* ssl, ssl_encryption_level_t level,
                              const uint8_t* data, size_t length) {
    return ngtcp2_conn_submit_crypto_data(From(ssl)->conn_, FromSslLevel(level),
                                          data, length) == 0;
  }
  static int FlushFlight(SSL*) { return 1; }
  static int SendAlert(SSL* ssl, ssl_encryption_level_t, uint8_t alert) {
    From(ssl)->tls_alert_ = alert;
    return 1;
  }
  static ssl_verify_result_t Verify(SSL* ssl, uint8_t* out_alert) {
    return From(ssl)->VerifyPeer(out_alert);
  }
  static int NewSession(SSL* ssl, SSL_SESSION* session) {
    From(ssl)->OnNewSession(bssl::UniquePtr<SSL_SESSION>(session));
    // The reference is ours now.
    return 1;
  }
};

namespace {

const SSL_QUIC_METHOD kQuicMethod = {
    Ngtcp2QuicConnection::Callbacks::SetReadSecret,
    Ngtcp2QuicConnection::Callbacks::SetWriteSecret,
    Ngtcp2QuicConnection::Callbacks::AddHandshakeData,
    Ngtcp2QuicConnection::Callbacks::FlushFlight,
    Ngtcp2QuicConnection::Callbacks::SendAlert,
};

}  // namespace

std::unique_ptr<Ngtcp2QuicConnection> Ngtcp2QuicConnection::Create(
    const Ngtcp2ConnectionConfig& config, const QuicSocketAddress& self,
    const QuicSocketAddress& peer, std::unique_ptr<QuicSocketPacketWriter> writer,
    const QuicClock* clock, QuicCryptoClientConfig* crypto_config,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner) {
  if (!crypto_config || !crypto_config->proof_verifier()) return nullptr;
  std::unique_ptr<Ngtcp2QuicConnection> connection(new Ngtcp2QuicConnection(
      config, self, peer, std::move(writer), clock, crypto_config,
      std::move(task_runner)));
  if (!connection->Init()) return nullptr;
  return connection;
}

Ngtcp2QuicConnection::Ngtcp2QuicConnection(
    const Ngtcp2ConnectionConfig& config, const QuicSocketAddress& self,
    const QuicSocketAddress& peer, std::unique_ptr<QuicSocketPacketWriter> writer,
    const QuicClock* clock, QuicCryptoClientConfig* crypto_config,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner)
    : config_(config),
      self_(self),
      peer_(peer),
      writer_(std::move(writer)),
      clock_(clock),
      crypto_config_(crypto_config),
      task_runner_(std::move(task_runner)),
      max_packet_length_(config.max_packet_length) {
  writer_->set_delegate(this);
}

void Ngtcp2QuicConnection::set_crypto_config_handle(
    std::unique_ptr<QuicCryptoClientConfigHandle> handle) {
  crypto_config_handle_ = std::move(handle);
}

Ngtcp2QuicConnection::~Ngtcp2QuicConnection() {
  writer_->set_delegate(nullptr);
  if (h3_) nghttp3_conn_del(h3_);
  if (conn_) ngtcp2_conn_del(conn_);
}

uint64_t Ngtcp2QuicConnection::NowNs() const {
  return static_cast<uint64_t>(clock_->Now().ToMicroseconds()) * 1000;
}

bool Ngtcp2QuicConnection::Init() {
  ssl_ctx_.reset(SSL_CTX_new(TLS_with_buffers_method()));
  if (!ssl_ctx_) return false;
  SSL_CTX_set_min_proto_version(ssl_ctx_.get(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ssl_ctx_.get(), TLS1_3_VERSION);
  SSL_CTX_set_custom_verify(ssl_ctx_.get(), SSL_VERIFY_PEER, Callbacks::Verify);
  if (crypto_config_->session_cache()) {
    SSL_CTX_set_session_cache_mode(
        ssl_ctx_.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(ssl_ctx_.get(), Callbacks::NewSession);
  }
  SSL_CTX_set_grease_enabled(ssl_ctx_.get(), crypto_config_->grease_enabled());
  ssl_.reset(SSL_new(ssl_ctx_.get()));
  if (!ssl_ || !SSL_set_quic_method(ssl_.get(), &kQuicMethod)) return false;
  SSL_set_app_data(ssl_.get(), this);
  SSL_set_connect_state(ssl_.get());
  if (SSL_set_alpn_protos(ssl_.get(), kH3Alpn, sizeof(kH3Alpn)) != 0 ||
      !SSL_set_tlsext_host_name(ssl_.get(), config_.server_name.c_str())) {
    return false;
  }

  ngtcp2_callbacks callbacks = {};
  callbacks.client_initial = Callbacks::ClientInitial;
  callbacks.recv_crypto_data = Callbacks::RecvCryptoData;
  callbacks.handshake_completed = Callbacks::HandshakeCompleted;
  callbacks.encrypt = Callbacks::Encrypt;
  callbacks.decrypt = Callbacks::Decrypt;
  callbacks.hp_mask = Callbacks::HpMask;
  callbacks.recv_retry = Callbacks::RecvRetry;
  callbacks.extend_max_local_streams_bidi = Callbacks::ExtendMaxLocalStreamsBidi;
  callbacks.rand = Callbacks::Rand;
  callbacks.get_new_connection_id = Callbacks::GetNewConnectionId;
  callbacks.update_key = Callbacks::UpdateKey;
  callbacks.handshake_confirmed = Callbacks::HandshakeConfirmed;
  callbacks.delete_crypto_aead_ctx = Callbacks::DeleteAeadContext;
  callbacks.delete_crypto_cipher_ctx = Callbacks::DeleteCipherContext;
  callbacks.get_path_challenge_data = Callbacks::GetPathChallengeData;
  callbacks.version_negotiation = Callbacks::VersionNegotiation;
  callbacks.recv_stream_data = Callbacks::RecvStreamData;
  callbacks.acked_stream_data_offset = Callbacks::AckedStreamDataOffset;
  callbacks.stream_close = Callbacks::StreamClose;
  callbacks.stream_reset = Callbacks::StreamReset;
  callbacks.extend_max_stream_data = Callbacks::ExtendMaxStreamData;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = NowNs();
  settings.cc_algo = ToCcAlgo(config_.congestion_control);
  settings.initial_rtt =
      static_cast<uint64_t>(config_.initial_rtt.ToMicroseconds()) * 1000;
  settings.max_tx_udp_payload_size = max_packet_length_;
  // No probing above the configured size: the path may not carry more.
  settings.no_pmtud = 1;
  settings.handshake_timeout =
      static_cast<uint64_t>(config_.handshake_timeout.ToMicroseconds()) * 1000;
  settings.max_window = config_.max_data;
  settings.max_stream_window = config_.max_stream_data;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_data = config_.max_data;
  params.initial_max_stream_data_bidi_local = config_.max_stream_data;
  params.initial_max_stream_data_bidi_remote = config_.max_stream_data;
  params.initial_max_stream_data_uni = config_.max_stream_data;
  params.initial_max_streams_bidi = 0;
  // The server's control and QPACK streams.
  params.initial_max_streams_uni = 100;
  params.max_idle_timeout =
      static_cast<uint64_t>(config_.idle_timeout.ToMicroseconds()) * 1000;

  ngtcp2_cid dcid, scid;
  dcid.datalen = 18;
  RandomBytes(dcid.data, dcid.datalen);
  scid.datalen = 17;
  RandomBytes(scid.data, scid.datalen);

  sockaddr_storage local = {}, remote = {};
  socklen_t local_length = sizeof(local), remote_length = sizeof(remote);
  if (!self_.ToIPEndPoint().WriteSockAddr(reinterpret_cast<sockaddr*>(&local),
                                          &local_length) ||
      !peer_.ToIPEndPoint().WriteSockAddr(reinterpret_cast<sockaddr*>(&remote),
                                          &remote_length)) {
    return false;
  }
  ngtcp2_path path = {
      {reinterpret_cast<ngtcp2_sockaddr*>(&local), local_length},
      {reinterpret_cast<ngtcp2_sockaddr*>(&remote), remote_length},
      nullptr};
  if (ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1,
                             &callbacks, &settings, &params, nullptr,
                             this) != 0) {
    conn_ = nullptr;
    return false;
  }
  ngtcp2_conn_set_tls_native_handle(conn_, ssl_.get());
  // The server's control and QPACK streams may arrive with its first
  // flight, before our own are opened.
  if (!CreateHttp3()) return false;

  // The Retry integrity tag is checked through the encrypt callback.
  ngtcp2_crypto_aead retry_aead = {const_cast<EVP_AEAD*>(QuicRetryAead()),
                                   kQuicAeadTagLength};
  ngtcp2_crypto_aead_ctx retry_ctx = {
      QuicAeadKey::Create(QuicRetryAead(), QuicRetryKey()).release()};
  ngtcp2_conn_set_retry_aead(conn_, &retry_aead, &retry_ctx);

  uint8_t encoded[256];
  const ngtcp2_ssize length =
      ngtcp2_conn_encode_local_transport_params(conn_, encoded, sizeof(encoded));
  if (length < 0 ||
      SSL_set_quic_transport_params(ssl_.get(), encoded,
                                    static_cast<size_t>(length)) != 1) {
    return false;
  }
  OfferCachedSession();
  return true;
}

void Ngtcp2QuicConnection::OfferCachedSession() {
  QuicTlsSessionCache* cache = crypto_config_->session_cache();
  if (!cache) return;
  const uint64_t now_seconds = static_cast<uint64_t>(
      base::WallTimeToUnixMillis(
          base::DefaultClocks::Get<base::WallClockSource>()->Now()) /
      1000);
  std::optional<QuicTlsSessionCache::Entry> entry =
      cache->Lookup(QuicServerId(config_.server_name, config_.server_port),
                    now_seconds);
  if (!entry || SSL_set_session(ssl_.get(), entry->session.get()) != 1) return;
  if (!crypto_config_->early_data_enabled() ||
      !SSL_SESSION_early_data_capable(entry->session.get())) {
    return;
  }
  // Early data must keep to the limits the server gave last time.
  ngtcp2_transport_params params;
  const auto* data =
      reinterpret_cast<const uint8_t*>(entry->peer_transport_params.data());
  if (ngtcp2_decode_transport_params(
          &params, NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS, data,
          entry->peer_transport_params.size()) != 0) {
    return;
  }
  ngtcp2_conn_set_early_remote_transport_params(conn_, &params);
  max_bidi_streams_ = params.initial_max_streams_bidi;
  SSL_set_early_data_enabled(ssl_.get(), 1);
  // The library sends early data only in the first flight: the HTTP/3
  // control streams are open before it is written.
  StartHttp3();
}

void Ngtcp2QuicConnection::OnNewSession(bssl::UniquePtr<SSL_SESSION> session) {
  QuicTlsSessionCache* cache = crypto_config_->session_cache();
  if (!cache) return;
  const uint8_t* params = nullptr;
  size_t params_length = 0;
  SSL_get_peer_quic_transport_params(ssl_.get(), &params, &params_length);
  cache->Insert(QuicServerId(config_.server_name, config_.server_port),
                std::move(session),
                std::string(reinterpret_cast<const char*>(params), params_length));
}

bool Ngtcp2QuicConnection::StartHandshake() {
  if (!connected_) return false;
  WritePackets();
  return connected_;
}

bool Ngtcp2QuicConnection::InstallInitialKeys(std::span<const uint8_t> dcid) {
  constexpr auto kSuite = QuicCipherSuite::kAes128GcmSha256;
  const ngtcp2_crypto_ctx ctx = CryptoContext(kSuite);
  ngtcp2_conn_set_initial_crypto_ctx(conn_, &ctx);
  const QuicInitialSecrets secrets = DeriveQuicInitialSecrets(dcid);
  const QuicPacketKeys rx = DeriveQuicPacketKeys(kSuite, secrets.server);
  const QuicPacketKeys tx = DeriveQuicPacketKeys(kSuite, secrets.client);
  ngtcp2_crypto_aead_ctx rx_aead = AeadContext(kSuite, rx.key);
  ngtcp2_crypto_cipher_ctx rx_hp = HpContext(kSuite, rx.hp);
  ngtcp2_crypto_aead_ctx tx_aead = AeadContext(kSuite, tx.key);
  ngtcp2_crypto_cipher_ctx tx_hp = HpContext(kSuite, tx.hp);
  if (rx_aead.native_handle && rx_hp.native_handle && tx_aead.native_handle &&
      tx_hp.native_handle &&
      ngtcp2_conn_install_initial_key(conn_, &rx_aead, rx.iv.data(), &rx_hp,
                                      &tx_aead, tx.iv.data(), &tx_hp,
                                      rx.iv.size()) == 0) {
    return true;
  }
  DeleteAead(&rx_aead);
  DeleteHp(&rx_hp);
  DeleteAead(&tx_aead);
  DeleteHp(&tx_hp);
  return false;
}

bool Ngtcp2QuicConnection::InstallSecret(bool read, int ssl_level,
                                         const SSL_CIPHER* cipher,
                                         std::span<const uint8_t> secret) {
  const auto level = static_cast<ssl_encryption_level_t>(ssl_level);
  std::optional<QuicCipherSuite> suite =
      QuicCipherSuiteFromTlsId(SSL_CIPHER_get_protocol_id(cipher));
  if (!suite) return false;
  suite_ = *suite;
  const ngtcp2_crypto_ctx ctx = CryptoContext(suite_);
  ngtcp2_conn_set_crypto_ctx(conn_, &ctx);
  if (level == ssl_encryption_early_data) ngtcp2_conn_set_early_crypto_ctx(conn_, &ctx);

  // The peer's transport parameters came in its EncryptedExtensions; they
  // must be known before 1-RTT packets are read.
  if (read && level == ssl_encryption_application && !remote_params_set_) {
    const uint8_t* params = nullptr;
    size_t params_length = 0;
    SSL_get_peer_quic_transport_params(ssl_.get(), &params, &params_length);
    if (ngtcp2_conn_decode_remote_transport_params(conn_, params,
                                                   params_length) != 0) {
      return false;
    }
    remote_params_set_ = true;
  }

  const QuicPacketKeys keys = DeriveQuicPacketKeys(suite_, secret);
  ngtcp2_crypto_aead_ctx aead = AeadContext(suite_, keys.key);
  ngtcp2_crypto_cipher_ctx hp = HpContext(suite_, keys.hp);
  int rv = NGTCP2_ERR_CALLBACK_FAILURE;
  if (aead.native_handle && hp.native_handle) {
    switch (level) {
      case ssl_encryption_initial:
        break;
      case ssl_encryption_early_data:
        if (!read)
          rv = ngtcp2_conn_install_early_key(conn_, &aead, keys.iv.data(),
                                             keys.iv.size(), &hp);
        break;
      case ssl_encryption_handshake:
        rv = read ? ngtcp2_conn_install_rx_handshake_key(
                        conn_, &aead, keys.iv.data(), keys.iv.size(), &hp)
                  : ngtcp2_conn_install_tx_handshake_key(
                        conn_, &aead, keys.iv.data(), keys.iv.size(), &hp);
        break;
      case ssl_encryption_application:
        rv = read ? ngtcp2_conn_install_rx_key(conn_, secret.data(),
                                               secret.size(), &aead,
                                               keys.iv.data(), keys.iv.size(), &hp)
                  : ngtcp2_conn_install_tx_key(conn_, secret.data(),
                                               secret.size(), &aead,
                                               keys.iv.data(), keys.iv.size(), &hp);
        break;
    }
  }
  if (rv != 0) {
    DeleteAead(&aead);
    DeleteHp(&hp);
    return false;
  }
  if (level == ssl_encryption_early_data) {
    // The key comes in the middle of the library's write; the session
    // hears of it, and may open streams, once that write is over.
    early_data_attempted_ = true;
    zero_rtt_key_pending_ = true;
    return true;
  }
  if (session_) {
    if (read)
      session_->OnNewEncryptionKeyAvailable(ToSessionLevel(level));
    else
      session_->SetDefaultEncryptionLevel(ToSessionLevel(level));
  }
  return true;
}

bool Ngtcp2QuicConnection::UpdateKeys(uint8_t* rx_secret, uint8_t* tx_secret,
                                      void* rx_aead_ctx, uint8_t* rx_iv,
                                      void* tx_aead_ctx, uint8_t* tx_iv,
                                      const uint8_t* current_rx_secret,
                                      const uint8_t* current_tx_secret,
                                      size_t secret_length) {
  const QuicBytes rx =
      DeriveQuicNextSecret(suite_, {current_rx_secret, secret_length});
  const QuicBytes tx =
      DeriveQuicNextSecret(suite_, {current_tx_secret, secret_length});
  if (rx.size() != secret_length || tx.size() != secret_length) return false;
  std::memcpy(rx_secret, rx.data(), secret_length);
  std::memcpy(tx_secret, tx.data(), secret_length);
  const QuicPacketKeys rx_keys = DeriveQuicPacketKeys(suite_, rx);
  const QuicPacketKeys tx_keys = DeriveQuicPacketKeys(suite_, tx);
  auto* rx_ctx = static_cast<ngtcp2_crypto_aead_ctx*>(rx_aead_ctx);
  auto* tx_ctx = static_cast<ngtcp2_crypto_aead_ctx*>(tx_aead_ctx);
  *rx_ctx = AeadContext(suite_, rx_keys.key);
  *tx_ctx = AeadContext(suite_, tx_keys.key);
  if (!rx_ctx->native_handle || !tx_ctx->native_handle) {
    DeleteAead(rx_ctx);
    DeleteAead(tx_ctx);
    return false;
  }
  std::memcpy(rx_iv, rx_keys.iv.data(), rx_keys.iv.size());
  std::memcpy(tx_iv, tx_keys.iv.data(), tx_keys.iv.size());
  return true;
}

int Ngtcp2QuicConnection::OnCryptoData(int level, const uint8_t* data,
                                       size_t length) {
  if (!SSL_provide_quic_data(ssl_.get(),
                             ToSslLevel(static_cast<ngtcp2_crypto_level>(level)),
                             data, length)) {
    return NGTCP2_ERR_CRYPTO;
  }
  if (!handshake_completed_) return DriveHandshake();
  // Post-handshake messages: session tickets.
  return SSL_process_quic_post_handshake(ssl_.get()) == 1 ? 0 : NGTCP2_ERR_CRYPTO;
}

int Ngtcp2QuicConnection::DriveHandshake() {
  const int rv = SSL_do_handshake(ssl_.get());
  if (rv == 1) {
    // The library learns the end of the TLS handshake from us; its
    // handshake_completed callback follows once the peer agrees.
    ngtcp2_conn_handshake_completed(conn_);
    return 0;
  }
  switch (SSL_get_error(ssl_.get(), rv)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_CERTIFICATE_VERIFY:
      return 0;
    case SSL_ERROR_EARLY_DATA_REJECTED:
      // What went out early is lost: the connection ends with an error of
      // its own, and the next one starts without early data (the ticket
      // was used up).
      early_data_rejected_ = true;
      return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  if (tls_alert_ == 0) tls_alert_ = SSL_AD_INTERNAL_ERROR;
  ngtcp2_conn_set_tls_alert(conn_, tls_alert_);
  return NGTCP2_ERR_CRYPTO;
}

ssl_verify_result_t Ngtcp2QuicConnection::VerifyPeer(uint8_t* out_alert) {
  if (!verify_started_) {
    verify_started_ = true;
    const STACK_OF(CRYPTO_BUFFER)* chain = SSL_get0_peer_certificates(ssl_.get());
    std::vector<std::string> certs;
    for (size_t i = 0; chain && i < sk_CRYPTO_BUFFER_num(chain); ++i) {
      const CRYPTO_BUFFER* buffer = sk_CRYPTO_BUFFER_value(chain, i);
      certs.emplace_back(reinterpret_cast<const char*>(CRYPTO_BUFFER_data(buffer)),
                         CRYPTO_BUFFER_len(buffer));
    }
    const uint8_t* ocsp = nullptr;
    size_t ocsp_length = 0;
    SSL_get0_ocsp_response(ssl_.get(), &ocsp, &ocsp_length);
    const uint8_t* sct = nullptr;
    size_t sct_length = 0;
    SSL_get0_signed_cert_timestamp_list(ssl_.get(), &sct, &sct_length);
    QuicProofVerifier* verifier = crypto_config_->proof_verifier();
    std::unique_ptr<QuicProofVerifyContext> context =
        verifier->CreateDefaultContext();
    context->cert_verify_flags = config_.cert_verify_flags;
    std::string error_details;
    std::unique_ptr<QuicProofVerifyDetails> details;
    const QuicAsyncStatus status = verifier->VerifyCertChain(
        config_.server_name, config_.server_port, certs,
        std::string(reinterpret_cast<const char*>(ocsp), ocsp_length),
        std::string(reinterpret_cast<const char*>(sct), sct_length),
        context.get(), &error_details, &details, out_alert,
        base::BindSingleUse(&Ngtcp2QuicConnection::OnProofVerifyComplete,
                            weak_factory_.GetWeakHandle()));
    if (status != QuicAsyncStatus::QUIC_PENDING) {
      SetVerifyOutcome(status == QuicAsyncStatus::QUIC_SUCCESS, error_details,
                       std::move(details));
    }
  }
  // A verification still running lets TLS finish: ngtcp2 0.12 moves past
  // the handshake only while it reads handshake packets, and the server
  // sends none once our Finished is acknowledged, so TLS waiting for the
  // verifier (ssl_verify_retry) would stall the connection. The session
  // hears of the handshake, and sends any request, only once the verifier
  // accepted the chain (OnProofVerifyComplete).
  if (cert_verify_error_ == ERR_IO_PENDING) return ssl_verify_ok;
  if (cert_verify_error_ == OK) return ssl_verify_ok;
  *out_alert = SSL_AD_BAD_CERTIFICATE;
  return ssl_verify_invalid;
}

void Ngtcp2QuicConnection::SetVerifyOutcome(
    bool ok, const std::string& error_details,
    std::unique_ptr<QuicProofVerifyDetails> details) {
  verify_error_details_ = error_details;
  if (details) verify_result_ = details->cert_verify_result;
  if (ok) {
    cert_verify_error_ = OK;
    return;
  }
  // The verifier's own result: what the CertVerifier said, else the pin
  // or root rule that turned an accepted chain down.
  if (!details) {
    cert_verify_error_ = ERR_CERT_INVALID;
  } else if (details->cert_verify_error != OK &&
             details->cert_verify_error != ERR_CERTIFICATE_TRANSPARENCY_REQUIRED) {
    cert_verify_error_ = details->cert_verify_error;
  } else if (details->cert_verify_result.cert_status &
             CERT_STATUS_PINNED_KEY_MISSING) {
    cert_verify_error_ = ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN;
  } else if (details->cert_verify_error == OK &&
             !details->cert_verify_result.is_issued_by_known_root) {
    cert_verify_error_ = ERR_QUIC_CERT_ROOT_NOT_KNOWN;
  } else if (details->cert_verify_error != OK) {
    cert_verify_error_ = details->cert_verify_error;
  } else {
    cert_verify_error_ = ERR_CERT_INVALID;
  }
}

void Ngtcp2QuicConnection::OnProofVerifyComplete(
    bool ok, const std::string& error_details,
    std::unique_ptr<QuicProofVerifyDetails> details) {
  SetVerifyOutcome(ok, error_details, std::move(details));
  if (!connected_) return;
  if (cert_verify_error_ != OK) {
    tls_alert_ = SSL_AD_BAD_CERTIFICATE;
    HandleLibraryError(NGTCP2_ERR_CRYPTO);
    return;
  }
  if (handshake_completed_) ReportHandshakeCompleted();
}

void Ngtcp2QuicConnection::OnHandshakeCompleted() {
  if (handshake_completed_) return;
  handshake_completed_ = true;
  // A resumed handshake carries no certificate: the chain was verified
  // when the ticket's session was made.
  if (!verify_started_ && SSL_session_reused(ssl_.get()) == 1)
    cert_verify_error_ = OK;
  if (cert_verify_error_ == OK) ReportHandshakeCompleted();
}

void Ngtcp2QuicConnection::ReportHandshakeCompleted() {
  if (handshake_reported_ || !session_) return;
  handshake_reported_ = true;
  if (!StartHttp3()) {
    HandleLibraryError(NGTCP2_ERR_CALLBACK_FAILURE);
    return;
  }
  const ngtcp2_transport_params* params =
      ngtcp2_conn_get_remote_transport_params(conn_);
  QuicNegotiatedConfig negotiated;
  if (params) {
    negotiated.disable_connection_migration = params->disable_active_migration;
    negotiated.max_bidirectional_streams = params->initial_max_streams_bidi;
  }
  session_->OnConfigNegotiated(negotiated);
  if (max_bidi_streams_ > 0) {
    session_->OnMaxBidirectionalStreams(max_bidi_streams_);
    session_->OnCanCreateNewOutgoingStream(false);
  }
  session_->OnTlsHandshakeComplete();
  if (handshake_confirmed_) session_->OnTlsHandshakeConfirmed();
}

std::string Ngtcp2QuicConnection::negotiated_alpn() const {
  const uint8_t* alpn = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(ssl_.get(), &alpn, &length);
  return std::string(reinterpret_cast<const char*>(alpn), length);
}

uint16_t Ngtcp2QuicConnection::cipher_suite() const {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_.get());
  return cipher ? SSL_CIPHER_get_protocol_id(cipher) : 0;
}

bool Ngtcp2QuicConnection::session_resumed() const {
  return SSL_session_reused(ssl_.get()) == 1;
}

int Ngtcp2QuicConnection::early_data_reason() const {
  return static_cast<int>(SSL_get_early_data_reason(ssl_.get()));
}

bool Ngtcp2QuicConnection::CreateHttp3() {
  nghttp3_callbacks callbacks = {};
  callbacks.acked_stream_data = Callbacks::H3AckedStreamData;
  callbacks.stream_close = Callbacks::H3StreamClose;
  callbacks.recv_data = Callbacks::H3RecvData;
  callbacks.deferred_consume = Callbacks::H3DeferredConsume;
  callbacks.recv_header = Callbacks::H3RecvHeader;
  callbacks.end_headers = Callbacks::H3EndHeaders;
  callbacks.recv_trailer = Callbacks::H3RecvHeader;
  callbacks.end_trailers = Callbacks::H3EndTrailers;
  callbacks.stop_sending = Callbacks::H3StopSending;
  callbacks.end_stream = Callbacks::H3EndStream;
  callbacks.reset_stream = Callbacks::H3ResetStream;
  callbacks.shutdown = Callbacks::H3Shutdown;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  settings.max_field_section_size = kMaxFieldSectionSize;
  if (nghttp3_conn_client_new(&h3_, &callbacks, &settings, nullptr, this) != 0) {
    h3_ = nullptr;
    return false;
  }
  return true;
}

void Ngtcp2QuicConnection::OnZeroRttKeyReady() {
  if (!connected_ || !session_ || handshake_reported_) return;
  if (!StartHttp3()) {
    HandleLibraryError(NGTCP2_ERR_CALLBACK_FAILURE);
    return;
  }
  // The limits the server gave the ticket's connection hold for early
  // data.
  if (max_bidi_streams_ > 0) {
    session_->OnMaxBidirectionalStreams(max_bidi_streams_);
    session_->OnCanCreateNewOutgoingStream(false);
  }
  session_->SetDefaultEncryptionLevel(QuicEncryptionLevel::kZeroRtt);
  // The control streams go out with the first flight.
  WritePackets();
}

bool Ngtcp2QuicConnection::StartHttp3() {
  if (http3_started_) return true;
  http3_started_ = true;
  int64_t control = -1, encoder = -1, decoder = -1;
  return ngtcp2_conn_open_uni_stream(conn_, &control, nullptr) == 0 &&
         nghttp3_conn_bind_control_stream(h3_, control) == 0 &&
         ngtcp2_conn_open_uni_stream(conn_, &encoder, nullptr) == 0 &&
         ngtcp2_conn_open_uni_stream(conn_, &decoder, nullptr) == 0 &&
         nghttp3_conn_bind_qpack_streams(h3_, encoder, decoder) == 0;
}

int Ngtcp2QuicConnection::OnStreamData(int64_t stream_id, bool fin,
                                       const uint8_t* data, size_t length) {
  if (!h3_) return NGTCP2_ERR_CALLBACK_FAILURE;
  const nghttp3_ssize consumed =
      nghttp3_conn_read_stream(h3_, stream_id, data, length, fin);
  if (consumed < 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  // Frame bytes are consumed at once; body bytes when the stream's reader
  // takes them (OnStreamDataConsumed).
  ExtendStreamCredit(stream_id, static_cast<size_t>(consumed));
  return 0;
}

void Ngtcp2QuicConnection::ExtendStreamCredit(int64_t stream_id, size_t bytes) {
  if (bytes == 0) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, bytes);
  ngtcp2_conn_extend_max_offset(conn_, bytes);
}

QuicSpdyStream* Ngtcp2QuicConnection::ActiveStream(int64_t stream_id) const {
  if (!session_ || stream_id < 0) return nullptr;
  return session_->GetActiveStream(static_cast<QuicStreamId>(stream_id));
}

void Ngtcp2QuicConnection::SubmitRequestHeaders(
    QuicStreamId id,
    const std::vector<std::pair<std::string, std::string>>& headers, bool fin) {
  if (!connected_ || !h3_) return;
  int64_t stream_id = -1;
  // The library numbers streams as the session does, in the same order.
  if (ngtcp2_conn_open_bidi_stream(conn_, &stream_id, nullptr) != 0 ||
      stream_id != static_cast<int64_t>(id)) {
    CloseConnection(QUIC_INVALID_STREAM_ID, "Stream ids out of step",
                    ConnectionCloseBehavior::kSendConnectionClosePacket);
    return;
  }
  std::vector<nghttp3_nv> fields;
  for (const auto& [name, value] : headers) {
    fields.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                      name.size(), value.size(), NGHTTP3_NV_FLAG_NONE});
  }
  // Without the FIN the body follows through WriteStreamBody.
  static constexpr nghttp3_data_reader kBodyReader = {Callbacks::H3ReadBody};
  if (!fin) request_bodies_[stream_id];
  if (nghttp3_conn_submit_request(h3_, stream_id, fields.data(), fields.size(),
                                  fin ? nullptr : &kBodyReader, nullptr) != 0) {
    CloseConnection(QUIC_INTERNAL_ERROR, "Request not accepted",
                    ConnectionCloseBehavior::kSendConnectionClosePacket);
    return;
  }
  WriteSoon();
}

void Ngtcp2QuicConnection::WriteStreamBody(QuicStreamId id, std::string_view data,
                                           bool fin) {
  if (!connected_ || !h3_) return;
  auto it = request_bodies_.find(static_cast<int64_t>(id));
  if (it == request_bodies_.end() || it->second.fin) return;
  if (!data.empty()) it->second.pending.emplace_back(data);
  it->second.fin = fin;
  nghttp3_conn_resume_stream(h3_, static_cast<int64_t>(id));
  WriteSoon();
}

void Ngtcp2QuicConnection::OnStreamDataConsumed(QuicStreamId id, size_t bytes) {
  if (!connected_) return;
  ExtendStreamCredit(static_cast<int64_t>(id), bytes);
  WriteSoon();
}

void Ngtcp2QuicConnection::ResetStream(QuicStreamId id, uint64_t error) {
  if (!connected_) return;
  // H3_REQUEST_CANCELLED for a cancel, H3_NO_ERROR for none, else
  // H3_GENERAL_PROTOCOL_ERROR.
  const uint64_t code = error == QUIC_STREAM_CANCELLED ? 0x10c
                        : error == QUIC_STREAM_NO_ERROR ? NGHTTP3_H3_NO_ERROR
                                                        : 0x101;
  ngtcp2_conn_shutdown_stream(conn_, static_cast<int64_t>(id), code);
  WriteSoon();
}

void Ngtcp2QuicConnection::WriteSoon() {
  if (write_posted_) return;
  write_posted_ = true;
  task_runner_->PostTask(FROM_HERE, base::BindSingleUse(
                                        [](base::WeakHandle<Ngtcp2QuicConnection> self) {
                                          if (!self) return;
                                          self->write_posted_ = false;
                                          self->WritePackets();
                                        },
                                        weak_factory_.GetWeakHandle()));
}

QuicConnectionStats Ngtcp2QuicConnection::GetStats() const {
  QuicConnectionStats stats;
  if (!conn_) return stats;
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  stats.bytes_sent = bytes_sent_;
  stats.bytes_received = bytes_received_;
  stats.packets_sent = packets_sent_;
  stats.packets_received = packets_received_;
  // UINT64_MAX until the first sample.
  if (stat.min_rtt != UINT64_MAX)
    stats.min_rtt_us = static_cast<int64_t>(stat.min_rtt / 1000);
  stats.egress_mtu = max_packet_length_;
  return stats;
}

void Ngtcp2QuicConnection::ProcessUdpPacket(const QuicSocketAddress& self,
                                            const QuicSocketAddress& peer,
                                            const QuicReceivedPacket& packet) {
  if (!connected_) return;
  sockaddr_storage local = {}, remote = {};
  socklen_t local_length = sizeof(local), remote_length = sizeof(remote);
  self.ToIPEndPoint().WriteSockAddr(reinterpret_cast<sockaddr*>(&local),
                                    &local_length);
  peer.ToIPEndPoint().WriteSockAddr(reinterpret_cast<sockaddr*>(&remote),
                                    &remote_length);
  ngtcp2_path path = {
      {reinterpret_cast<ngtcp2_sockaddr*>(&local), local_length},
      {reinterpret_cast<ngtcp2_sockaddr*>(&remote), remote_length},
      nullptr};
  ngtcp2_pkt_info info = {};
  info.ecn = static_cast<uint32_t>(packet.ecn_codepoint());
  ++packets_received_;
  bytes_received_ += packet.length();
  const int rv = ngtcp2_conn_read_pkt(
      conn_, &path, &info, reinterpret_cast<const uint8_t*>(packet.data().data()),
      packet.length(), NowNs());
  if (rv != 0) {
    HandleLibraryError(rv);
    return;
  }
  WritePackets();
}

void Ngtcp2QuicConnection::WritePackets() {
  if (!connected_ || writing_) return;
  writing_ = true;
  std::vector<uint8_t> buffer(std::max<size_t>(max_packet_length_,
                                               NGTCP2_MAX_UDP_PAYLOAD_SIZE));
  while (connected_ && !writer_->IsWriteBlocked()) {
    int64_t stream_id = -1;
    int fin = 0;
    nghttp3_vec vec[16];
    nghttp3_ssize vec_count = 0;
    if (h3_ && ngtcp2_conn_get_max_data_left(conn_)) {
      vec_count = nghttp3_conn_writev_stream(h3_, &stream_id, &fin, vec, 16);
      if (vec_count < 0) {
        writing_ = false;
        HandleLibraryError(NGTCP2_ERR_CALLBACK_FAILURE);
        return;
      }
    }
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info = {};
    ngtcp2_ssize stream_bytes = -1;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    const ngtcp2_ssize n = ngtcp2_conn_writev_stream(
        conn_, &storage.path, &info, buffer.data(), max_packet_length_,
        &stream_bytes, flags, stream_id, reinterpret_cast<const ngtcp2_vec*>(vec),
        static_cast<size_t>(vec_count), NowNs());
    if (n < 0) {
      // A stream that cannot take more, or a packet with room for more
      // streams: go on with the next.
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        nghttp3_conn_block_stream(h3_, stream_id);
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR) {
        nghttp3_conn_shutdown_stream_write(h3_, stream_id);
        continue;
      }
      if (n == NGTCP2_ERR_WRITE_MORE) {
        if (nghttp3_conn_add_write_offset(h3_, stream_id,
                                          static_cast<size_t>(stream_bytes)) == 0)
          continue;
      }
      writing_ = false;
      HandleLibraryError(static_cast<int>(n));
      return;
    }
    if (stream_bytes >= 0 && stream_id >= 0 &&
        nghttp3_conn_add_write_offset(h3_, stream_id,
                                      static_cast<size_t>(stream_bytes)) != 0) {
      writing_ = false;
      HandleLibraryError(NGTCP2_ERR_CALLBACK_FAILURE);
      return;
    }
    if (n == 0) break;
    const int rv = writer_->WritePacket(buffer.data(), static_cast<size_t>(n),
                                        static_cast<int>(info.ecn));
    if (rv >= 0 || rv == ERR_IO_PENDING) {
      ++packets_sent_;
      bytes_sent_ += static_cast<uint64_t>(n);
    }
    if (rv == ERR_IO_PENDING) break;
    if (rv < 0) {
      writing_ = false;
      Closed(QUIC_PACKET_WRITE_ERROR, "Write failed", ConnectionCloseSource::kFromSelf,
             QuicConnectionCloseFrame::Type::kIetfTransport, kInternalError);
      return;
    }
    ngtcp2_conn_update_pkt_tx_time(conn_, NowNs());
  }
  writing_ = false;
  // The library does not run its handshake_completed callback when the
  // handshake ends outside a read (a verification that finished later).
  if (connected_ && !handshake_completed_ &&
      ngtcp2_conn_get_handshake_completed(conn_)) {
    OnHandshakeCompleted();
  }
  if (zero_rtt_key_pending_) {
    zero_rtt_key_pending_ = false;
    OnZeroRttKeyReady();
    if (!connected_) return;
  }
  ArmAlarm();
}

void Ngtcp2QuicConnection::ArmAlarm() {
  if (!connected_) return;
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  alarm_.CancelTask();
  if (expiry == UINT64_MAX) return;
  const uint64_t now = NowNs();
  // Rounded up, so that the alarm never fires before the expiry.
  const int64_t delay_us =
      expiry > now ? static_cast<int64_t>((expiry - now + 999) / 1000) : 0;
  alarm_ = task_runner_->PostCancelableDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&Ngtcp2QuicConnection::OnAlarm,
                          weak_factory_.GetWeakHandle()),
      base::TimeDelta::FromMicroseconds(delay_us));
}

void Ngtcp2QuicConnection::OnAlarm() {
  if (!connected_) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_, NowNs());
  if (rv != 0) {
    HandleLibraryError(rv);
    return;
  }
  WritePackets();
}

void Ngtcp2QuicConnection::HandleLibraryError(int error) {
  if (!connected_) return;
  if (early_data_rejected_) {
    SendConnectionClose(kNoError, /*application=*/false, "0-RTT rejected");
    Closed(QUIC_INTERNAL_ERROR, "The server rejected early data",
           ConnectionCloseSource::kFromSelf,
           QuicConnectionCloseFrame::Type::kIetfTransport, kNoError);
    return;
  }
  switch (error) {
    case NGTCP2_ERR_IDLE_CLOSE:
      Closed(QUIC_NETWORK_IDLE_TIMEOUT, "No recent network activity",
             ConnectionCloseSource::kFromPeer,
             QuicConnectionCloseFrame::Type::kIetfTransport, kNoError);
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      Closed(QUIC_HANDSHAKE_TIMEOUT, "Handshake timed out",
             ConnectionCloseSource::kFromSelf,
             QuicConnectionCloseFrame::Type::kIetfTransport, kNoError);
      return;
    case NGTCP2_ERR_DRAINING: {
      // The peer's CONNECTION_CLOSE, or a stateless reset.
      ngtcp2_connection_close_error ccerr;
      ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
      const bool application =
          ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
      const std::string reason(reinterpret_cast<const char*>(ccerr.reason),
                               ccerr.reason ? ccerr.reasonlen : 0);
      Closed(ccerr.error_code == 0 ? QUIC_NO_ERROR : QUIC_IETF_QUIC_ERROR_CODE_MISSING,
             reason, ConnectionCloseSource::kFromPeer,
             application ? QuicConnectionCloseFrame::Type::kIetfApplication
                         : QuicConnectionCloseFrame::Type::kIetfTransport,
             ccerr.error_code);
      return;
    }
    case NGTCP2_ERR_CRYPTO: {
      const uint8_t alert = tls_alert_ ? tls_alert_ : SSL_AD_INTERNAL_ERROR;
      const std::string details =
          "TLS handshake failed: alert " + std::to_string(alert);
      SendConnectionClose(kCryptoErrorBase + alert, false, details);
      Closed(QUIC_INTERNAL_ERROR, details, ConnectionCloseSource::kFromSelf,
             QuicConnectionCloseFrame::Type::kIetfTransport,
             kCryptoErrorBase + alert);
      return;
    }
  }
  const std::string details = std::string("QUIC library error: ") +
                              ngtcp2_strerror(error);
  SendConnectionClose(ngtcp2_err_infer_quic_transport_error_code(error), false,
                      details);
  Closed(QUIC_INTERNAL_ERROR, details, ConnectionCloseSource::kFromSelf,
         QuicConnectionCloseFrame::Type::kIetfTransport,
         ngtcp2_err_infer_quic_transport_error_code(error));
}

void Ngtcp2QuicConnection::SendConnectionClose(uint64_t wire_error,
                                               bool application,
                                               const std::string& details) {
  const std::string packet = [&] {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    const auto* reason = reinterpret_cast<const uint8_t*>(details.data());
    if (application) {
      ngtcp2_connection_close_error_set_application_error(&ccerr, wire_error,
                                                          reason, details.size());
    } else {
      ngtcp2_connection_close_error_set_transport_error(&ccerr, wire_error,
                                                        reason, details.size());
    }
    std::string out(std::max<size_t>(max_packet_length_,
                                      NGTCP2_MAX_UDP_PAYLOAD_SIZE), '\0');
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info = {};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
        conn_, &storage.path, &info, reinterpret_cast<uint8_t*>(out.data()),
        out.size(), &ccerr, NowNs());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }();
  if (!packet.empty()) {
    writer_->WritePacket(reinterpret_cast<const uint8_t*>(packet.data()),
                         packet.size(), 0);
  }
}

void Ngtcp2QuicConnection::Closed(QuicErrorCode error, const std::string& details,
                                  ConnectionCloseSource source,
                                  QuicConnectionCloseFrame::Type type,
                                  uint64_t wire_error) {
  if (!connected_) return;
  connected_ = false;
  error_ = error;
  alarm_.CancelTask();
  QuicConnectionCloseFrame frame;
  frame.type = type;
  frame.quic_error = error;
  frame.wire_error = wire_error;
  frame.details = details;
  if (visitor_) visitor_->OnConnectionClosed(frame, source);
}

void Ngtcp2QuicConnection::CloseConnection(QuicErrorCode error,
                                           const std::string& details,
                                           ConnectionCloseBehavior behavior) {
  if (!connected_) return;
  const uint64_t wire_error = error == QUIC_NO_ERROR ? kNoError : kInternalError;
  if (behavior == ConnectionCloseBehavior::kSendConnectionClosePacket)
    SendConnectionClose(wire_error, false, details);
  Closed(error, details, ConnectionCloseSource::kFromSelf,
         QuicConnectionCloseFrame::Type::kIetfTransport, wire_error);
}

void Ngtcp2QuicConnection::SendPing() {
  // ngtcp2 0.12 has no call that sends a PING on demand, and its keep-alive
  // does not fire from a timeout set for the moment: no PING goes out.
  // Keep-alive over this library is left to ngtcp2_conn_set_keep_alive_timeout.
}

bool Ngtcp2QuicConnection::IsPathDegrading() const {
  if (!conn_ || !connected_) return false;
  // Two probe timeouts in a row without an acknowledgement.
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  return stat.pto_count >= 2;
}

std::string Ngtcp2QuicConnection::SerializeConnectionClosePacket(
    QuicErrorCode, const std::string&) {
  // ngtcp2 writes a close only as the connection's last act, so none is
  // made ahead of time.
  return std::string();
}

std::unique_ptr<QuicPacketBundler> Ngtcp2QuicConnection::CreatePacketBundler() {
  // ngtcp2 coalesces the packets of one write on its own.
  return std::make_unique<QuicPacketBundler>();
}

void Ngtcp2QuicConnection::OnWriteError(int) {
  Closed(QUIC_PACKET_WRITE_ERROR, "Write failed", ConnectionCloseSource::kFromSelf,
         QuicConnectionCloseFrame::Type::kIetfTransport, kInternalError);
}

void Ngtcp2QuicConnection::OnCanWrite() { WritePackets(); }

void Ngtcp2QuicConnection::ValidatePath(
    std::unique_ptr<QuicPathValidationContext> context,
    std::unique_ptr<QuicPathValidationResultDelegate> delegate,
    PathValidationReason) {
  // Client-driven migration is not offered over this library yet.
  if (delegate) delegate->OnPathValidationFailure(std::move(context));
}

bool Ngtcp2QuicConnection::MigratePath(const QuicSocketAddress&,
                                       const QuicSocketAddress&,
                                       std::unique_ptr<QuicPacketWriter>) {
  return false;
}

QuicCryptoClientStream::NegotiatedParams
Ngtcp2CryptoClientStream::GetNegotiatedParams() const {
  NegotiatedParams params;
  params.cipher_suite = connection_->cipher_suite();
  return params;
}

std::unique_ptr<QuicCryptoClientStream>
Ngtcp2CryptoClientStreamFactory::CreateQuicCryptoClientStream(
    const QuicServerId&, QuicSpdyClientSessionBase* session) {
  auto* connection = static_cast<Ngtcp2QuicConnection*>(session->connection());
  connection->AttachSession(session);
  return std::make_unique<Ngtcp2CryptoClientStream>(connection);
}

}  // namespace net
