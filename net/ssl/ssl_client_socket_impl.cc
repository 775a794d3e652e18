/*
 * Runs TLS over a connected stream socket: Connect configures one SSL object in Init, then
 * DoHandshakeLoop steps it until it finishes, fails or has to wait. Library callbacks enter
 * through static functions of the shared SSLContext, which look up the socket stored on the SSL
 * object. Verification and signing may finish later; they tell the library to retry, and their
 * completions resume the blocked work. Once connected, reads and writes call the library directly,
 * and RetryAllOperations repeats what was blocked. Errors travel through the library's per-thread
 * error queue, which must be cleared between operations.
 */
#include "net/ssl/ssl_client_socket_impl.h"

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/nid.h>
#include <openssl/pool.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "base/values.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_values.h"
#include "net/ssl/cert_compression.h"
#include "net/ssl/ssl_group_ids.h"

namespace net {

namespace {

// The name offered in the ALPN extension; empty for kProtoUnknown, whose
// "unknown" is a display text, not a protocol a server could select.
std::string_view AlpnWireName(NextProto proto) {
  return proto == NextProto::kProtoUnknown ? std::string_view()
                                           : AlpnProtocolText(proto);
}

// A deferred read result, a signature or a verification that has not
// started: no NetError is positive.
constexpr int kNoPendingResult = 1;

// -1: draw; 0 or 1: a test's forced answer.
std::atomic<int> g_forced_handshake_timing{-1};

// One handshake I/O completion in 1000 is timed.
bool ShouldTimeHandshakeIOCompletion() {
  // The value stands alone and guards no other data, so relaxed order is enough.
  const int forced = g_forced_handshake_timing.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  // The thread's cheap sampler: a draw from the system's random source
  // would cost a system call on every completion.
  return base::ShouldSampleWithProbability(0.001);
}

// One TLS record plus its overhead: one transport read serves a record.
constexpr int kBufferSize = 17 * 1024;
static_assert(kBufferSize == 0x4400);

constexpr uint16_t kRsaPkcs1Sha256 = 0x0401;
constexpr uint16_t kRsaPkcs1Sha256Legacy = 0x0420;

// The signature schemes accepted from servers. The library has no ML-DSA,
// so the list starts at ECDSA P-256.
constexpr uint16_t kVerifyPrefs[] = {0x0403, 0x0804, 0x0401, 0x0503,
                                     0x0805, 0x0501, 0x0806, 0x0601};

// Init appends further exclusions to this string, each as ":!" and a name, so it has to stay a
// valid prefix of a cipher list.
constexpr char kDefaultCiphers[] = "ALL:!aPSK:!ECDSA+SHA1:!3DES";

base::DictValue MessageParams(const uint8_t* bytes, size_t len, bool is_write,
                              NetLogCaptureMode mode) {
  // The first byte, the handshake message type, is read below, so an empty message must not get
  // here.
  CHECK_GT(len, 0u);
  base::DictValue dict;
  dict.SetInt("type", bytes[0]);
  // The client's own Certificate message may identify the user.
  if (!(is_write && bytes[0] == 11) || IncludesSocketBytes(mode)) {
    dict.Set("bytes", NetLogBinaryValue(bytes, len));
  }
  return dict;
}

}  // namespace

// The process-wide library context, made on first use and never destroyed.
class SSLClientSocketImpl::SSLContext {
 public:
  static SSLContext* Get() {
    // Initialisation of a function-local static runs once even if threads race. The object is
    // reached through a pointer, so no destructor runs at exit while sockets may still use it.
    static SSLContext* context = new SSLContext();
    return context;
  }

  SSL_CTX* ssl_ctx() { return ssl_ctx_.get(); }

  SSLClientSocketImpl* GetSocket(const SSL* ssl) {
    return static_cast<SSLClientSocketImpl*>(
        SSL_get_ex_data(ssl, ssl_socket_data_index_));
  }
  bool SetSocket(SSL* ssl, SSLClientSocketImpl* socket) {
    return SSL_set_ex_data(ssl, ssl_socket_data_index_, socket) != 0;
  }

  static const SSL_PRIVATE_KEY_METHOD kPrivateKeyMethod;

 private:
  // Sets up what all connections share. The data index has to exist before any callback fires,
  // because GetSocket uses it to get from the SSL object to its socket.
  SSLContext() {
    ssl_socket_data_index_ =
        SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    CHECK_NE(-1, ssl_socket_data_index_);
    ssl_ctx_.reset(SSL_CTX_new(TLS_with_buffers_method()));
    CHECK(ssl_ctx_);
    SSL_CTX_set_cert_cb(ssl_ctx_.get(), ClientCertRequestCallback, nullptr);
    // Makes resumed handshakes call VerifyCert as well. That judges the certificate anew for this
    // connection and fills server_cert_, without which the CHECK on GetTlsInfo in
    // DoHandshakeComplete would stop the process.
    SSL_CTX_set_reverify_on_resume(ssl_ctx_.get(), 1);
    SSL_CTX_set_custom_verify(ssl_ctx_.get(), SSL_VERIFY_PEER,
                              VerifyCertCallback);
    // Sessions live only in the context's session cache.
    SSL_CTX_set_session_cache_mode(
        ssl_ctx_.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    // With the internal cache off, this callback is the way by which new sessions reach the
    // session cache.
    SSL_CTX_sess_set_new_cb(ssl_ctx_.get(), NewSessionCallback);
    // TLS 1.2 sessions last 3600 seconds. The session cache reads the value back from the session
    // in IsExpired.
    SSL_CTX_set_timeout(ssl_ctx_.get(), 1 * 60 * 60);
    SSL_CTX_set_grease_enabled(ssl_ctx_.get(), 1);
    SSL_CTX_set0_buffer_pool(ssl_ctx_.get(), SharedCertBufferPool());
    SSL_CTX_set_msg_callback(ssl_ctx_.get(), MessageCallback);
    // Only a refused algorithm fails here; the handshake then goes on
    // without offering it.
    (void)EnableBrotliCertDecompression(ssl_ctx_.get());
  }

  // This and the following static functions turn a library callback into a method call on the
  // socket. They rely on Init storing the socket right after SSL_new, before the handshake can
  // call back.
  static int ClientCertRequestCallback(SSL* ssl, void* /*arg*/) {
    return Get()->GetSocket(ssl)->ClientCertRequestCallback(ssl);
  }
  static ssl_verify_result_t VerifyCertCallback(SSL* ssl,
                                                uint8_t* /*out_alert*/) {
    return Get()->GetSocket(ssl)->VerifyCert();
  }
  static int NewSessionCallback(SSL* ssl, SSL_SESSION* session) {
    return Get()->GetSocket(ssl)->NewSessionCallback(session);
  }
  static void MessageCallback(int is_write, int /*version*/, int content_type,
                              const void* buf, size_t len, SSL* ssl,
                              void* /*arg*/) {
    Get()->GetSocket(ssl)->MessageCallback(is_write, content_type, buf, len);
  }
  static ssl_private_key_result_t PrivateKeySign(SSL* ssl, uint8_t* out,
                                                 size_t* out_len,
                                                 size_t max_out,
                                                 uint16_t algorithm,
                                                 const uint8_t* in,
                                                 size_t in_len) {
    return Get()->GetSocket(ssl)->PrivateKeySignCallback(
        out, out_len, max_out, algorithm, in, in_len);
  }
  static ssl_private_key_result_t PrivateKeyComplete(SSL* ssl, uint8_t* out,
                                                     size_t* out_len,
                                                     size_t max_out) {
    return Get()->GetSocket(ssl)->PrivateKeyCompleteCallback(out, out_len,
                                                             max_out);
  }
  friend class SSLClientSocketImpl;

  int ssl_socket_data_index_;
  bssl::UniquePtr<SSL_CTX> ssl_ctx_;
};

// The empty middle slot is the decrypt operation, which a TLS client does not need for its
// certificate key. Signing starts in the first function, and the library polls the last one for
// the result.
const SSL_PRIVATE_KEY_METHOD SSLClientSocketImpl::SSLContext::kPrivateKeyMethod =
    {&SSLClientSocketImpl::SSLContext::PrivateKeySign, nullptr,
     &SSLClientSocketImpl::SSLContext::PrivateKeyComplete};

SSLClientSocket::~SSLClientSocket() = default;

// static
std::vector<uint8_t> SSLClientSocket::SerializeAlpnList(
    const std::vector<NextProto>& protos) {
  std::vector<uint8_t> wire;
  for (NextProto proto : protos) {
    const std::string_view text = AlpnWireName(proto);
    // The length has to fit the single byte written before the text. For example, "h2" becomes the
    // three bytes 2, 'h', '2'.
    if (text.size() > 255) {
      LOG(WARNING) << "Ignoring overlong ALPN protocol: " << text;
      continue;
    }
    if (text.empty()) {
      LOG(WARNING) << "Ignoring empty ALPN protocol";
      continue;
    }
    wire.push_back(static_cast<uint8_t>(text.size()));
    wire.insert(wire.end(), text.begin(), text.end());
  }
  return wire;
}

// static
void SSLClientSocket::RecordSSLConnectResult(
    SSLClientSocket* socket, int result, bool is_ech_capable, bool ech_enabled,
    const std::optional<std::vector<uint8_t>>& ech_retry_configs,
    bool trust_anchor_ids_from_dns, bool retried_with_trust_anchor_ids,
    bool trust_anchor_retry_indicated, base::MonotonicTime tls_start,
    base::MonotonicTime tls_end) {
  const bool failed = result != OK;
  if (is_ech_capable && ech_enabled) {
    // The even base tells whether retry configurations are absent (0), present with content (2) or
    // present but empty (4), and a failure adds 1. A failed connect with non-empty configurations
    // is thus recorded as 3.
    int ech = !ech_retry_configs ? 0 : !ech_retry_configs->empty() ? 2 : 4;
    base::RecordHistogramExactLinear("Net.SSL.ECHResult", ech + failed, 6);
  }
  // Both flags together outrank a plain retry. The bases are all even, so adding the failure bit
  // keeps the twelve buckets apart: identifiers from DNS with a plain retry that failed give 2 + 1
  // = 3.
  const bool both = retried_with_trust_anchor_ids && trust_anchor_retry_indicated;
  int anchors = trust_anchor_ids_from_dns
                    ? (both ? 8 : retried_with_trust_anchor_ids ? 2 : 0)
                    : (both ? 10 : retried_with_trust_anchor_ids ? 6 : 4);
  base::RecordHistogramExactLinear("Net.SSL.TrustAnchorIDsResult",
                                   anchors + failed, 12);
  if (!failed) {
    CHECK(socket);
    // An end that does not lie after the start counts as zero, so the latency is not negative.
    const base::TimeDelta latency =
        tls_end > tls_start ? tls_end - tls_start : base::TimeDelta();
    base::RecordHistogramCustomTimes(
        "Net.SSL_Connection_Latency_2", latency,
        base::TimeDelta::FromMilliseconds(1), base::TimeDelta::FromMinutes(1),
        100);
    if (trust_anchor_ids_from_dns) {
      base::RecordHistogramCustomTimes(
          "Net.SSL_Connection_Latency_TrustAnchorIDs", latency,
          base::TimeDelta::FromMilliseconds(1),
          base::TimeDelta::FromMinutes(1), 100);
    }
    SSLInfo info;
    socket->GetTlsInfo(&info);
    base::RecordHistogramExactLinear(
        "Net.SSLVersion", SSLConnectionStatusToVersion(info.connection_status),
        8);
    // The low 16 bits of the status hold the cipher suite; the protocol version is packed above
    // them by GetTlsInfo.
    base::RecordHistogramSparse("Net.SSL_CipherSuite",
                                info.connection_status & 0xffff);
    if (info.key_exchange_group != 0) {
      base::RecordHistogramSparse("Net.SSL_KeyExchange.ECDHE",
                                  info.key_exchange_group);
    }
  }
  // Net errors are negative, so the sign is turned for the histogram; a success is recorded as 0.
  base::RecordHistogramSparse("Net.SSL_Connection_Error", -result);
  if (trust_anchor_ids_from_dns)
    base::RecordHistogramSparse("Net.SSL_Connection_Error_TrustAnchorIDs",
                                -result);
}

std::unique_ptr<SSLClientSocket> CreateTlsClientSocket(
    SSLClientContext* context, std::unique_ptr<StreamSocket> stream_socket,
    const HostAndPort& host_and_port, const SSLConfig& ssl_config) {
  return std::make_unique<SSLClientSocketImpl>(
      context, std::move(stream_socket), host_and_port, ssl_config);
}

// The three results start at kNoPendingResult because 0 is OK and would look like a finished
// operation. net_log_ is taken from the member, since the parameter has been moved from by then,
// so stream_socket_ must be declared before net_log_.
SSLClientSocketImpl::SSLClientSocketImpl(
    SSLClientContext* context, std::unique_ptr<StreamSocket> stream_socket,
    const HostAndPort& host_and_port, const SSLConfig& ssl_config)
    : pending_read_error_(kNoPendingResult),
      context_(context),
      cert_verification_result_(kNoPendingResult),
      stream_socket_(std::move(stream_socket)),
      host_and_port_(host_and_port),
      ssl_config_(ssl_config),
      signature_result_(kNoPendingResult),
      net_log_(stream_socket_->GetNetLog()) {
  CHECK(context_);
}

// Disconnect cancels outstanding work and drops the caller's callbacks without running them.
SSLClientSocketImpl::~SSLClientSocketImpl() { Disconnect(); }

void SSLClientSocketImpl::SetPreConnectHook(PreConnectHook /*hook*/) {
  LOG(FATAL) << "a TLS socket takes no pre-connect hook";
}

// Returns the result at once, or ERR_IO_PENDING and later runs the callback from
// OnHandshakeIOComplete. The callback is stored only in the pending case, so a caller gets its
// answer in one way, not both.
int SSLClientSocketImpl::Connect(NetCompletionCallback callback) {
  CHECK(!disconnected_) << "a disconnected TLS socket cannot connect again";
  net_log_.BeginEvent(NetLogEventType::SSL_CONNECT);
  int rv = Init();
  if (rv != OK) {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::SSL_CONNECT, rv);
    // SSL_get_error also looks at the thread's error queue, so an entry left here could make a
    // later operation, even on another socket, look failed.
    ERR_clear_error();
    return rv;
  }
  SSL_set_connect_state(ssl_.get());
  next_handshake_state_ = STATE_HANDSHAKE;
  rv = DoHandshakeLoop(OK);
  if (rv == ERR_IO_PENDING) {
    user_connect_callback_ = std::move(callback);
  } else {
    LogConnectEndEvent(rv);
  }
  ERR_clear_error();
  // Success may be any value from OK up, but callers of Connect expect exactly OK.
  return rv > OK ? OK : rv;
}

// Configures the SSL object before the first handshake step. Any failure ends Connect; the object
// stays in ssl_, but next_handshake_state_ is not set, so no handshake starts.
int SSLClientSocketImpl::Init() {
  SSLContext* context = SSLContext::Get();
  ssl_.reset(SSL_new(context->ssl_ctx()));
  // The socket must be attached before anything else, as the library callbacks find it through the
  // SSL object.
  if (!ssl_ || !context->SetSocket(ssl_.get(), this)) return ERR_UNEXPECTED;

  IPAddress literal;
  // The server name extension carries DNS names, so an IP literal is not sent.
  if (!ParseIPAddressLiteral(host_and_port_.host(), &literal) &&
      !SSL_set_tlsext_host_name(ssl_.get(), host_and_port_.host().c_str())) {
    return ERR_UNEXPECTED;
  }

  const std::vector<int> nids =
      SslGroupIdsToNids(context_->config().GroupIds(false));
  // An empty list leaves the library's default groups in place.
  if (!nids.empty() &&
      !SSL_set1_curves(ssl_.get(), nids.data(), nids.size())) {
    return ERR_UNEXPECTED;
  }

  if (SSLClientSessionCache* cache = context_->ssl_client_session_cache()) {
    // Read before the handshake starts, so that a flush during it makes Insert drop the sessions
    // this connection brings.
    ssl_client_session_cache_generation_ = cache->FlushGeneration();
    // Most sessions are stored without an address. NewSessionCallback files those from RSA key
    // exchange under the peer's address, hence the second attempt with that address if the first
    // one finds nothing.
    bssl::UniquePtr<SSL_SESSION> session =
        cache->Lookup(GetSessionCacheKey(std::nullopt));
    IPEndPoint peer;
    if (!session && stream_socket_->GetPeerAddress(&peer) == OK)
      session = cache->Lookup(GetSessionCacheKey(peer.address()));
    if (session) SSL_set_session(ssl_.get(), session.get());
  }

  transport_adapter_ = std::make_unique<SocketBIOAdapter>(
      stream_socket_.get(), kBufferSize, kBufferSize, this);
  BIO* bio = transport_adapter_->bio();
  // SSL_set0_rbio and SSL_set0_wbio each take over one reference, while the adapter keeps its own.
  // Without both increments the BIO would be released too often.
  BIO_up_ref(bio);
  SSL_set0_rbio(ssl_.get(), bio);
  BIO_up_ref(bio);
  SSL_set0_wbio(ssl_.get(), bio);

  // An override in this connection's configuration wins over the context's setting.
  const uint16_t version_min = ssl_config_.version_min_override.value_or(
      context_->config().version_min);
  const uint16_t version_max = ssl_config_.version_max_override.value_or(
      context_->config().version_max);
  // Both ends of the range must be at least TLS 1.2, wherever the values came from.
  if (version_min < TLS1_2_VERSION || version_max < TLS1_2_VERSION)
    return ERR_UNEXPECTED;
  if (!SSL_set_min_proto_version(ssl_.get(), version_min) ||
      !SSL_set_max_proto_version(ssl_.get(), version_max)) {
    return ERR_UNEXPECTED;
  }

  SSL_set_early_data_enabled(ssl_.get(), ssl_config_.early_data_enabled);
  SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_FALSE_START | SSL_MODE_CBC_RECORD_SPLITTING);

  // Builds one rule string: the defaults, then the exclusions that this connection and the context
  // ask for. An identifier unknown to the library is skipped, since it could not be offered
  // anyway.
  std::string ciphers = kDefaultCiphers;
  if (ssl_config_.require_ecdhe) ciphers += ":!kRSA";
  for (uint16_t id : context_->config().disabled_cipher_suites) {
    if (const SSL_CIPHER* cipher = SSL_get_cipher_by_value(id)) {
      ciphers += ":!";
      ciphers += SSL_CIPHER_get_name(cipher);
    }
  }
  // The strict variant fails on a rule it does not understand, so a misspelt exclusion ends the
  // connect and is not silently ignored.
  if (!SSL_set_strict_cipher_list(ssl_.get(), ciphers.c_str())) {
    LOG(ERROR) << "SSL_set_cipher_list('" << ciphers << "') failed";
    return ERR_UNEXPECTED;
  }

  if (!SSL_set_verify_algorithm_prefs(ssl_.get(), kVerifyPrefs,
                                      std::size(kVerifyPrefs))) {
    return ERR_UNEXPECTED;
  }

  if (!ssl_config_.alpn_protos.empty()) {
    const std::vector<uint8_t> wire = SerializeAlpnList(ssl_config_.alpn_protos);
    // Unlike the other setters here, this one returns 0 on success.
    if (SSL_set_alpn_protos(ssl_.get(), wire.data(), wire.size()) != 0)
      return ERR_UNEXPECTED;
    // Application settings are sent for a protocol only if it is also in the ALPN list, so
    // settings for other protocols are passed over.
    for (NextProto proto : ssl_config_.alpn_protos) {
      auto settings = ssl_config_.application_settings.find(proto);
      if (settings == ssl_config_.application_settings.end()) continue;
      const std::string_view text = AlpnWireName(proto);
      if (text.empty()) continue;  // never offered, so nothing to settle
      if (!SSL_add_application_settings(
              ssl_.get(), reinterpret_cast<const uint8_t*>(text.data()),
              text.size(), settings->second.data(), settings->second.size())) {
        return ERR_UNEXPECTED;
      }
    }
  }

  SSL_enable_signed_cert_timestamps(ssl_.get());
  SSL_enable_ocsp_stapling(ssl_.get());
  // In explicit mode the library reports a server's request to renegotiate, and DoPayloadRead
  // decides what to do. DoHandshakeComplete turns renegotiation off once the negotiated protocol
  // turns out not to allow it.
  SSL_set_renegotiate_mode(ssl_.get(), ssl_renegotiate_explicit);
  // Lets the library free configuration that is needed just for handshakes, so settings like those
  // above have to be made before the handshake ends.
  SSL_set_shed_handshake_config(ssl_.get(), 1);

  // True with a null client_cert_ means "go on without a certificate". ClientCertRequestCallback
  // then answers the server itself, where false would stop the handshake to ask the caller.
  if (ssl_config_.privacy_mode == PrivacyMode::kEnabledWithoutClientCerts) {
    send_client_cert_ = true;
  } else {
    send_client_cert_ = context_->GetClientCertificate(
        host_and_port_, &client_cert_, &client_private_key_);
  }

  // Sends a placeholder ECH extension when there is no real configuration, so that connections
  // with and without ECH look alike on the wire.
  if (context_->config().ech_enabled)
    SSL_set_enable_ech_grease(ssl_.get(), 1);
  if (!ssl_config_.ech_config_list.empty()) {
    if (net_log_.IsCapturing()) {
      net_log_.net_log()->AddEntry(
          NetLogEventType::SSL_ECH_CONFIG_LIST, net_log_.source(),
          NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
            base::DictValue dict;
            dict.Set("bytes",
                     NetLogBinaryValue(ssl_config_.ech_config_list.data(),
                                       ssl_config_.ech_config_list.size()));
            return dict;
          });
    }
    // A list the library cannot parse gets its own error code, which lets the caller tell it from
    // a general setup failure.
    if (!SSL_set1_ech_config_list(ssl_.get(),
                                  ssl_config_.ech_config_list.data(),
                                  ssl_config_.ech_config_list.size())) {
      return ERR_INVALID_ECH_CONFIG_LIST;
    }
  }

  SSL_set_permute_extensions(ssl_.get(), 1);

  // This library can neither request trust anchors nor enforce the CNSA
  // policy: refusing is better than connecting without them.
  if (ssl_config_.trust_anchor_ids.has_value()) return ERR_UNEXPECTED;
  if (context_->config().cnsa_compliance) return ERR_UNEXPECTED;
  return OK;
}

// Builds the key for both looking up and storing, so the two agree on what separates sessions. An
// address is passed in just for sessions tied to one server address.
SSLClientSessionCache::Key SSLClientSocketImpl::GetSessionCacheKey(
    std::optional<IPAddress> dest_ip_addr) const {
  SSLClientSessionCache::Key key;
  key.server = host_and_port_;
  key.dest_ip_addr = std::move(dest_ip_addr);
  // Without partitioning the field keeps its default value, and connections from different
  // partitions find the same session.
  if (IsNetworkPartitioningEnabled())
    key.network_anonymization_key = ssl_config_.network_anonymization_key;
  key.privacy_mode = ssl_config_.privacy_mode;
  key.session_usage = ssl_config_.session_usage;
  key.proxy_chain = ssl_config_.proxy_chain;
  key.proxy_chain_index = ssl_config_.proxy_chain_index;
  return key;
}

// Runs states until one has to wait or none follows. A successful connect goes from
// STATE_HANDSHAKE to STATE_HANDSHAKE_COMPLETE and ends in STATE_NONE; the result of one step is
// the input of the next.
int SSLClientSocketImpl::DoHandshakeLoop(int last_io_result) {
  TRACE_EVENT("net", "SSLClientSocketImpl::DoHandshakeLoop");
  int rv = last_io_result;
  do {
    State state = next_handshake_state_;
    // The state is cleared before the step runs, so a step that wants to continue or be resumed
    // must set the next state itself. A step that returns without doing so ends the loop.
    next_handshake_state_ = STATE_NONE;
    switch (state) {
      case STATE_HANDSHAKE:
        rv = DoHandshake();
        break;
      case STATE_HANDSHAKE_COMPLETE:
        rv = DoHandshakeComplete(rv);
        break;
      default:
        LOG(FATAL) << "unexpected handshake state " << state;
    }
  } while (rv != ERR_IO_PENDING && next_handshake_state_ != STATE_NONE);
  return rv;
}

// Advances the library's handshake as far as it can go and sorts the outcome into done, waiting or
// failed. When waiting, it leaves STATE_HANDSHAKE set, which RetryAllOperations and
// OnVerifyComplete depend on to resume.
int SSLClientSocketImpl::DoHandshake() {
  int rv = SSL_do_handshake(ssl_.get());
  if (rv > 0) {
    next_handshake_state_ = STATE_HANDSHAKE_COMPLETE;
    return OK;
  }
  const int ssl_error = SSL_get_error(ssl_.get(), rv);
  // No next state is set, so the loop ends here and this connection does not continue. The caller
  // can choose a certificate and connect anew.
  if (ssl_error == SSL_ERROR_WANT_X509_LOOKUP && !send_client_cert_)
    return ERR_SSL_CLIENT_AUTH_CERT_NEEDED;
  // These waits are not for the transport but for the signature or the certificate verifier, whose
  // completions resume the handshake.
  if (ssl_error == SSL_ERROR_WANT_PRIVATE_KEY_OPERATION ||
      ssl_error == SSL_ERROR_WANT_CERTIFICATE_VERIFY) {
    next_handshake_state_ = STATE_HANDSHAKE;
    return ERR_IO_PENDING;
  }
  OpenSSLErrorInfo info;
  const int net_error = MapLastOpenSSLError(ssl_error, &info);
  if (net_error == ERR_IO_PENDING) {
    next_handshake_state_ = STATE_HANDSHAKE;
    return ERR_IO_PENDING;
  }
  LOG(ERROR) << "handshake failed; returned " << rv << ", SSL error code "
             << ssl_error << ", net_error " << net_error;
  NetLogOpenSSLError(net_log_, NetLogEventType::SSL_HANDSHAKE_ERROR, net_error,
                     ssl_error, info);
  // A failure also passes through DoHandshakeComplete, which hands the error on unchanged.
  next_handshake_state_ = STATE_HANDSHAKE_COMPLETE;
  return net_error;
}

int SSLClientSocketImpl::DoHandshakeComplete(int result) {
  if (result < 0) return result;
  // ConfirmReady uses the same loop for the rest of an early-data handshake. Metrics, protocol and
  // the peek were dealt with when Connect finished and must not be repeated.
  if (in_confirm_handshake_) {
    next_handshake_state_ = STATE_NONE;
    return OK;
  }
  // If the certificate was checked against the ECH public name, the server refused ECH and the
  // library has to fail the handshake. Success here would mean a connection whose certificate was
  // not verified for the requested host.
  CHECK(!used_ech_name_override_);

  const uint8_t* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(ssl_.get(), &alpn, &alpn_len);
  if (alpn_len > 0) {
    negotiated_protocol_ = AlpnProtocolFromText(
        std::string_view(reinterpret_cast<const char*>(alpn), alpn_len));
  }
  base::RecordHistogramExactLinear("Net.SSLNegotiatedAlpnProtocol",
                                   static_cast<int>(negotiated_protocol_), 4);

  const auto& allowed = ssl_config_.renego_allowed_for_protos;
  // Renegotiation is switched off unless the negotiated protocol is listed. Without a known
  // protocol, the configured default decides instead of the list.
  if (negotiated_protocol_ != NextProto::kProtoUnknown
          ? std::find(allowed.begin(), allowed.end(), negotiated_protocol_) ==
                allowed.end()
          : !ssl_config_.renego_allowed_default) {
    SSL_set_renegotiate_mode(ssl_.get(), ssl_renegotiate_never);
  }

  // Zero means that the server gave no signature, so there is nothing to record.
  if (uint16_t sigalg = SSL_get_peer_signature_algorithm(ssl_.get()))
    base::RecordHistogramSparse("Net.SSLSignatureAlgorithm", sigalg);

  SSLInfo ssl_info;
  CHECK(GetTlsInfo(&ssl_info));

  // Up to TLS 1.2: 0 full, 1 resumed, 2 false start. For TLS 1.3: 5 early data, 6 full, 7 resumed,
  // and 8 or 9 for the same two after a HelloRetryRequest. The numbers are histogram buckets, so
  // changing one would mix up recorded data.
  int details;
  if (SSL_version(ssl_.get()) < TLS1_3_VERSION) {
    details = SSL_session_reused(ssl_.get()) ? 1
              : SSL_in_false_start(ssl_.get()) ? 2
                                              : 0;
  } else if (SSL_in_early_data(ssl_.get())) {
    details = 5;
  } else {
    const bool resumed = SSL_session_reused(ssl_.get());
    details = SSL_used_hello_retry_request(ssl_.get()) ? (resumed ? 9 : 8)
                                                       : (resumed ? 7 : 6);
  }
  base::RecordHistogramExactLinear("Net.SSLHandshakeDetails", details, 10);
  base::RecordHistogramBoolean("Net.SSLRenegotiationInfoSupported",
                               SSL_get_secure_renegotiation_support(ssl_.get()));
  base::RecordHistogramBoolean("Net.SSLExtendedMainSecretSupported",
                               SSL_get_extms_support(ssl_.get()));

  // Must be set before the posted DoPeek runs, as DoPeek returns at once on a socket that is not
  // connected. The weak handle drops the task if the socket is disconnected or destroyed first.
  completed_connect_ = true;
  next_handshake_state_ = STATE_NONE;
  // Lets the library read session tickets even when nobody reads.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&SSLClientSocketImpl::DoPeek,
                                     weak_factory_.GetWeakHandle()));
  return OK;
}

// Drives the library while no one is reading: first to settle the outcome of early data, then to
// process post-handshake messages. Runs after each transport event, so both parts remember when
// they are finished.
void SSLClientSocketImpl::DoPeek() {
  if (!completed_connect_ || disconnected_) return;
  if (ssl_config_.early_data_enabled && !handled_early_data_result_) {
    // SSL_peek would continue the handshake by itself, but calling this directly gives a result
    // from which an early-data rejection can be recognised.
    int rv = SSL_do_handshake(ssl_.get());
    int result = OK;
    if (rv <= 0) {
      result = MapOpenSSLError(SSL_get_error(ssl_.get(), rv));
      // The server has not yet answered the early data. handled_early_data_result_ stays false, so
      // the next transport event tries again.
      if (result == ERR_IO_PENDING) {
        ERR_clear_error();
        return;
      }
    }
    const int reason = SSL_get_early_data_reason(ssl_.get());
    base::RecordHistogramExactLinear("Net.SSLHandshakeEarlyDataReason",
                                     reason, 15);
    if (IsMakerHost(host_and_port_.host())) {
      base::RecordHistogramExactLinear(
          "Net.SSLHandshakeEarlyDataReason.Talvio", reason, 15);
    }
    net_log_.AddEventWithIntParams(
        NetLogEventType::SSL_HANDSHAKE_EARLY_DATA_REASON, "early_data_reason",
        reason);
    // Other cached sessions for this server would probably be refused in the same way. Taking
    // early data out of them keeps a retry from running into the same rejection.
    if ((result == ERR_WRONG_VERSION_ON_EARLY_DATA ||
         result == ERR_EARLY_DATA_REJECTED) &&
        context_->ssl_client_session_cache()) {
      context_->ssl_client_session_cache()->ClearEarlyData(
          GetSessionCacheKey(std::nullopt));
    }
    handled_early_data_result_ = true;
    if (result != OK) {
      // An error has already surfaced, so peeking again would serve no purpose; the next read or
      // write reports it to the caller.
      peek_complete_ = true;
      ERR_clear_error();
      return;
    }
  }
  if (ssl_config_.disable_post_handshake_peek || peek_complete_) return;
  char byte;
  // Peeking leaves application data in the library for a later Read. While the library merely
  // wants to read or write, the peek is repeated on later events; data, an end of stream or an
  // error stops it.
  int rv = SSL_peek(ssl_.get(), &byte, 1);
  int ssl_error = SSL_get_error(ssl_.get(), rv);
  if (ssl_error != SSL_ERROR_WANT_READ && ssl_error != SSL_ERROR_WANT_WRITE)
    peek_complete_ = true;
  ERR_clear_error();
}

int SSLClientSocketImpl::ConfirmReady(NetCompletionCallback callback) {
  CHECK(completed_connect_);
  CHECK(!in_confirm_handshake_);
  // Outside early data the handshake is already confirmed, and the callback is not used.
  if (!SSL_in_early_data(ssl_.get())) return OK;
  net_log_.BeginEvent(NetLogEventType::SSL_CONFIRM_HANDSHAKE);
  // Re-enters the handshake loop. in_confirm_handshake_ tells DoHandshakeComplete and
  // OnHandshakeIOComplete that this is not a connect, so they skip the connect's bookkeeping and
  // end the right log event.
  next_handshake_state_ = STATE_HANDSHAKE;
  in_confirm_handshake_ = true;
  int rv = DoHandshakeLoop(OK);
  if (rv == ERR_IO_PENDING) {
    user_connect_callback_ = std::move(callback);
  } else {
    net_log_.EndEvent(NetLogEventType::SSL_CONFIRM_HANDSHAKE);
    in_confirm_handshake_ = false;
  }
  ERR_clear_error();
  return rv > OK ? OK : rv;
}

void SSLClientSocketImpl::OnHandshakeIOComplete(int result) {
  std::optional<base::ScopedHistogramTimer> timer;
  if (ShouldTimeHandshakeIOCompletion()) {
    timer.emplace("Net.SSLClientSocketImpl.OnHandshakeIOCompleteDuration",
                  base::ScopedHistogramTimer::Kind::kTimes);
  }
  int rv = DoHandshakeLoop(result);
  // Cleared before the callback below can start other TLS work on this thread.
  ERR_clear_error();
  if (rv == ERR_IO_PENDING) return;
  if (in_confirm_handshake_) {
    in_confirm_handshake_ = false;
    net_log_.EndEvent(NetLogEventType::SSL_CONFIRM_HANDSHAKE);
  } else {
    LogConnectEndEvent(rv);
  }
  // Comes last because the callback may destroy this socket; no member may be touched after it.
  if (user_connect_callback_)
    std::move(user_connect_callback_).Run(rv > OK ? OK : rv);
}

// Cancels everything outstanding without running a callback, and the socket cannot be connected
// again. ssl_ is kept on purpose, since later reads may still return plaintext it has decrypted.
void SSLClientSocketImpl::Disconnect() {
  disconnected_ = true;
  cert_verifier_request_.reset();
  // Turns off late completions of the verifier, the private key and the posted peek, and also ends
  // RetryAllOperations if a callback disconnects in the middle of it.
  weak_factory_.InvalidateAll();
  // The adapter works on stream_socket_, so it goes before the transport is disconnected.
  transport_adapter_.reset();
  user_connect_callback_ = NetCompletionCallback();
  user_read_callback_ = NetCompletionCallback();
  user_write_callback_ = NetCompletionCallback();
  user_read_buf_.Reset();
  user_read_buf_len_ = 0;
  user_write_buf_.Reset();
  user_write_buf_len_ = 0;
  stream_socket_->Disconnect();
}

// Refines the general error mapping with what this socket knows: whether the server asked for a
// certificate and whether one was sent. Errors from outside the library's SSL part keep their
// general mapping.
int SSLClientSocketImpl::MapLastOpenSSLError(int ssl_error,
                                             OpenSSLErrorInfo* info) {
  int net_error = MapOpenSSLErrorWithDetails(ssl_error, info);
  if (ssl_error != SSL_ERROR_SSL ||
      ERR_GET_LIB(info->error_code) != ERR_LIB_SSL) {
    return net_error;
  }
  const int reason = ERR_GET_REASON(info->error_code);
  // Some middleboxes block pages with this alert; without a certificate
  // request it is not about client certificates.
  if (reason == SSL_R_TLSV1_ALERT_ACCESS_DENIED && !certificate_requested_)
    net_error = ERR_SSL_PROTOCOL_ERROR;
  // Servers usually answer a missing client certificate this way.
  if (reason == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE && certificate_requested_ &&
      send_client_cert_ && !client_cert_) {
    net_error = ERR_BAD_SSL_CLIENT_AUTH_CERT;
  }
  // The key cannot sign with any algorithm the server accepts, which the caller can handle
  // differently from a rejected certificate.
  if (reason == SSL_R_NO_COMMON_SIGNATURE_ALGORITHMS)
    net_error = ERR_SSL_CLIENT_AUTH_NO_COMMON_ALGORITHMS;
  return net_error;
}

void SSLClientSocketImpl::LogConnectEndEvent(int result) {
  if (result != OK) {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::SSL_CONNECT, result);
    return;
  }
  // The details below cost work to gather, so they are skipped when nobody is capturing; the event
  // still has to be ended to match the BeginEvent in Connect.
  if (!net_log_.IsCapturing()) {
    net_log_.EndEvent(NetLogEventType::SSL_CONNECT);
    return;
  }
  net_log_.net_log()->AddEntry(
      NetLogEventType::SSL_CONNECT, net_log_.source(), NetLogEventPhase::END,
      [&](NetLogCaptureMode) {
        base::DictValue dict;
        SSLInfo info;
        if (!GetTlsInfo(&info)) return dict;
        dict.SetStringView("version",
                           TlsVersionName(SSLConnectionStatusToVersion(
                               info.connection_status)));
        dict.SetBool("is_resumed",
                     info.handshake_type == SSLHandshakeType::kResume);
        dict.SetInt("cipher_suite", info.connection_status & 0xffff);
        dict.SetInt("key_exchange_group", info.key_exchange_group);
        dict.SetInt("peer_signature_algorithm", info.peer_signature_algorithm);
        dict.SetBool("encrypted_client_hello", info.encrypted_client_hello);
        dict.SetStringView("next_proto", AlpnProtocolText(negotiated_protocol_));
        return dict;
      });
}

// Payload I/O.

int SSLClientSocketImpl::Read(NetBuffer* buf, int buf_len,
                              NetCompletionCallback callback) {
  // The caller's length must fit the buffer, as the library writes straight into it.
  CHECK_GE(buf->size(), buf_len);
  int rv = ReadWhenReady(buf, buf_len, std::move(callback));
  // The buffer is retained just while the read is pending. Its presence tells RetryAllOperations
  // to repeat the read into it.
  if (rv == ERR_IO_PENDING) {
    user_read_buf_ = NetBufferRef<NetBuffer>(buf);
    user_read_buf_len_ = buf_len;
  }
  return rv;
}

// Stores the callback but not the buffer, so RetryAllOperations reports OK as a signal and the
// caller has to call again to get data.
int SSLClientSocketImpl::ReadWhenReady(NetBuffer* buf, int buf_len,
                                       NetCompletionCallback callback) {
  int rv = DoPayloadRead(buf, buf_len);
  if (rv == ERR_IO_PENDING) {
    user_read_callback_ = std::move(callback);
  } else if (rv > 0) {
    was_ever_used_ = true;
  }
  return rv;
}

int SSLClientSocketImpl::CancelReadWhenReady() {
  user_read_callback_ = NetCompletionCallback();
  return OK;
}

int SSLClientSocketImpl::Write(NetBuffer* buf, int buf_len,
                               NetCompletionCallback callback,
                               const TrafficAnnotation& /*annotation*/) {
  // The members are set before the first attempt because DoPayloadWrite takes its input from them.
  // On a retry SSL_write expects the same data again, so the buffer is held until the write has
  // finished.
  user_write_buf_ = NetBufferRef<NetBuffer>(buf);
  user_write_buf_len_ = buf_len;
  int rv = DoPayloadWrite();
  if (rv == ERR_IO_PENDING) {
    user_write_callback_ = std::move(callback);
  } else {
    if (rv > 0) {
      CHECK_LE(rv, buf_len);
      was_ever_used_ = true;
    }
    user_write_buf_.Reset();
    user_write_buf_len_ = 0;
  }
  return rv;
}

// Returns a byte count, 0 at the end of the stream, or a net error. An error met after some bytes
// were read is kept for the next call, so the bytes are delivered first.
int SSLClientSocketImpl::DoPayloadRead(NetBuffer* buf, int buf_len) {
  // Delivers the outcome saved by the previous call, without asking the library again. If that
  // call returned 300 bytes and then met the end of the stream, this one returns 0.
  if (pending_read_error_ != kNoPendingResult) {
    const int rv = pending_read_error_;
    pending_read_error_ = kNoPendingResult;
    if (rv == 0) {
      net_log_.AddByteTransferEvent(NetLogEventType::SSL_SOCKET_BYTES_RECEIVED,
                                    rv, buf->data());
    } else {
      NetLogOpenSSLError(net_log_, NetLogEventType::SSL_READ_ERROR, rv,
                         pending_read_ssl_error_, pending_read_error_info_);
    }
    pending_read_ssl_error_ = SSL_ERROR_NONE;
    pending_read_error_info_.Reset();
    return rv;
  }

  int total = 0;
  int ssl_ret;
  int ssl_error;
  for (;;) {
    // Each round appends after the bytes already read. The loop continues while space and buffered
    // transport data remain, so small records do not each cost the caller a separate read.
    ssl_ret = SSL_read(ssl_.get(), buf->data() + total, buf_len - total);
    ssl_error = SSL_get_error(ssl_.get(), ssl_ret);
    if (ssl_ret > 0) {
      total += ssl_ret;
      // Records already buffered by one transport read are returned
      // together. After Disconnect the library may still hold plaintext,
      // served without the adapter, which is gone.
      if (total < buf_len && transport_adapter_ &&
          transport_adapter_->HasPendingReadData())
        continue;
      break;
    }
    // An ordinary wait or error leaves the loop; a renegotiation request is accepted and the read
    // repeated.
    if (ssl_error != SSL_ERROR_WANT_RENEGOTIATE) break;
    // The server's hello request: the next SSL_read drives the new
    // handshake, whether or not more bytes are buffered yet.
    if (!SSL_renegotiate(ssl_.get())) {
      // A refused renegotiation is treated as a protocol failure, and the mapping below takes the
      // reason from the error queue.
      ssl_error = SSL_ERROR_SSL;
      break;
    }
  }

  // The last SSL_read brought nothing, so its reason is turned into a net error here. This also
  // happens after a successful round, when total is already above zero.
  if (ssl_ret <= 0) {
    pending_read_ssl_error_ = ssl_error;
    if (ssl_error == SSL_ERROR_ZERO_RETURN) {
      pending_read_error_ = 0;
    } else if (ssl_error == SSL_ERROR_WANT_X509_LOOKUP && !send_client_cert_) {
      pending_read_error_ = ERR_SSL_CLIENT_AUTH_CERT_NEEDED;
    } else if (ssl_error == SSL_ERROR_WANT_PRIVATE_KEY_OPERATION) {
      // The signature's completion calls RetryAllOperations, which repeats this read.
      pending_read_error_ = ERR_IO_PENDING;
    } else {
      pending_read_error_ =
          MapLastOpenSSLError(ssl_error, &pending_read_error_info_);
      // A close without close_notify reads as the end of the stream.
      if (pending_read_error_ == ERR_CONNECTION_CLOSED) pending_read_error_ = 0;
    }
  }

  int rv;
  // With bytes in hand, a mere wait is forgotten, because the next read would find it again. A
  // real error or end of stream stays saved. With no bytes, the result is handed out now and not
  // kept.
  if (total > 0) {
    rv = total;
    if (pending_read_error_ == ERR_IO_PENDING)
      pending_read_error_ = kNoPendingResult;
  } else {
    rv = pending_read_error_;
    pending_read_error_ = kNoPendingResult;
  }

  if (rv >= 0) {
    net_log_.AddByteTransferEvent(NetLogEventType::SSL_SOCKET_BYTES_RECEIVED,
                                  rv, buf->data());
  } else if (rv != ERR_IO_PENDING) {
    NetLogOpenSSLError(net_log_, NetLogEventType::SSL_READ_ERROR, rv,
                       pending_read_ssl_error_, pending_read_error_info_);
    // Reset once reported, so that details of this error are not logged with a later one.
    pending_read_ssl_error_ = SSL_ERROR_NONE;
    pending_read_error_info_.Reset();
  }
  ERR_clear_error();
  return rv;
}

// Tries to send the stored buffer and may write less than all of it. It changes none of the
// user_write members, so a pending write can be repeated as it is.
int SSLClientSocketImpl::DoPayloadWrite() {
  int rv = SSL_write(ssl_.get(), user_write_buf_->data(), user_write_buf_len_);
  if (rv >= 0) {
    CHECK_LE(rv, user_write_buf_len_);
    net_log_.AddByteTransferEvent(NetLogEventType::SSL_SOCKET_BYTES_SENT, rv,
                                  user_write_buf_->data());
    ERR_clear_error();
    return rv;
  }
  const int ssl_error = SSL_get_error(ssl_.get(), rv);
  // Renegotiation can make a write wait for a client signature. This is not a transport error and
  // needs no mapping.
  if (ssl_error == SSL_ERROR_WANT_PRIVATE_KEY_OPERATION) {
    ERR_clear_error();
    return ERR_IO_PENDING;
  }
  OpenSSLErrorInfo info;
  const int net_error = MapLastOpenSSLError(ssl_error, &info);
  if (net_error != ERR_IO_PENDING) {
    NetLogOpenSSLError(net_log_, NetLogEventType::SSL_WRITE_ERROR, net_error,
                       ssl_error, info);
  }
  ERR_clear_error();
  return net_error;
}

void SSLClientSocketImpl::OnReadReady() { RetryAllOperations(); }
void SSLClientSocketImpl::OnWriteReady() { RetryAllOperations(); }

// A handshake, a read and a write can each be blocked by any transport event or by a signature, so
// all are tried again. A callback may destroy or disconnect the socket, which is why the weak
// handle is tested before going on.
void SSLClientSocketImpl::RetryAllOperations() {
  base::WeakHandle<SSLClientSocketImpl> alive = weak_factory_.GetWeakHandle();
  if (next_handshake_state_ == STATE_HANDSHAKE) {
    OnHandshakeIOComplete(OK);
    if (!alive) return;
  }
  // Follows the handshake step, since it does nothing until the connect is complete.
  DoPeek();

  // ERR_IO_PENDING also stands for "nothing to report", so an operation that was not requested
  // runs no callback.
  int rv_read = ERR_IO_PENDING;
  int rv_write = ERR_IO_PENDING;
  if (user_read_buf_) {
    rv_read = DoPayloadRead(user_read_buf_.get(), user_read_buf_len_);
  } else if (user_read_callback_) {
    // A ReadWhenReady caller reads again itself.
    rv_read = OK;
  }
  // The write is attempted before the read callback runs, so both results are known before outside
  // code gets control.
  if (user_write_buf_) rv_write = DoPayloadWrite();

  if (rv_read != ERR_IO_PENDING) {
    if (rv_read > 0) was_ever_used_ = true;
    // The state is cleared before the callback, which may start a new read at once; clearing it
    // afterwards would wipe that read out. The write below follows the same order.
    user_read_buf_.Reset();
    user_read_buf_len_ = 0;
    if (user_read_callback_) std::move(user_read_callback_).Run(rv_read);
    if (!alive) return;
  }
  if (rv_write != ERR_IO_PENDING) {
    if (rv_write > 0) was_ever_used_ = true;
    user_write_buf_.Reset();
    user_write_buf_len_ = 0;
    if (user_write_callback_) std::move(user_write_callback_).Run(rv_write);
  }
}

// Verification and client certificates.

ssl_verify_result_t SSLClientSocketImpl::VerifyCert() {
  if (cert_verification_result_ != kNoPendingResult)
    return HandleVerifyResult();

  CHECK(!server_cert_);
  ServerCertMemo& memo = context_->server_cert_memo();
  server_cert_ = memo.CertificateFor(SSL_get0_peer_certificates(ssl_.get()));
  if (!server_cert_) {
    // The return value can only say that the certificate is invalid. The exact net error is put on
    // the error queue, for DoHandshake to pick up when it maps the failure.
    OpenSSLPutNetError(FROM_HERE, ERR_SSL_SERVER_CERT_BAD_FORMAT);
    return ssl_verify_invalid;
  }
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::SSL_CERTIFICATES_RECEIVED, net_log_.source(),
        NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
          base::DictValue dict;
          dict.SetList("certificates", server_cert_->ChainToNetLogList());
          return dict;
        });
  }

  // After the server refuses ECH, the library names the public host against which the certificate
  // must be checked in place of the requested one.
  const char* ech_name = nullptr;
  size_t ech_name_len = 0;
  SSL_get0_ech_name_override(ssl_.get(), &ech_name, &ech_name_len);
  const bool has_override = ech_name_len > 0;
  uint32_t allowed_status = 0;
  // An exception the user has accepted applies to the requested host, so it does not count for an
  // ECH public name, nor on hosts whose certificate errors are fatal. The verifier is skipped, but
  // HandleVerifyResult still runs its checks.
  if (!has_override &&
      ssl_config_.IsAllowedBadCert(*server_cert_, &allowed_status) &&
      !context_->security_policy()->CertErrorsAreFatalFor(
          host_and_port_.host())) {
    server_cert_verify_result_.Reset();
    server_cert_verify_result_.cert_status = allowed_status;
    server_cert_verify_result_.verified_cert = server_cert_;
    cert_verification_result_ = OK;
    return HandleVerifyResult();
  }
  std::string hostname = host_and_port_.host();
  if (has_override) {
    used_ech_name_override_ = true;
    hostname.assign(ech_name, ech_name_len);
    IPAddress ip;
    // The override must be a DNS name; an IP address here would change what the certificate is
    // matched against.
    CHECK(!ParseIPAddressLiteral(hostname, &ip));
  }

  const uint8_t* ocsp = nullptr;
  size_t ocsp_len = 0;
  SSL_get0_ocsp_response(ssl_.get(), &ocsp, &ocsp_len);
  const uint8_t* sct = nullptr;
  size_t sct_len = 0;
  SSL_get0_signed_cert_timestamp_list(ssl_.get(), &sct, &sct_len);

  const CertVerifyRequestParams params = memo.RequestFor(
      server_cert_, hostname, ssl_config_.GetCertVerifyFlags(),
      std::string_view(reinterpret_cast<const char*>(ocsp), ocsp_len),
      std::string_view(reinterpret_cast<const char*>(sct), sct_len));
  // The verifier may answer at once or return ERR_IO_PENDING and run the callback later; both
  // cases go through HandleVerifyResult. It writes into server_cert_verify_result_, so the request
  // is dropped in Disconnect before this object goes away.
  cert_verification_result_ = context_->cert_verifier()->Verify(
      params, &server_cert_verify_result_,
      base::BindSingleUse(&SSLClientSocketImpl::OnVerifyComplete,
                          weak_factory_.GetWeakHandle()),
      &cert_verifier_request_, net_log_);
  return HandleVerifyResult();
}

void SSLClientSocketImpl::OnVerifyComplete(int result) {
  cert_verification_result_ = result;
  // Runs the handshake again, which makes the library call VerifyCert a second time; that call
  // finds the stored result.
  OnHandshakeIOComplete(OK);
}

ssl_verify_result_t SSLClientSocketImpl::HandleVerifyResult() {
  if (cert_verification_result_ == ERR_IO_PENDING) return ssl_verify_retry;
  // Takes the result and marks none as pending, so an old answer cannot be used for another
  // verification.
  int result = std::exchange(cert_verification_result_, kNoPendingResult);
  cert_verifier_request_.reset();
  const std::string& host = host_and_port_.host();
  TlsHostSecurityPolicy* policy = context_->security_policy();

  // Pins are checked on an otherwise good chain, and also if just certificate transparency is
  // lacking, since a pin violation must replace that lesser error.
  if (result == OK || result == ERR_CERTIFICATE_TRANSPARENCY_REQUIRED) {
    switch (policy->VerifyPinnedKeys(
        host, server_cert_verify_result_.is_issued_by_known_root,
        server_cert_verify_result_.public_key_hashes)) {
      case PinValidity::kViolated:
        server_cert_verify_result_.cert_status |= CERT_STATUS_PINNED_KEY_MISSING;
        result = ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN;
        break;
      case PinValidity::kBypassed:
        pkp_bypassed_ = true;
        break;
      case PinValidity::kSatisfied:
        break;
    }
  }

  // Uses the status bits and not just the result, so an accepted exception, whose result is OK, is
  // judged by its recorded errors too.
  is_fatal_cert_error_ =
      result != ERR_CERT_KNOWN_INTERCEPTION_BLOCKED &&
      IsCertStatusError(server_cert_verify_result_.cert_status) &&
      policy->CertErrorsAreFatalFor(host);

  if (IsCertificateNetError(result)) {
    // Neither a pin violation nor an error on a host whose errors are
    // fatal may be waved through.
    if (ssl_config_.ignore_certificate_errors &&
        result != ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN &&
        !is_fatal_cert_error_) {
      return ssl_verify_ok;
    }
    // The certificate failed for the public name, so the ECH retry configurations cannot be relied
    // on. A separate error tells the caller so, instead of blaming the requested host.
    if (used_ech_name_override_ && !ssl_config_.ignore_certificate_errors)
      result = ERR_ECH_FALLBACK_CERTIFICATE_INVALID;
  }
  if (result == OK) return ssl_verify_ok;
  OpenSSLPutNetError(FROM_HERE, result);
  return ssl_verify_invalid;
}

// Returns 1 to go on, with or without a certificate, and -1 to stop. With send_client_cert_ false,
// the stop reaches DoHandshake or DoPayloadRead as SSL_ERROR_WANT_X509_LOOKUP and becomes
// ERR_SSL_CLIENT_AUTH_CERT_NEEDED.
int SSLClientSocketImpl::ClientCertRequestCallback(SSL* ssl) {
  net_log_.AddEntry(NetLogEventType::SSL_CLIENT_CERT_REQUESTED);
  certificate_requested_ = true;
  // Clears what an earlier request may have set, so that "no certificate" really sends none.
  SSL_certs_clear(ssl);
  if (!send_client_cert_) return -1;
  if (!client_cert_) {
    net_log_.AddEventWithIntParams(NetLogEventType::SSL_CLIENT_CERT_PROVIDED,
                                   "cert_count", 0);
    // The cached decision was to send no certificate, and the server may still accept that.
    // MapLastOpenSSLError uses this combination to explain a handshake failure that follows.
    return 1;
  }
  if (!client_private_key_) {
    LOG(WARNING) << "Client cert found without private key";
    OpenSSLPutNetError(FROM_HERE, ERR_SSL_CLIENT_AUTH_CERT_NO_PRIVATE_KEY);
    return -1;
  }
  std::vector<uint16_t> prefs = client_private_key_->GetAlgorithmPreferences();
  // Adds the legacy code for the same kind of signature at the end, so it is chosen last.
  // PrivateKeySignCallback turns it back before it reaches the key.
  if (std::find(prefs.begin(), prefs.end(), kRsaPkcs1Sha256) != prefs.end())
    prefs.push_back(kRsaPkcs1Sha256Legacy);

  // This library takes the chain, the preferences and the key method
  // directly on the connection.
  std::vector<CertBuffer> buffers = CertificateBuffers(*client_cert_);
  std::vector<CRYPTO_BUFFER*> raw;
  // These pointers are borrowed from buffers, which has to live until the call below has taken its
  // own references.
  for (const CertBuffer& buffer : buffers) raw.push_back(buffer.get());
  if (!SSL_set_chain_and_key(ssl, raw.data(), raw.size(), nullptr,
                             &SSLContext::kPrivateKeyMethod) ||
      (!prefs.empty() &&
       !SSL_set_signing_algorithm_prefs(ssl, prefs.data(), prefs.size()))) {
    LOG(WARNING) << "Failed to set certificate";
    OpenSSLPutNetError(FROM_HERE, ERR_SSL_CLIENT_AUTH_CERT_BAD_FORMAT);
    return -1;
  }
  net_log_.AddEventWithIntParams(NetLogEventType::SSL_CLIENT_CERT_PROVIDED,
                                 "cert_count",
                                 static_cast<int32_t>(raw.size()));
  return 1;
}

// Starts an asynchronous signature and leaves the output parameters alone. The library later
// collects the bytes through PrivateKeyCompleteCallback.
ssl_private_key_result_t SSLClientSocketImpl::PrivateKeySignCallback(
    uint8_t* /*out*/, size_t* /*out_len*/, size_t /*max_out*/,
    uint16_t algorithm, const uint8_t* in, size_t in_len) {
  const std::string provider = client_private_key_->GetProviderName();
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::SSL_PRIVATE_KEY_OP, net_log_.source(),
        NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
          base::DictValue dict;
          dict.SetCString("algorithm",
                          SSL_get_signature_algorithm_name(algorithm, 0));
          dict.SetString("provider", provider);
          return dict;
        });
  }
  base::RecordHistogramSparse("Net.SSLClientCertSignatureAlgorithm", algorithm);
  // The key knows just the ordinary algorithm. The log and the histogram above still see the one
  // that was negotiated.
  if (algorithm == kRsaPkcs1Sha256Legacy) algorithm = kRsaPkcs1Sha256;
  // Set before Sign is called, so it cannot overwrite the result of a completion that comes early.
  signature_result_ = ERR_IO_PENDING;
  client_private_key_->Sign(
      algorithm, std::span(in, in_len),
      base::BindSingleUse(&SSLClientSocketImpl::OnPrivateKeyComplete,
                          weak_factory_.GetWeakHandle()));
  return ssl_private_key_retry;
}

void SSLClientSocketImpl::OnPrivateKeyComplete(int error,
                                               std::vector<uint8_t> signature) {
  net_log_.EndEventWithNetErrorCode(NetLogEventType::SSL_PRIVATE_KEY_OP, error);
  signature_result_ = error;
  // The bytes count only on success; on an error PrivateKeyCompleteCallback reports
  // signature_result_ and does not look at them.
  if (error == OK) signature_ = std::move(signature);
  // The handshake may be blocked in a read or a write (renegotiation).
  RetryAllOperations();
}

// Polled by the library after a retry: it waits while the key is working, then copies the
// signature out or fails the handshake with the key's own error.
ssl_private_key_result_t SSLClientSocketImpl::PrivateKeyCompleteCallback(
    uint8_t* out, size_t* out_len, size_t max_out) {
  if (signature_result_ == ERR_IO_PENDING) return ssl_private_key_retry;
  if (signature_result_ != OK) {
    OpenSSLPutNetError(FROM_HERE, signature_result_);
    return ssl_private_key_failure;
  }
  // The library provides room for max_out bytes, so a longer signature must fail before the copy.
  if (signature_.size() > max_out) {
    OpenSSLPutNetError(FROM_HERE, ERR_SSL_CLIENT_AUTH_SIGNATURE_FAILED);
    return ssl_private_key_failure;
  }
  std::memcpy(out, signature_.data(), signature_.size());
  *out_len = signature_.size();
  // Clears both fields, so that a further handshake on this connection starts without an old
  // signature.
  signature_.clear();
  signature_result_ = kNoPendingResult;
  return ssl_private_key_success;
}

// Accessors, sessions and logging.

bool SSLClientSocketImpl::IsConnected() const {
  if (!completed_connect_ || disconnected_) return false;
  // While an operation is outstanding, its own result will tell the caller about a closed
  // connection, so the transport is not asked.
  if (user_read_buf_ || user_write_buf_) return true;
  return stream_socket_->IsConnected();
}

bool SSLClientSocketImpl::IsConnectedAndNoData() const {
  if (!completed_connect_ || disconnected_) return false;
  // The opposite answer to IsConnected: a socket with an operation in progress, or with
  // undecrypted bytes in the adapter, is not idle and must not pass as such.
  if (user_read_buf_ || user_write_buf_) return false;
  if (transport_adapter_ && transport_adapter_->HasPendingReadData())
    return false;
  return stream_socket_->IsConnectedAndNoData();
}

int SSLClientSocketImpl::GetPeerAddress(IPEndPoint* address) const {
  return stream_socket_->GetPeerAddress(address);
}
int SSLClientSocketImpl::GetLocalAddress(IPEndPoint* address) const {
  return stream_socket_->GetLocalAddress(address);
}
const SourcedNetLog& SSLClientSocketImpl::GetNetLog() const { return net_log_; }
bool SSLClientSocketImpl::WasUsed() const { return was_ever_used_; }
int SSLClientSocketImpl::NegotiatedProtocol() const {
  return static_cast<int>(negotiated_protocol_);
}
int64_t SSLClientSocketImpl::TotalReceivedBytes() const {
  return stream_socket_->TotalReceivedBytes();
}
void SSLClientSocketImpl::ApplyTag(const SocketTag& tag) {
  stream_socket_->ApplyTag(tag);
}
int SSLClientSocketImpl::SetReceiveBufferSize(int32_t size) {
  return stream_socket_->SetReceiveBufferSize(size);
}
int SSLClientSocketImpl::SetSendBufferSize(int32_t size) {
  return stream_socket_->SetSendBufferSize(size);
}

std::optional<std::string> SSLClientSocketImpl::NegotiatedAppSettings() const {
  // Tells "not negotiated", which gives nullopt, from settings that were negotiated but are empty,
  // which give an empty string.
  if (!ssl_ || !SSL_has_application_settings(ssl_.get())) return std::nullopt;
  const uint8_t* data = nullptr;
  size_t len = 0;
  SSL_get0_peer_application_settings(ssl_.get(), &data, &len);
  return std::string(reinterpret_cast<const char*>(data), len);
}

// Fills the info from the verifier's result and the library's state. It is reset first, so a
// caller that gets false holds defaults and not old values.
bool SSLClientSocketImpl::GetTlsInfo(SSLInfo* info) {
  *info = SSLInfo();
  // Without a server certificate the handshake has not come far enough to describe anything.
  if (!server_cert_) return false;
  info->cert = server_cert_verify_result_.verified_cert;
  info->unverified_cert = server_cert_;
  info->cert_status = server_cert_verify_result_.cert_status;
  info->is_issued_by_known_root =
      server_cert_verify_result_.is_issued_by_known_root;
  info->public_key_hashes = server_cert_verify_result_.public_key_hashes;
  info->trust_anchor_histogram_id =
      server_cert_verify_result_.trust_anchor_histogram_id;
  info->signed_certificate_timestamps = server_cert_verify_result_.scts;
  info->ct_policy_compliance = static_cast<CtPolicyCompliance>(
      server_cert_verify_result_.ct_policy_compliance);
  info->ocsp_result.response_status = static_cast<int32_t>(
      server_cert_verify_result_.ocsp_response_status);
  info->ocsp_result.revocation_status = static_cast<int32_t>(
      server_cert_verify_result_.ocsp_revocation_status);
  info->pkp_bypassed = pkp_bypassed_;
  info->is_fatal_cert_error = is_fatal_cert_error_;
  info->client_cert_sent = send_client_cert_ && client_cert_;
  info->encrypted_client_hello = SSL_ech_accepted(ssl_.get());

  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_.get());
  // Must hold whenever a server certificate is present; the fields below are derived from the
  // cipher.
  CHECK(cipher);
  info->key_exchange_group = SSL_get_curve_id(ssl_.get());
  info->peer_signature_algorithm = SSL_get_peer_signature_algorithm(ssl_.get());
  // The cipher identifier fills the low bits first, and the version is then packed into the same
  // integer without disturbing them.
  info->connection_status = SSL_CIPHER_get_protocol_id(cipher);
  SSLConnectionStatusSetVersion(GetNetSSLVersion(ssl_.get()),
                                &info->connection_status);
  info->handshake_type = SSL_session_reused(ssl_.get())
                             ? SSLHandshakeType::kResume
                             : SSLHandshakeType::kFull;
  info->early_data_accepted = SSL_early_data_accepted(ssl_.get());
  return true;
}

// Copies what the server asked for out of the library, so the info stays usable after this socket
// is gone. Needs an SSL object, so Connect must have been called before.
void SSLClientSocketImpl::TlsCertRequestInfo(SSLCertRequestInfo* info) {
  CHECK(ssl_);
  info->host_and_port = host_and_port_;
  info->cert_authorities.clear();
  // The list can be null if the server named no authorities, and the info then keeps the empty
  // list just cleared. Names are copied as raw bytes and not parsed.
  if (const STACK_OF(CRYPTO_BUFFER)* names =
          SSL_get0_server_requested_CAs(ssl_.get())) {
    for (size_t i = 0; i < sk_CRYPTO_BUFFER_num(names); ++i) {
      const CRYPTO_BUFFER* name = sk_CRYPTO_BUFFER_value(names, i);
      info->cert_authorities.emplace_back(
          reinterpret_cast<const char*>(CRYPTO_BUFFER_data(name)),
          CRYPTO_BUFFER_len(name));
    }
  }
  const uint16_t* algorithms = nullptr;
  size_t count = SSL_get0_peer_verify_algorithms(ssl_.get(), &algorithms);
  info->signature_algorithms.assign(algorithms, algorithms + count);
}

// Fills the whole of out with keying material derived from this connection, label and context, or
// returns an error.
int SSLClientSocketImpl::ExportKeyingMaterial(
    std::string_view label, std::optional<std::span<const uint8_t>> context,
    std::span<uint8_t> out) {
  if (!IsConnected()) return ERR_SOCKET_NOT_CONNECTED;
  // The last argument tells an absent context from an empty one, which can lead to different
  // output.
  const int ok = SSL_export_keying_material(
      ssl_.get(), out.data(), out.size(), label.data(), label.size(),
      context ? context->data() : nullptr, context ? context->size() : 0,
      context.has_value());
  ERR_clear_error();
  if (!ok) {
    LOG(ERROR) << "Failed to export keying material.";
    return ERR_FAILED;
  }
  return OK;
}

std::vector<uint8_t> SSLClientSocketImpl::EchRetryConfigs() {
  const uint8_t* data = nullptr;
  size_t len = 0;
  SSL_get0_ech_retry_configs(ssl_.get(), &data, &len);
  // With no configurations the length is 0 and the result is an empty vector.
  return std::vector<uint8_t>(data, data + len);
}

std::vector<std::vector<uint8_t>> SSLClientSocketImpl::ServerTrustAnchorIds() {
  // This library neither requests nor reports trust anchors.
  return {};
}

// The return value settles ownership: 1 means that this method took over the library's reference,
// 0 leaves it with the library. Each early return of 0 therefore comes before the UniquePtr is
// made.
int SSLClientSocketImpl::NewSessionCallback(SSL_SESSION* session) {
  SSLClientSessionCache* cache = context_->ssl_client_session_cache();
  if (!cache) return 0;
  std::optional<IPAddress> address;
  // Without forward secrecy a session is bound to the server it met.
  if (SSL_CIPHER_get_kx_nid(SSL_SESSION_get0_cipher(session)) == NID_kx_rsa) {
    IPEndPoint peer;
    // Without the address the key would lack what binds the session to its server, so the session
    // is not stored at all.
    if (stream_socket_->GetPeerAddress(&peer) != OK) return 0;
    address = peer.address();
  }
  // Passes the generation read in Init, so a flush since then makes the cache drop the session.
  // The UniquePtr has taken the reference by then, so returning 1 is right in that case as well.
  cache->Insert(ssl_client_session_cache_generation_,
                GetSessionCacheKey(std::move(address)),
                bssl::UniquePtr<SSL_SESSION>(session));
  return 1;
}

void SSLClientSocketImpl::MessageCallback(int is_write, int content_type,
                                          const void* buf, size_t len) {
  // The library calls this for each protocol message, so it returns at once when nothing is being
  // captured.
  if (!net_log_.IsCapturing()) return;
  const auto* bytes = static_cast<const uint8_t*>(buf);
  NetLogEventType type;
  // Alerts are logged here with their bytes, handshake messages share the code after the switch,
  // and other content types are ignored.
  switch (content_type) {
    case SSL3_RT_ALERT:
      net_log_.net_log()->AddEntry(
          is_write ? NetLogEventType::SSL_ALERT_SENT
                   : NetLogEventType::SSL_ALERT_RECEIVED,
          net_log_.source(), NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
            base::DictValue dict;
            dict.Set("bytes", NetLogBinaryValue(bytes, len));
            return dict;
          });
      return;
    case SSL3_RT_HANDSHAKE:
      type = is_write ? NetLogEventType::SSL_HANDSHAKE_MESSAGE_SENT
                      : NetLogEventType::SSL_HANDSHAKE_MESSAGE_RECEIVED;
      break;
    case SSL3_RT_CLIENT_HELLO_INNER:
      type = NetLogEventType::SSL_ENCRYPTED_CLIENT_HELLO;
      break;
    default:
      return;
  }
  net_log_.net_log()->AddEntry(
      type, net_log_.source(), NetLogEventPhase::NONE,
      [&](NetLogCaptureMode mode) {
        // The capture mode is passed on because MessageParams leaves out the client's own
        // certificate unless the mode includes socket bytes.
        return MessageParams(bytes, len, is_write, mode);
      });
}

// Forces or forbids timing for the lifetime of the object. exchange stores the new answer and
// returns the old one in a single step, so nested objects restore each other's values if destroyed
// in reverse order.
ScopedHandshakeTimingSamplingForTesting::
    ScopedHandshakeTimingSamplingForTesting(bool always_time)
    : previous_(g_forced_handshake_timing.exchange(always_time ? 1 : 0)) {}

ScopedHandshakeTimingSamplingForTesting::
    ~ScopedHandshakeTimingSamplingForTesting() {
  // Puts back the earlier value, which is -1, the random draw, if nothing was forced before.
  g_forced_handshake_timing.store(previous_);
}

}  // namespace net
