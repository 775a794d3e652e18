// The ngtcp2 connection's setup, the libraries' callbacks and BoringSSL's
// QUIC method, and HTTP/3 over nghttp3. The TLS half is in
// ngtcp2_quic_connection_tls.cc, the I/O half in ngtcp2_quic_connection_io.cc.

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
#include "net/quic/ngtcp2/ngtcp2_quic_connection_internal.h"
#include "net/quic/ngtcp2/quic_alps.h"
#include "net/quic/quic_argentor_alarm_factory.h"
#include "net/quic/quic_http3_logger.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_crypto_client_config_handle.h"
#include "net/ssl/cert_compression.h"
#include "net/ssl/ssl_group_ids.h"

namespace net {

using namespace ngtcp2_internal;

// The C callbacks: each finds its connection and forwards.
struct Ngtcp2QuicConnection::Callbacks {
  // Both libraries hand back the `this` pointer that Init and CreateHttp3 gave them as user data,
  // so one cast serves ngtcp2 and nghttp3 callbacks alike.
  static Ngtcp2QuicConnection* From(void* user_data) {
    return static_cast<Ngtcp2QuicConnection*>(user_data);
  }
  // Relies on SSL_set_app_data in Init having run before TLS makes its first callback.
  static Ngtcp2QuicConnection* From(SSL* ssl) {
    return static_cast<Ngtcp2QuicConnection*>(SSL_get_app_data(ssl));
  }

  // ngtcp2.
  static int ClientInitial(ngtcp2_conn* conn, void* user_data) {
    // Runs when ngtcp2 is about to write its first Initial packet, during the first WritePackets
    // of StartHandshake. The order matters: the Initial keys come from the destination ID chosen
    // in Init, the offered ticket is adjusted next, and then the handshake is driven to produce
    // the first crypto data.
    Ngtcp2QuicConnection* self = From(user_data);
    const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(conn);
    if (!self->InstallInitialKeys({dcid->data, dcid->datalen}))
      return NGTCP2_ERR_CALLBACK_FAILURE;
    self->RebaseOfferedTicket();
    return self->DriveHandshake() == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  static int RecvCryptoData(ngtcp2_conn*, ngtcp2_crypto_level level, uint64_t,
                            const uint8_t* data, size_t length, void* user_data) {
    // The result goes to ngtcp2 unchanged, so OnCryptoData must return 0 or a code the library
    // understands.
    return From(user_data)->OnCryptoData(level, data, length);
  }
  static int Encrypt(uint8_t* dest, const ngtcp2_crypto_aead*,
                     const ngtcp2_crypto_aead_ctx* aead_ctx,
                     const uint8_t* plaintext, size_t plaintext_length,
                     const uint8_t* nonce, size_t nonce_length,
                     const uint8_t* aad, size_t aad_length) {
    // The context's handle is a PacketKey, which carries its own AEAD; that is why the library's
    // AEAD argument goes unused.
    auto* key = static_cast<const PacketKey*>(aead_ctx->native_handle);
    // Read before sealing: the library seals in place.
    if (key->owner) {
      key->owner->TrackRetransmissions(
          key->level, std::string_view(reinterpret_cast<const char*>(plaintext),
                                       plaintext_length));
    }
    if (!key->aead->Seal(dest, {plaintext, plaintext_length},
                         {nonce, nonce_length}, {aad, aad_length})) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    // The Retry key made in Init has no owner, so checking a Retry tag is not counted as sending a
    // packet. The length is the whole packet: a 20-byte header as associated data, 1,000 bytes of
    // plaintext and a 16-byte tag make 1,036.
    if (key->owner) {
      key->owner->OnPacketSealed(*key, key->PacketNumber({nonce, nonce_length}),
                                 aad_length + plaintext_length + kQuicAeadTagLength);
    }
    return 0;
  }
  static int Decrypt(uint8_t* dest, const ngtcp2_crypto_aead*,
                     const ngtcp2_crypto_aead_ctx* aead_ctx,
                     const uint8_t* ciphertext, size_t ciphertext_length,
                     const uint8_t* nonce, size_t nonce_length,
                     const uint8_t* aad, size_t aad_length) {
    auto* key = static_cast<const PacketKey*>(aead_ctx->native_handle);
    // Reported before the open, so packets that then fail to decrypt are seen here too.
    if (key->owner) {
      key->owner->OnPacketArriving(key->PacketNumber({nonce, nonce_length}),
                                   {aad, aad_length});
    }
    const bool ok = key->aead->Open(dest, {ciphertext, ciphertext_length},
                                    {nonce, nonce_length}, {aad, aad_length});
    if (key->owner) {
      // The guard keeps the unsigned subtraction from wrapping. With a 16-byte tag, 1,216 bytes of
      // ciphertext give 1,200 of plaintext, and 10 give 0.
      const size_t length =
          ciphertext_length >= kQuicAeadTagLength ? ciphertext_length - kQuicAeadTagLength : 0;
      // On failure the view is empty, because `dest` then holds no usable plaintext. On success it
      // points into the library's buffer, so a receiver that wants the bytes later must copy them.
      key->owner->OnPacketOpened(
          *key, key->PacketNumber({nonce, nonce_length}), ok,
          ok ? std::string_view(reinterpret_cast<const char*>(dest), length)
             : std::string_view());
    }
    // This code makes ngtcp2 discard the one packet. NGTCP2_ERR_CALLBACK_FAILURE would end the
    // connection over a single damaged or stray datagram.
    return ok ? 0 : NGTCP2_ERR_DECRYPT;
  }
  static int HpMask(uint8_t* dest, const ngtcp2_crypto_cipher*,
                    const ngtcp2_crypto_cipher_ctx* hp_ctx,
                    const uint8_t* sample) {
    // Mind the swapped order: ngtcp2 passes the destination first, Mask takes the sample first.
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
  static int RecvStatelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*,
                                void* user_data) {
    // The library then drains the connection and the read reports it.
    From(user_data)->stateless_reset_received_ = true;
    return 0;
  }
  // This callback gets no user data, so it can't reach the connection and must rely on RandomBytes
  // alone.
  static void Rand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) {
    RandomBytes(dest, length);
  }
  static int GetNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token,
                                size_t length, void*) {
    // The library chooses the ID's length; `datalen` has to be set to match, as `cid` arrives as
    // an output to fill. The ID and its reset token are drawn separately, so one says nothing
    // about the other.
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
    // UpdateKeys fills the new secrets, contexts and IVs through the pointers, working from the
    // current secrets. Its bool becomes ngtcp2's 0 or failure code.
    return From(user_data)->UpdateKeys(rx_secret, tx_secret, rx_aead_ctx, rx_iv,
                                       tx_aead_ctx, tx_iv, current_rx_secret,
                                       current_tx_secret, secret_length)
               ? 0
               : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  // Once a context is installed, ngtcp2 owns it and calls this when it drops the key. Code that
  // hands a context over successfully must therefore not free it as well.
  static void DeleteAeadContext(ngtcp2_conn*, ngtcp2_crypto_aead_ctx* ctx, void*) {
    DeleteAead(ctx);
  }
  static void DeleteCipherContext(ngtcp2_conn*, ngtcp2_crypto_cipher_ctx* ctx,
                                  void*) {
    DeleteHp(ctx);
  }
  static int PathValidation(ngtcp2_conn*, uint32_t, const ngtcp2_path* path,
                            ngtcp2_path_validation_result result,
                            void* user_data) {
    // A result other than success, an aborted validation included, is reported as false.
    From(user_data)->OnPathValidated(
        FromNgtcp2Addr(path->local), FromNgtcp2Addr(path->remote),
        result == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS);
    return 0;
  }
  static int SelectPreferredAddr(ngtcp2_conn*, ngtcp2_path* /*dest*/,
                                 const ngtcp2_preferred_addr* offered,
                                 void* user_data) {
    // `dest` stays as it is, so the library keeps its path: whether to
    // move is the session's, which probes the address first.
    From(user_data)->OnServerPreferredAddress(*offered);
    return 0;
  }
  static int DcidStatus(ngtcp2_conn*, int type, uint64_t seq, const ngtcp2_cid*,
                        const uint8_t*, void* user_data) {
    From(user_data)->OnPeerConnectionIdStatus(type, seq);
    return 0;
  }
  static int GetPathChallengeData(ngtcp2_conn*, uint8_t* data, void*) {
    RandomBytes(data, NGTCP2_PATH_CHALLENGE_DATALEN);
    return 0;
  }
  static int RecvVersionNegotiation(ngtcp2_conn*, const ngtcp2_pkt_hd*,
                                    const uint32_t* versions, size_t count,
                                    void* user_data) {
    Ngtcp2QuicConnection* self = From(user_data);
    // The list describes the latest packet alone. Versions other than 1 are skipped, so a server
    // offering version 1 and a draft leaves one entry, and one offering just the draft leaves an
    // empty list, which the visitor is still given.
    self->server_supported_versions_.clear();
    for (size_t i = 0; i < count; ++i) {
      if (versions[i] == NGTCP2_PROTO_VER_V1)
        self->server_supported_versions_.push_back(kQuicVersionRfcV1);
    }
    if (QuicConnectionDebugVisitor* debug = self->debug_visitor())
      debug->OnVersionNegotiationPacket(self->server_supported_versions_);
    return 0;
  }
  static int VersionNegotiation(ngtcp2_conn* conn, uint32_t version,
                                const ngtcp2_cid* client_dcid, void* user_data) {
    // Only version 1 is offered, so this installs version 1's keys again.
    const QuicInitialSecrets secrets =
        DeriveQuicInitialSecrets({client_dcid->data, client_dcid->datalen});
    constexpr auto kSuite = QuicCipherSuite::kAes128GcmSha256;
    // A client reads what the server protects, so the receive keys come from the server's secret
    // and the send keys from the client's. Swapping them would make every Initial packet fail to
    // decrypt.
    const QuicPacketKeys rx = DeriveQuicPacketKeys(kSuite, secrets.server);
    const QuicPacketKeys tx = DeriveQuicPacketKeys(kSuite, secrets.client);
    ngtcp2_crypto_aead_ctx rx_aead = AeadContext(kSuite, rx, From(user_data));
    ngtcp2_crypto_cipher_ctx rx_hp = HpContext(kSuite, rx.hp);
    ngtcp2_crypto_aead_ctx tx_aead = AeadContext(kSuite, tx, From(user_data));
    ngtcp2_crypto_cipher_ctx tx_hp = HpContext(kSuite, tx.hp);
    const int rv = ngtcp2_conn_install_vneg_initial_key(
        conn, version, &rx_aead, rx.iv.data(), &rx_hp, &tx_aead, tx.iv.data(),
        &tx_hp, rx.iv.size());
    // The library takes the four contexts only on success. On failure they are still ours and must
    // be freed here; after success its delete callbacks free them.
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
    // The flag is set before the check, so a confirmation that comes before the session has been
    // told of the handshake is still remembered.
    self->handshake_confirmed_ = true;
    if (self->session_ && self->handshake_reported_)
      self->session_->OnTlsHandshakeConfirmed();
    return 0;
  }
  static int ExtendMaxLocalStreamsBidi(ngtcp2_conn*, uint64_t max_streams,
                                       void* user_data) {
    Ngtcp2QuicConnection* self = From(user_data);
    // `max_streams` is the total number of streams allowed over the connection's life, not the
    // number newly allowed: a move from 100 to 103 permits three more. It is stored even when the
    // session can't be told yet.
    self->max_bidi_streams_ = max_streams;
    if (self->session_ && self->handshake_reported_) {
      // The new limit goes first, so that a session opening streams in answer to the second call
      // already knows it.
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
  static int AckedStreamDataOffset(ngtcp2_conn*, int64_t stream_id,
                                   uint64_t offset, uint64_t length,
                                   void* user_data, void*) {
    // Raw streams keep their own send data and need the offset. For the rest nghttp3 takes just a
    // length, which works because ngtcp2 reports acknowledgements in order and without gaps. The
    // control stream is in `raw_streams_` as well, so its acknowledgements don't reach nghttp3.
    Ngtcp2QuicConnection* self = From(user_data);
    if (self->raw_streams_.contains(stream_id)) {
      self->OnRawStreamAcked(stream_id, offset, length);
      return 0;
    }
    if (self->h3_ && nghttp3_conn_add_ack_offset(self->h3_, stream_id, length) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }
  static int StreamClose(ngtcp2_conn*, uint32_t flags, int64_t stream_id,
                         uint64_t app_error_code, void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    // Without the flag the code carries no meaning. Replacing it with "no error" makes
    // H3StreamClose treat the stream as cleanly ended instead of resetting its reader.
    if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET))
      app_error_code = NGHTTP3_H3_NO_ERROR;
    self->peer_streams_.erase(stream_id);
    self->stream_sent_end_.erase(stream_id);
    auto raw = self->raw_streams_.find(stream_id);
    if (raw != self->raw_streams_.end()) {
      // Worked out before the erase, which invalidates `raw`. A stream of ours whose FIN was sent
      // but whose end of writing was not yet reported gets that report now, ahead of the close, so
      // the session sees both events in their natural order.
      const bool report_write_done = raw->second.fin_sent &&
                                     !raw->second.write_done_reported &&
                                     !raw->second.incoming;
      // Erased before the session is called, so that a call coming back from the session no longer
      // finds the stream.
      self->raw_streams_.erase(raw);
      if (self->session_) {
        const QuicStreamId id = static_cast<QuicStreamId>(stream_id);
        if (report_write_done) self->session_->OnRawStreamWriteDone(id);
        self->session_->OnRawStreamClosed(id);
      }
      return 0;
    }
    if (!self->h3_) return 0;
    // This leads to H3StreamClose, which drops the HTTP/3 state. A stream nghttp3 has no record of
    // is no failure: it may have closed before carrying any HTTP/3 data.
    const int rv = nghttp3_conn_close_stream(self->h3_, stream_id, app_error_code);
    return rv == 0 || rv == NGHTTP3_ERR_STREAM_NOT_FOUND ? 0
                                                         : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  static int StreamReset(ngtcp2_conn*, int64_t stream_id, uint64_t,
                         uint64_t app_error_code, void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    if (self->raw_streams_.contains(stream_id)) {
      if (self->session_)
        self->session_->OnRawStreamReset(static_cast<QuicStreamId>(stream_id),
                                         app_error_code);
      return 0;
    }
    // Tells nghttp3 that nothing more will be read, which also gives up header blocks still
    // waiting on QPACK. The error code isn't passed here; H3StreamClose delivers one to the reader
    // when the stream closes with an error.
    if (self->h3_ && nghttp3_conn_shutdown_stream_read(self->h3_, stream_id) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }
  static int ExtendMaxStreamData(ngtcp2_conn*, int64_t stream_id, uint64_t,
                                 void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    auto raw = self->raw_streams_.find(stream_id);
    if (raw != self->raw_streams_.end()) {
      // The peer has granted more credit, so a raw stream that stopped for lack of it may be
      // written again. nghttp3 keeps its own blocked mark for the other streams, cleared by the
      // call below.
      raw->second.blocked = false;
      self->WriteSoon();
      return 0;
    }
    if (self->h3_ && nghttp3_conn_unblock_stream(self->h3_, stream_id) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }

  static int RecvDatagram(ngtcp2_conn*, uint32_t, const uint8_t* data,
                          size_t length, void* user_data) {
    Ngtcp2QuicConnection* self = From(user_data);
    // Datagrams that arrive before the session has been told of the handshake are dropped, which
    // the unreliable DATAGRAM frame allows. The view is valid during this call only.
    if (self->session_ && self->handshake_reported_)
      self->session_->OnDatagramFrame({reinterpret_cast<const char*>(data), length});
    return 0;
  }
  static int LostDatagram(ngtcp2_conn*, uint64_t, void* user_data) {
    // Lost datagrams are counted and not sent again; QUIC doesn't retransmit DATAGRAM frames.
    ++From(user_data)->datagrams_lost_;
    return 0;
  }

  // nghttp3.
  static nghttp3_ssize H3ReadBody(nghttp3_conn*, int64_t stream_id,
                                  nghttp3_vec* vec, size_t vec_count,
                                  uint32_t* flags, void* user_data, void*) {
    // The middle step of a request body's path: WriteStreamBody queues chunks in `pending`, this
    // moves them to `in_flight` and lends nghttp3 pointers to them, and H3AckedStreamData frees
    // them once acknowledged. With no entry for the stream, the body ends here with no bytes.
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
      // The address is taken after the move, from the string's final place. A short string keeps
      // its characters inside the object, so a pointer taken while it was still in `pending` would
      // dangle.
      const std::string& chunk = body.in_flight.back();
      vec[count].base = reinterpret_cast<uint8_t*>(const_cast<char*>(chunk.data()));
      vec[count].len = chunk.size();
      ++count;
    }
    // With three chunks queued, `fin` set and room for two, the first call returns 2 without the
    // end mark and the next returns 1 with it. With `fin` set and nothing queued, the call returns
    // 0 with the mark, giving a bare FIN.
    if (body.pending.empty() && body.fin) {
      *flags |= NGHTTP3_DATA_FLAG_EOF;
      body.eof_given = true;
    } else if (count == 0) {
      // Parks the stream until WriteStreamBody resumes it. A plain 0 would not tell nghttp3 to
      // stop asking.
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
    // Counts acknowledged bytes that don't yet complete the front chunk. With chunks of 100 and 50
    // bytes, an acknowledgement of 120 frees the first and leaves 20; a further 30 makes 50 and
    // frees the second.
    body.acked_in_front += length;
    while (!body.in_flight.empty() &&
           body.acked_in_front >= body.in_flight.front().size()) {
      body.acked_in_front -= body.in_flight.front().size();
      body.in_flight.pop_front();
    }
    // Empty queues alone could mean that the caller hasn't written the rest yet, so `eof_given` is
    // needed too. `body` and `it` are invalid after the erase.
    if (body.eof_given && body.pending.empty() && body.in_flight.empty()) {
      self->request_bodies_.erase(it);
      // The body's last bytes, sent with the FIN, are acknowledged.
      if (QuicSpdyStream* stream = self->ActiveStream(stream_id))
        stream->OnWriteSideInDataRecvdState();
    }
    return 0;
  }
  static int H3RecvHeader(nghttp3_conn*, int64_t stream_id, int32_t,
                          nghttp3_rcbuf* name, nghttp3_rcbuf* value, uint8_t,
                          void* user_data, void*) {
    const nghttp3_vec n = nghttp3_rcbuf_get_buf(name);
    const nghttp3_vec v = nghttp3_rcbuf_get_buf(value);
    // Also registered for trailers in CreateHttp3, so both kinds of block gather in the same list;
    // H3EndHeaders empties it between them.
    QuicHeaderList& pending = From(user_data)->ResponseHeadersOf(stream_id).pending;
    // Room for a typical response's fields at once.
    if (pending.empty()) pending.reserve(16);
    // The fields are copied because the library's buffers are reference counted and no reference
    // is kept here.
    pending.emplace_back(std::string(reinterpret_cast<const char*>(n.base), n.len),
                         std::string(reinterpret_cast<const char*>(v.base), v.len));
    return 0;
  }
  static int H3EndHeaders(nghttp3_conn*, int64_t stream_id, int fin,
                          void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    ResponseHeaders& headers = self->ResponseHeadersOf(stream_id);
    // Moving the list out and then clearing the member leaves it surely empty, since a moved-from
    // container's content is unspecified. Otherwise fields of this block could turn up again in
    // the next one, such as the trailers.
    QuicHeaderList list = std::move(headers.pending);
    headers.pending.clear();
    size_t frame_length = 0;
    // The sum of decoded names and values, not the size on the wire. ":status" with "200" and
    // "age" with "5" give 10 + 4 = 14.
    for (const auto& [name, value] : list) frame_length += name.size() + value.size();
    QuicSpdyStream* stream = self->ActiveStream(stream_id);
    // The initial headers: how long they took from their block's first
    // bytes to their decoding (longer when QPACK waited on the encoder
    // stream).
    if (!headers.decoded) {
      // Marks the stream's first block as done, so that later blocks, trailers among them, don't
      // overwrite the delay.
      headers.decoded = true;
      if (stream && headers.block_start_us) {
        stream->set_header_decoding_delay(base::TimeDelta::FromMicroseconds(
            self->clock_->Now().ToMicroseconds() - *headers.block_start_us));
      }
      headers.block_start_us.reset();
    }
    // Logged before the stream gets the headers, so the log shows their arrival ahead of whatever
    // the stream does in response.
    if (QuicHttp3Logger* logger = self->http3_logger()) {
      // nghttp3 0.8 hands over decoded fields only: the length is theirs.
      logger->OnHeadersFrameReceived(static_cast<QuicStreamId>(stream_id), frame_length);
      logger->OnHeadersDecoded(static_cast<QuicStreamId>(stream_id), list);
    }
    if (stream) stream->OnHeadersDecoded(fin != 0, frame_length, list);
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
      return self->ExtendStreamCredit(stream_id, length)
                 ? 0
                 : NGHTTP3_ERR_CALLBACK_FAILURE;
    }
    // These bytes remain charged to flow control until the reader reports them through
    // OnStreamDataConsumed, which keeps a slow reader from being flooded. The end of the stream
    // comes separately, through H3EndStream, hence the false.
    stream->OnStreamData(
        std::string_view(reinterpret_cast<const char*>(data), length), false);
    return 0;
  }
  static int H3DeferredConsume(nghttp3_conn*, int64_t stream_id, size_t consumed,
                               void* user_data, void*) {
    // nghttp3 may hold back a stream's bytes while QPACK waits on the encoder stream. Once it has
    // processed them it reports them here, and their credit goes back to the peer.
    return From(user_data)->ExtendStreamCredit(stream_id, consumed)
               ? 0
               : NGHTTP3_ERR_CALLBACK_FAILURE;
  }
  static int H3EndStream(nghttp3_conn*, int64_t stream_id, void* user_data, void*) {
    if (QuicSpdyStream* stream = From(user_data)->ActiveStream(stream_id))
      stream->OnStreamData({}, true);
    return 0;
  }
  static int H3StreamClose(nghttp3_conn*, int64_t stream_id,
                           uint64_t app_error_code, void* user_data, void*) {
    Ngtcp2QuicConnection* self = From(user_data);
    // Reached from StreamClose through nghttp3_conn_close_stream. Body chunks still awaiting
    // acknowledgement are freed here, as the stream will not send them again.
    self->request_bodies_.erase(stream_id);
    self->response_headers_.erase(stream_id);
    // `last_headers_` points into the entry just erased, so the cache must be cleared with it. -1
    // matches no stream, as QUIC stream ids are not negative.
    if (self->last_headers_stream_ == stream_id) {
      self->last_headers_stream_ = -1;
      self->last_headers_ = nullptr;
    }
    // A stream that ended cleanly closes itself once its reader has taken
    // everything; a reset one hears of it now.
    QuicSpdyStream* stream = self->ActiveStream(stream_id);
    if (stream && app_error_code != NGHTTP3_H3_NO_ERROR)
      stream->OnStreamReset(QUIC_STREAM_CANCELLED, app_error_code);
    return 0;
  }
  // A stream the library cannot shut (it ran out of memory) fails the
  // connection rather than leaving the peer's request unanswered.
  static int H3StopSending(nghttp3_conn*, int64_t stream_id,
                           uint64_t app_error_code, void* user_data, void*) {
    if (ngtcp2_conn_shutdown_stream_read(From(user_data)->conn_, stream_id,
                                         app_error_code) != 0) {
      return NGHTTP3_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }
  static int H3ResetStream(nghttp3_conn*, int64_t stream_id,
                           uint64_t app_error_code, void* user_data, void*) {
    // Abandons our sending side, while H3StopSending above gives up the receiving side. nghttp3
    // decides when, but just ngtcp2 can put the frames on the wire.
    if (ngtcp2_conn_shutdown_stream_write(From(user_data)->conn_, stream_id,
                                          app_error_code) != 0) {
      return NGHTTP3_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }
  static int H3Shutdown(nghttp3_conn*, int64_t id, void* user_data) {
    Ngtcp2QuicConnection* self = From(user_data);
    // The id comes from the server's GOAWAY: requests with this id or a higher one will not be
    // processed, so the session can retry them elsewhere.
    if (self->session_) self->session_->OnHttp3GoAway(static_cast<QuicStreamId>(id));
    return 0;
  }

  // BoringSSL's QUIC method.
  static int SetReadSecret(SSL* ssl, ssl_encryption_level_t level,
                           const SSL_CIPHER* cipher, const uint8_t* secret,
                           size_t length) {
    // The first argument picks the direction: true for reading, false for writing. A false result
    // becomes 0, which BoringSSL takes as a failed handshake step.
    return From(ssl)->InstallSecret(true, level, cipher, {secret, length});
  }
  static int SetWriteSecret(SSL* ssl, ssl_encryption_level_t level,
                            const SSL_CIPHER* cipher, const uint8_t* secret,
                            size_t length) {
    return From(ssl)->InstallSecret(false, level, cipher, {secret, length});
  }
  static int AddHandshakeData(SSL* ssl, ssl_encryption_level_t level,
                              const uint8_t* data, size_t length) {
    From(ssl)->handshake_bytes_.written += length;
    // ngtcp2 reports success as 0 and BoringSSL expects 1, hence the comparison.
    return ngtcp2_conn_submit_crypto_data(From(ssl)->conn_, FromSslLevel(level),
                                          data, length) == 0;
  }
  // Nothing to do: AddHandshakeData has already given the bytes to ngtcp2, which packs them into
  // the packets it writes next.
  static int FlushFlight(SSL*) { return 1; }
  // Only remembers the alert. Returning 1 tells BoringSSL that it was taken; no packet is sent
  // from here.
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

// The entries are positional, so their order must stay that of the struct: read secret, write
// secret, handshake data, flush, alert. Each SSL keeps a pointer to this table, so it must outlive
// them, as a namespace-scope constant does.
const SSL_QUIC_METHOD kQuicMethod = {
    Ngtcp2QuicConnection::Callbacks::SetReadSecret,
    Ngtcp2QuicConnection::Callbacks::SetWriteSecret,
    Ngtcp2QuicConnection::Callbacks::AddHandshakeData,
    Ngtcp2QuicConnection::Callbacks::FlushFlight,
    Ngtcp2QuicConnection::Callbacks::SendAlert,
};

}  // namespace

class Ngtcp2QuicConnection::ExpiryDelegate : public QuicAlarm::Delegate {
 public:
  // The connection owns the alarm, so it outlives every firing.
  explicit ExpiryDelegate(Ngtcp2QuicConnection* connection)
      : connection_(connection) {}
  // Forwards the timer to the connection, where the expiry is handled.
  void OnAlarm() override { connection_->OnAlarm(); }

 private:
  Ngtcp2QuicConnection* const connection_;
};

// Construction is split in two because Init can fail and the constructor can't report it. The
// writer is taken over in either case: on a null return it has been destroyed along with the
// half-built connection or the argument.
std::unique_ptr<Ngtcp2QuicConnection> Ngtcp2QuicConnection::Create(
    const Ngtcp2ConnectionConfig& config, const QuicSocketAddress& self,
    const QuicSocketAddress& peer, std::unique_ptr<QuicPacketWriter> writer,
    const QuicClock* clock, QuicCryptoClientConfig* crypto_config,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    QuicAlarmFactory* alarm_factory) {
  // Without a verifier there is nothing to judge the server's certificate with, so no connection
  // is made at all.
  if (!crypto_config || !crypto_config->proof_verifier()) return nullptr;
  std::unique_ptr<Ngtcp2QuicConnection> connection(new Ngtcp2QuicConnection(
      config, self, peer, std::move(writer), clock, crypto_config,
      std::move(task_runner), alarm_factory));
  if (!connection->Init()) return nullptr;
  return connection;
}

Ngtcp2QuicConnection::Ngtcp2QuicConnection(
    const Ngtcp2ConnectionConfig& config, const QuicSocketAddress& self,
    const QuicSocketAddress& peer, std::unique_ptr<QuicPacketWriter> writer,
    const QuicClock* clock, QuicCryptoClientConfig* crypto_config,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    QuicAlarmFactory* alarm_factory)
    : config_(config),
      self_(self),
      peer_(peer),
      writer_(std::move(writer)),
      clock_(clock),
      crypto_config_(crypto_config),
      task_runner_(std::move(task_runner)),
      max_packet_length_(config.max_packet_length) {
  // The writer must not be null. The destructor undoes this link.
  writer_->set_delegate(this);
  if (alarm_factory) {
    alarm_ = alarm_factory->CreateAlarm(std::make_unique<ExpiryDelegate>(this));
  } else {
    // Uses the members, since the `task_runner` argument has already been moved from. The factory
    // is a local that serves to make one alarm, so the alarm must not refer back to it.
    QuicArgentorAlarmFactory own_factory(task_runner_, clock_);
    alarm_ = own_factory.CreateAlarm(std::make_unique<ExpiryDelegate>(this));
  }
}

void Ngtcp2QuicConnection::set_crypto_config_handle(
    std::unique_ptr<QuicCryptoClientConfigHandle> handle) {
  // Kept as a member, so the handle lives until the connection is destroyed.
  crypto_config_handle_ = std::move(handle);
}

Ngtcp2QuicConnection::~Ngtcp2QuicConnection() {
  // The order matters: first the timer and the writer are cut off, so that neither can call into a
  // connection being torn down, and then the libraries' objects go. Both pointers may be null when
  // Init failed part way.
  alarm_.reset();
  writer_->set_delegate(nullptr);
  if (h3_) nghttp3_conn_del(h3_);
  // Deleting the connection runs the delete callbacks for the key contexts it still holds, which
  // is how the last PacketKey objects are freed.
  if (conn_) ngtcp2_conn_del(conn_);
}

uint64_t Ngtcp2QuicConnection::NowNs() const {
  // ngtcp2 counts time in nanoseconds, while the clock gives microseconds: 1,500 becomes
  // 1,500,000.
  return static_cast<uint64_t>(clock_->Now().ToMicroseconds()) * 1000;
}

// Builds the layers in the order they depend on each other: the TLS object, the ngtcp2 connection,
// nghttp3, then the transport parameters, which need the finished connection and must be in TLS
// before the handshake starts. After a false return the object is fit only for destruction, which
// Create sees to.
bool Ngtcp2QuicConnection::Init() {
  // This method keeps certificates as raw buffers rather than parsed X509 objects, so checking
  // them is left to the custom verify callback set below.
  ssl_ctx_.reset(SSL_CTX_new(TLS_with_buffers_method()));
  if (!ssl_ctx_) return false;
  // QUIC is defined over TLS 1.3 and nothing older, so both bounds are pinned to it.
  SSL_CTX_set_min_proto_version(ssl_ctx_.get(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ssl_ctx_.get(), TLS1_3_VERSION);
  SSL_CTX_set_custom_verify(ssl_ctx_.get(), SSL_VERIFY_PEER, Callbacks::Verify);
  // With no cache to put them in, session tickets aren't asked for. The NO_INTERNAL flag keeps
  // BoringSSL from storing sessions itself, so NewSession is the one place they arrive.
  if (crypto_config_->session_cache()) {
    SSL_CTX_set_session_cache_mode(
        ssl_ctx_.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(ssl_ctx_.get(), Callbacks::NewSession);
  }
  SSL_CTX_set_grease_enabled(ssl_ctx_.get(), crypto_config_->grease_enabled());
  if (crypto_config_->brotli_cert_decompression() &&
      !EnableBrotliCertDecompression(ssl_ctx_.get())) {
    return false;
  }
  // SSL_new copies the context's settings, so the context has to be fully set up before this line.
  ssl_.reset(SSL_new(ssl_ctx_.get()));
  if (!ssl_ || !SSL_set_quic_method(ssl_.get(), &kQuicMethod)) return false;
  // Must come before the handshake: the QUIC method's callbacks find the connection through this
  // pointer.
  SSL_set_app_data(ssl_.get(), this);
  SSL_set_connect_state(ssl_.get());
  // The partition's key-exchange groups; the library picks the key shares.
  const std::vector<int> nids =
      SslGroupIdsToNids(crypto_config_->preferred_groups());
  if (!nids.empty() && !SSL_set1_curves(ssl_.get(), nids.data(), nids.size()))
    return false;
  // SSL_set_alpn_protos returns 0 on success, unlike the calls around it, so the two tests differ
  // on purpose.
  if (SSL_set_alpn_protos(ssl_.get(), kH3Alpn, sizeof(kH3Alpn)) != 0 ||
      !SSL_set_tlsext_host_name(ssl_.get(), config_.server_name.c_str())) {
    return false;
  }
  // Our SETTINGS go in ALPS too, which lets a server that speaks it answer
  // with its ACCEPT_CH frames before the first request.
  const std::string alps = EncodeAlpsSettings({{kSettingsMaxFieldSectionSize,
                                                kMaxFieldSectionSize}});
  // The ALPN list is length-prefixed: the first byte is the name's length and the name starts at
  // the second, which is what these two arguments take apart.
  if (!SSL_add_application_settings(ssl_.get(), kH3Alpn + 1, kH3Alpn[0],
                                    reinterpret_cast<const uint8_t*>(alps.data()),
                                    alps.size())) {
    return false;
  }

  // Zeroed first, so callbacks that aren't set below are null, which ngtcp2 reads as not wanted.
  ngtcp2_callbacks callbacks = {};
  callbacks.client_initial = Callbacks::ClientInitial;
  callbacks.recv_crypto_data = Callbacks::RecvCryptoData;
  callbacks.handshake_completed = Callbacks::HandshakeCompleted;
  callbacks.encrypt = Callbacks::Encrypt;
  callbacks.decrypt = Callbacks::Decrypt;
  callbacks.hp_mask = Callbacks::HpMask;
  callbacks.recv_retry = Callbacks::RecvRetry;
  callbacks.recv_stateless_reset = Callbacks::RecvStatelessReset;
  callbacks.extend_max_local_streams_bidi = Callbacks::ExtendMaxLocalStreamsBidi;
  callbacks.rand = Callbacks::Rand;
  callbacks.get_new_connection_id = Callbacks::GetNewConnectionId;
  callbacks.update_key = Callbacks::UpdateKey;
  callbacks.handshake_confirmed = Callbacks::HandshakeConfirmed;
  callbacks.delete_crypto_aead_ctx = Callbacks::DeleteAeadContext;
  callbacks.delete_crypto_cipher_ctx = Callbacks::DeleteCipherContext;
  callbacks.get_path_challenge_data = Callbacks::GetPathChallengeData;
  callbacks.path_validation = Callbacks::PathValidation;
  callbacks.dcid_status = Callbacks::DcidStatus;
  callbacks.select_preferred_addr = Callbacks::SelectPreferredAddr;
  callbacks.version_negotiation = Callbacks::VersionNegotiation;
  callbacks.recv_version_negotiation = Callbacks::RecvVersionNegotiation;
  callbacks.recv_stream_data = Callbacks::RecvStreamData;
  callbacks.acked_stream_data_offset = Callbacks::AckedStreamDataOffset;
  callbacks.stream_close = Callbacks::StreamClose;
  callbacks.stream_reset = Callbacks::StreamReset;
  callbacks.extend_max_stream_data = Callbacks::ExtendMaxStreamData;
  callbacks.recv_datagram = Callbacks::RecvDatagram;
  callbacks.lost_datagram = Callbacks::LostDatagram;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  // Times later passed to the library have to come from the same clock, as it measures its timers
  // from this start.
  settings.initial_ts = NowNs();
  settings.cc_algo = ToCcAlgo(config_.congestion_control);
  // Kept as a number, since `settings` is gone once Init returns.
  cc_algo_ = static_cast<int>(settings.cc_algo);
  // Microseconds to nanoseconds: an initial round trip of 100 ms is 100,000 and becomes
  // 100,000,000.
  settings.initial_rtt =
      static_cast<uint64_t>(config_.initial_rtt.ToMicroseconds()) * 1000;
  settings.max_tx_udp_payload_size = max_packet_length_;
  // No probing above the configured size: the path may not carry more.
  settings.no_pmtud = 1;
  // Packets of the configured size from the start. The library would
  // otherwise keep to 1200 bytes until probing raised it, and probing is
  // off, so a datagram the configured size takes (a tunnelled packet)
  // would never fit.
  settings.no_tx_udp_payload_size_shaping = 1;
  settings.handshake_timeout =
      static_cast<uint64_t>(config_.handshake_timeout.ToMicroseconds()) * 1000;
  // These cap the library's automatic window growth. They equal the starting windows advertised
  // below, so the windows slide forward as data is read but don't get larger.
  settings.max_window = config_.max_data;
  settings.max_stream_window = config_.max_stream_data;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_data = config_.max_data;
  // "Local" means streams we open, so this is the credit for response data. The next two lines
  // cover the streams the server opens.
  params.initial_max_stream_data_bidi_local = config_.max_stream_data;
  params.initial_max_stream_data_bidi_remote = config_.max_stream_data;
  params.initial_max_stream_data_uni = config_.max_stream_data;
  // The server opens bidirectional streams only for WebTransport, and
  // unidirectional ones for its control and QPACK streams and for
  // WebTransport.
  params.initial_max_streams_bidi = 100;
  params.initial_max_streams_uni = 100;
  // HTTP/3 datagrams (RFC 9297) ride in DATAGRAM frames.
  params.max_datagram_frame_size = 65535;
  params.max_idle_timeout =
      static_cast<uint64_t>(config_.idle_timeout.ToMicroseconds()) * 1000;
  // Room for the server's spare connection IDs, one used up by each move
  // to a new path.
  params.active_connection_id_limit = 8;

  ngtcp2_cid dcid, scid;
  // The caller's connection ID when it has one of a length QUIC allows.
  if (config_.connection_id.size() >= 8 &&
      config_.connection_id.size() <= NGTCP2_MAX_CIDLEN) {
    dcid.datalen = config_.connection_id.size();
    memcpy(dcid.data, config_.connection_id.data(), dcid.datalen);
  } else {
    // 18 bytes lies inside the allowed 8 to 20. A configured ID of, say, 4 bytes ends up here
    // instead of failing the connection. ClientInitial derives the first keys from whichever ID is
    // chosen.
    dcid.datalen = 18;
    RandomBytes(dcid.data, dcid.datalen);
  }
  // Packets with a short header don't carry this ID's length, so it has to be a fixed one known in
  // advance.
  scid.datalen = kClientConnectionIdLength;
  RandomBytes(scid.data, scid.datalen);

  ngtcp2_path_storage path;
  if (!ToNgtcp2Path(self_, peer_, &path)) return false;
  if (ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path.path, NGTCP2_PROTO_VER_V1,
                             &callbacks, &settings, &params, nullptr,
                             this) != 0) {
    // Leaves nothing for the destructor to delete.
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
  // The null owner marks this key as outside packet tracking, so Encrypt skips its reports. The
  // library takes ownership and frees it through DeleteAeadContext.
  ngtcp2_crypto_aead_ctx retry_ctx = {
      new PacketKey{QuicAeadKey::Create(QuicRetryAead(), QuicRetryKey()), nullptr, -1,
                    QuicEncryptionLevel::kInitial, QuicBytes()}};
  ngtcp2_conn_set_retry_aead(conn_, &retry_aead, &retry_ctx);

  uint8_t encoded[256];
  // A negative length means that encoding failed, for instance because the parameters didn't fit
  // the buffer, and it must be caught before the cast to size_t below.
  const ngtcp2_ssize length =
      ngtcp2_conn_encode_local_transport_params(conn_, encoded, sizeof(encoded));
  if (length < 0 ||
      SSL_set_quic_transport_params(ssl_.get(), encoded,
                                    static_cast<size_t>(length)) != 1) {
    return false;
  }
  // Comes last, when the TLS object is fully configured. It has no bearing on the result: without
  // a session to offer, Init still succeeds.
  OfferCachedSession();
  return true;
}

bool Ngtcp2QuicConnection::StartHandshake() {
  if (!connected_) return false;
  // Has to precede the first write, because that write makes ngtcp2 call ClientInitial, which
  // drives TLS; settings made afterwards would miss the first flight.
  if (!ApplySessionTlsSettings()) return false;
  WritePackets();
  // Writing can itself close the connection, so the flag is read again rather than assumed.
  return connected_;
}

bool Ngtcp2QuicConnection::CreateHttp3() {
  nghttp3_callbacks callbacks = {};
  callbacks.acked_stream_data = Callbacks::H3AckedStreamData;
  callbacks.stream_close = Callbacks::H3StreamClose;
  callbacks.recv_data = Callbacks::H3RecvData;
  callbacks.deferred_consume = Callbacks::H3DeferredConsume;
  callbacks.recv_header = Callbacks::H3RecvHeader;
  callbacks.end_headers = Callbacks::H3EndHeaders;
  // Trailer fields share the header callback; they are told apart when their block ends, through
  // H3EndTrailers.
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
    // Keeps the destructor and the `!h3_` checks correct after a failure.
    h3_ = nullptr;
    return false;
  }
  return true;
}

bool Ngtcp2QuicConnection::StartHttp3() {
  // Once only: a second try would open a second control stream. A first
  // try that failed stays failed for whichever step asks next.
  if (http3_started_) return http3_ready_;
  // Set before the first attempt, so even a failure counts as the one try. The peer's limit must
  // therefore already allow three unidirectional streams when this is called.
  http3_started_ = true;
  int64_t control = -1, encoder = -1, decoder = -1;
  if (ngtcp2_conn_open_uni_stream(conn_, &control, nullptr) != 0) return false;
  // Written from a copy, so that our SETTINGS frame can carry what
  // nghttp3 does not know of.
  control_stream_id_ = control;
  // Creates the entry. From then on the stream callbacks above handle the control stream as a raw
  // one and don't pass its acknowledgements to nghttp3.
  raw_streams_[control];
  // Opened strictly one after another, stopping at the first failure. Client unidirectional ids
  // run 2, 6, 10, so if these are the first such streams, control is 2, the encoder 6 and the
  // decoder 10.
  if (nghttp3_conn_bind_control_stream(h3_, control) != 0 ||
      ngtcp2_conn_open_uni_stream(conn_, &encoder, nullptr) != 0 ||
      ngtcp2_conn_open_uni_stream(conn_, &decoder, nullptr) != 0 ||
      nghttp3_conn_bind_qpack_streams(h3_, encoder, decoder) != 0) {
    return false;
  }
  if (QuicHttp3Logger* logger = http3_logger()) {
    logger->OnControlStreamCreated(static_cast<QuicStreamId>(control));
    logger->OnQpackEncoderStreamCreated(static_cast<QuicStreamId>(encoder));
    logger->OnQpackDecoderStreamCreated(static_cast<QuicStreamId>(decoder));
  }
  // Reached once the three streams are open and bound, so true means that requests can rely on
  // them.
  http3_ready_ = true;
  return true;
}

QuicHttp3Logger* Ngtcp2QuicConnection::http3_logger() const {
  // Null until a session is attached, and also when the session has no visitor, so callers have to
  // check.
  return session_ ? session_->http3_debug_visitor() : nullptr;
}

bool Ngtcp2QuicConnection::ExtendStreamCredit(int64_t stream_id, size_t bytes) {
  if (bytes == 0) return true;
  // QUIC limits data per stream and per connection, so consumed bytes are returned at both levels:
  // 1,000 bytes read raise each limit by 1,000. Missing the second would slowly stall the whole
  // connection. If the stream's part fails, the connection's limit is left as it was.
  if (ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, bytes) != 0)
    return false;
  ngtcp2_conn_extend_max_offset(conn_, bytes);
  return true;
}

Ngtcp2QuicConnection::ResponseHeaders& Ngtcp2QuicConnection::ResponseHeadersOf(
    int64_t stream_id) {
  // Header callbacks come once per field, mostly for the same stream, so the last lookup is
  // remembered. An unknown stream gets a new entry. The cached pointer relies on an element
  // keeping its address while other streams' entries are erased.
  if (stream_id != last_headers_stream_ || !last_headers_) {
    last_headers_ = &response_headers_[stream_id];
    last_headers_stream_ = stream_id;
  }
  return *last_headers_;
}

QuicSpdyStream* Ngtcp2QuicConnection::ActiveStream(int64_t stream_id) const {
  // The sign check matters because a negative id such as -1 would turn into a huge one in the
  // cast.
  if (!session_ || stream_id < 0) return nullptr;
  return session_->GetActiveStream(static_cast<QuicStreamId>(stream_id));
}

void Ngtcp2QuicConnection::SubmitRequestHeaders(
    QuicStreamId id, const Http2HeaderBlock& headers, bool fin) {
  if (!connected_ || !h3_) return;
  int64_t stream_id = -1;
  // The library numbers streams as the session does, in the same order.
  if (ngtcp2_conn_open_bidi_stream(conn_, &stream_id, nullptr) != 0 ||
      stream_id != static_cast<int64_t>(id)) {
    // Client bidirectional ids run 0, 4, 8, so the third request must be 8 on both sides. If the
    // library gave 8 where the session expected 12, responses would reach the wrong reader, hence
    // closing the whole connection.
    CloseConnection(QUIC_INVALID_STREAM_ID, "Stream ids out of step",
                    ConnectionCloseBehavior::kSendConnectionClosePacket);
    return;
  }
  // The entries only borrow the header strings. NGHTTP3_NV_FLAG_NONE makes nghttp3 copy them, so
  // `headers` need not outlive this call.
  std::vector<nghttp3_nv> fields;
  fields.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    fields.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                      name.size(), value.size(), NGHTTP3_NV_FLAG_NONE});
  }
  // Without the FIN the body follows through WriteStreamBody.
  static constexpr nghttp3_data_reader kBodyReader = {Callbacks::H3ReadBody};
  // The entry must exist before nghttp3 can ask for the body: H3ReadBody takes a missing entry to
  // mean the body is over, which would end the request empty.
  if (!fin) request_bodies_[stream_id];
  // A null reader tells nghttp3 that the headers end the stream.
  if (nghttp3_conn_submit_request(h3_, stream_id, fields.data(), fields.size(),
                                  fin ? nullptr : &kBodyReader, nullptr) != 0) {
    CloseConnection(QUIC_INTERNAL_ERROR, "Request not accepted",
                    ConnectionCloseBehavior::kSendConnectionClosePacket);
    return;
  }
  if (QuicHttp3Logger* logger = http3_logger()) logger->OnHeadersFrameSent(id, headers);
  WriteSoon();
}

void Ngtcp2QuicConnection::SetStreamPriority(QuicStreamId id, int urgency,
                                             bool incremental) {
  if (!connected_ || !h3_) return;
  // Urgency has to be within HTTP's range of 0 to 7, where 0 is the most urgent; a negative value
  // would wrap in the cast.
  const nghttp3_pri priority = {static_cast<uint32_t>(urgency), incremental ? 1 : 0};
  // A stream the library no longer knows has nothing left to prioritise.
  if (nghttp3_conn_set_stream_priority(h3_, static_cast<int64_t>(id), &priority) != 0)
    return;
  WriteSoon();
}

void Ngtcp2QuicConnection::WriteStreamBody(QuicStreamId id, std::string_view data,
                                           bool fin) {
  if (!connected_ || !h3_) return;
  auto it = request_bodies_.find(static_cast<int64_t>(id));
  // There is no entry when the request ended with its headers, when the body is fully acknowledged
  // or when the stream has closed. Data after the FIN is ignored.
  if (it == request_bodies_.end() || it->second.fin) return;
  // The bytes are copied, as nghttp3 reads them after this call returns. An empty write adds no
  // chunk, so one that carries just the FIN makes H3ReadBody signal the end with no data.
  if (!data.empty()) it->second.pending.emplace_back(data);
  it->second.fin = fin;
  // Wakes a stream that H3ReadBody parked with NGHTTP3_ERR_WOULDBLOCK.
  if (nghttp3_conn_resume_stream(h3_, static_cast<int64_t>(id)) != 0) {
    // Out of memory: the body could never be sent.
    HandleLibraryError(NGTCP2_ERR_NOMEM);
    return;
  }
  WriteSoon();
}

void Ngtcp2QuicConnection::OnStreamDataConsumed(QuicStreamId id, size_t bytes) {
  if (!connected_) return;
  if (!ExtendStreamCredit(static_cast<int64_t>(id), bytes)) {
    // Out of memory: the peer would wait for credit that never comes.
    HandleLibraryError(NGTCP2_ERR_NOMEM);
    return;
  }
  // The larger limits take effect for the peer once a packet carries them, so a write is scheduled
  // even if there is nothing else to send.
  WriteSoon();
}

void Ngtcp2QuicConnection::ResetStream(QuicStreamId id, uint64_t error) {
  if (!connected_) return;
  // Session error codes aren't HTTP/3 codes, so they are translated for the wire. An error other
  // than cancelled or none goes out as a general protocol error.
  const uint64_t code =
      error == QUIC_STREAM_CANCELLED  ? NGHTTP3_H3_REQUEST_CANCELLED
      : error == QUIC_STREAM_NO_ERROR ? NGHTTP3_H3_NO_ERROR
                                      : NGHTTP3_H3_GENERAL_PROTOCOL_ERROR;
  // Shuts both directions at once. The per-stream records aren't dropped here but in StreamClose,
  // when the library reports the stream closed.
  if (const int rv =
          ngtcp2_conn_shutdown_stream(conn_, static_cast<int64_t>(id), code);
      rv != 0) {
    HandleLibraryError(rv);
    return;
  }
  WriteSoon();
}

QuicCryptoClientStream::NegotiatedParams
Ngtcp2CryptoClientStream::GetNegotiatedParams() const {
  // Read from the connection at each call, so the values reflect how far the handshake has come at
  // that moment.
  NegotiatedParams params;
  params.cipher_suite = connection_->cipher_suite();
  params.key_exchange_group = connection_->key_exchange_group();
  params.peer_signature_algorithm = connection_->peer_signature_algorithm();
  params.encrypted_client_hello = connection_->encrypted_client_hello_accepted();
  return params;
}

std::unique_ptr<QuicCryptoClientStream>
Ngtcp2CryptoClientStreamFactory::CreateQuicCryptoClientStream(
    const QuicServerId&, QuicSpdyClientSessionBase* session) {
  // The cast is unchecked: this factory may only be used with sessions whose connection is an
  // Ngtcp2QuicConnection.
  auto* connection = static_cast<Ngtcp2QuicConnection*>(session->connection());
  // The session is attached before the stream exists, so the connection already knows it when the
  // stream starts the handshake. The server id is not used; the host name came with the
  // connection's config.
  connection->AttachSession(session);
  return std::make_unique<Ngtcp2CryptoClientStream>(connection);
}

}  // namespace net
