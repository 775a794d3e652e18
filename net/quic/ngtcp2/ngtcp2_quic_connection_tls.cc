// The TLS half of the ngtcp2 connection: packet keys from BoringSSL's
// secrets, the handshake, the proof verifier's check of the server's chain,
// tickets for resumption and the 0-RTT start.

#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_internal.h"
#include "net/quic/ngtcp2/quic_alps.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_crypto_client_config_handle.h"

namespace net {

using namespace ngtcp2_internal;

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
  if (entry->received_unix_millis > 0) {
    offered_ticket_ = bssl::UpRef(entry->session);
    offered_ticket_received_millis_ = entry->received_unix_millis;
  }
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
  // control streams are open before it is written. A failure stays with
  // the connection: the 0-RTT key or the handshake's end asks again and
  // closes it.
  (void)StartHttp3();
}

void Ngtcp2QuicConnection::OnNewSession(bssl::UniquePtr<SSL_SESSION> session) {
  QuicTlsSessionCache* cache = crypto_config_->session_cache();
  if (!cache) return;
  const uint8_t* params = nullptr;
  size_t params_length = 0;
  SSL_get_peer_quic_transport_params(ssl_.get(), &params, &params_length);
  cache->Insert(QuicServerId(config_.server_name, config_.server_port),
                std::move(session),
                std::string(reinterpret_cast<const char*>(params), params_length),
                base::WallTimeToUnixMillis(
                    base::DefaultClocks::Get<base::WallClockSource>()->Now()));
}

void Ngtcp2QuicConnection::RebaseOfferedTicket() {
  if (!offered_ticket_) return;
  // Right before the ClientHello is made, on the clock the library reads.
  SSL_SESSION_set_time(
      offered_ticket_.get(),
      OfferedTicketTime(offered_ticket_received_millis_,
                        base::WallTimeToUnixMillis(
                            base::DefaultClocks::Get<base::WallClockSource>()->Now())));
  offered_ticket_.reset();
}

bool Ngtcp2QuicConnection::InstallInitialKeys(std::span<const uint8_t> dcid) {
  constexpr auto kSuite = QuicCipherSuite::kAes128GcmSha256;
  const ngtcp2_crypto_ctx ctx = CryptoContext(kSuite);
  ngtcp2_conn_set_initial_crypto_ctx(conn_, &ctx);
  const QuicInitialSecrets secrets = DeriveQuicInitialSecrets(dcid);
  const QuicPacketKeys rx = DeriveQuicPacketKeys(kSuite, secrets.server);
  const QuicPacketKeys tx = DeriveQuicPacketKeys(kSuite, secrets.client);
  ngtcp2_crypto_aead_ctx rx_aead = AeadContext(kSuite, rx, this);
  ngtcp2_crypto_cipher_ctx rx_hp = HpContext(kSuite, rx.hp);
  ngtcp2_crypto_aead_ctx tx_aead = AeadContext(kSuite, tx, this);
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
  ngtcp2_crypto_aead_ctx aead =
      AeadContext(suite_, keys, this, level == ssl_encryption_application ? 0 : -1,
                  ToSessionLevel(level));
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
  if (!session_) return true;
  if (read) {
    session_->OnNewEncryptionKeyAvailable(ToSessionLevel(level));
  } else if (level != ssl_encryption_application) {
    session_->SetDefaultEncryptionLevel(ToSessionLevel(level));
  }
  // The 1-RTT write key is the session's news only through the handshake's
  // completion: TLS goes on while the verifier runs (see VerifyPeer), and
  // the completion comes once the chain is accepted, once.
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
  // The library derives each next pair of keys ahead of the update that
  // brings it into use.
  ++next_key_generation_;
  *rx_ctx = AeadContext(suite_, rx_keys, this, next_key_generation_,
                        QuicEncryptionLevel::kForwardSecure);
  *tx_ctx = AeadContext(suite_, tx_keys, this, next_key_generation_,
                        QuicEncryptionLevel::kForwardSecure);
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
  handshake_bytes_.read += length;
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
      if (QuicConnectionDebugVisitor* debug = debug_visitor())
        debug->OnZeroRttRejected(SSL_get_early_data_reason(ssl_.get()));
      return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  if (tls_alert_ == 0) tls_alert_ = SSL_AD_INTERNAL_ERROR;
  ngtcp2_conn_set_tls_alert(conn_, tls_alert_);
  return NGTCP2_ERR_CRYPTO;
}

bool Ngtcp2QuicConnection::ApplySessionTlsSettings() {
  if (!session_) return true;
  const QuicSpdyClientSessionBase::SSLSettings settings =
      session_->GetSSLConfig();
  // The session sends trust anchor identifiers only through a TLS library
  // call this platform's library lacks; they stay with the session.
  if (settings.ech_grease_enabled) SSL_set_enable_ech_grease(ssl_.get(), 1);
  if (settings.ech_config_list.empty()) return true;
  return SSL_set1_ech_config_list(ssl_.get(), settings.ech_config_list.data(),
                                  settings.ech_config_list.size()) == 1;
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
      ReportVerifiedChain();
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
  if (details) {
    verify_result_ = details->cert_verify_result;
    verify_details_ = std::move(details);
  }
  const QuicProofVerifyDetails* found = verify_details_.get();
  if (ok) {
    cert_verify_error_ = OK;
    return;
  }
  // The verifier's own result: what the CertVerifier said, else the pin
  // or root rule that turned an accepted chain down.
  if (!found) {
    cert_verify_error_ = ERR_CERT_INVALID;
  } else if (found->cert_verify_error != OK &&
             found->cert_verify_error != ERR_CERTIFICATE_TRANSPARENCY_REQUIRED) {
    cert_verify_error_ = found->cert_verify_error;
  } else if (found->cert_verify_result.cert_status &
             CERT_STATUS_PINNED_KEY_MISSING) {
    cert_verify_error_ = ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN;
  } else if (found->cert_verify_error == OK &&
             !found->cert_verify_result.is_issued_by_known_root) {
    cert_verify_error_ = ERR_QUIC_CERT_ROOT_NOT_KNOWN;
  } else if (found->cert_verify_error != OK) {
    cert_verify_error_ = found->cert_verify_error;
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
  ReportVerifiedChain();
  if (handshake_completed_) ReportHandshakeCompleted();
}

void Ngtcp2QuicConnection::ReportVerifiedChain() {
  if (!session_ || cert_verify_error_ != OK) return;
  if (verify_details_ && !verify_details_reported_) {
    verify_details_reported_ = true;
    session_->OnProofVerifyDetailsAvailable(*verify_details_);
  }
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
  // A resumed handshake is accepted only here.
  ReportVerifiedChain();
  if (!StartHttp3()) {
    HandleLibraryError(NGTCP2_ERR_CALLBACK_FAILURE);
    return;
  }
  const ngtcp2_transport_params* params =
      ngtcp2_conn_get_remote_transport_params(conn_);
  // Only one version is offered, so it is settled once the handshake is.
  session_->OnVersionNegotiated(version());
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
  ReportAlpsAcceptCh();
  session_->OnTlsHandshakeComplete();
  if (handshake_confirmed_) session_->OnTlsHandshakeConfirmed();
  // SETTINGS read before the handshake ended are reported now, and the
  // ORIGIN frames soon after.
  if (connected_) ReportPeerSettings();
  if (connected_) DeliverOriginFramesSoon();
  // A preferred address offered while the chain was being verified.
  if (connected_ && server_preferred_address_.IsInitialized()) {
    task_runner_->PostTask(
        FROM_HERE,
        base::BindSingleUse(&Ngtcp2QuicConnection::DeliverServerPreferredAddress,
                            weak_factory_.GetWeakHandle()));
  }
}

void Ngtcp2QuicConnection::ReportAlpsAcceptCh() {
  if (!SSL_has_application_settings(ssl_.get())) return;
  const uint8_t* data = nullptr;
  size_t length = 0;
  SSL_get0_peer_application_settings(ssl_.get(), &data, &length);
  // Data that does not read as HTTP/3 frames is passed over: the server's
  // control stream carries its SETTINGS all the same.
  const auto frames = ParseAlpsAcceptCh(
      std::string_view(reinterpret_cast<const char*>(data), length));
  if (!frames) return;
  // Each frame on its own, an empty one too: the session counts frames,
  // and only records and stores what they carry.
  for (const AlpsAcceptChFrame& frame : *frames)
    session_->OnAcceptChFrameReceivedViaAlps(frame);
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

uint16_t Ngtcp2QuicConnection::key_exchange_group() const {
  return SSL_get_curve_id(ssl_.get());
}

uint16_t Ngtcp2QuicConnection::peer_signature_algorithm() const {
  return SSL_get_peer_signature_algorithm(ssl_.get());
}

bool Ngtcp2QuicConnection::encrypted_client_hello_accepted() const {
  return SSL_ech_accepted(ssl_.get()) == 1;
}

bool Ngtcp2QuicConnection::session_resumed() const {
  return SSL_session_reused(ssl_.get()) == 1;
}

int Ngtcp2QuicConnection::early_data_reason() const {
  return static_cast<int>(SSL_get_early_data_reason(ssl_.get()));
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
  // The session hears of the early-data key as a new key (its encryption
  // is established from here, and it notes that 0-RTT was tried), then as
  // the level it sends at. Either may run the session's connect callback.
  base::WeakHandle<Ngtcp2QuicConnection> alive = weak_factory_.GetWeakHandle();
  session_->OnNewEncryptionKeyAvailable(QuicEncryptionLevel::kZeroRtt);
  if (!alive || !connected_) return;
  session_->SetDefaultEncryptionLevel(QuicEncryptionLevel::kZeroRtt);
  if (!alive || !connected_) return;
  // The control streams go out with the first flight.
  WritePackets();
}

}  // namespace net
