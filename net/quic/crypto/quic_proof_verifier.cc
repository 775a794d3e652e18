/*
 * Verifies a QUIC server's certificate chain and, for the older handshake, its signature over the
 * server config, with one job per request. The job parses the chain, checks the signature where
 * there is one to check, then runs a two-step loop around the CertVerifier and applies key pins
 * and the known-root rule to the outcome. When the answer comes at once, the job dies with the
 * call and the result is in the return value and out parameters. A pending job stays in
 * active_jobs_ until OnIOComplete takes it out and runs the callback.
 */
#include "net/quic/crypto/quic_proof_verifier.h"

#include <openssl/bytestring.h>
#include <openssl/mem.h>
#include <openssl/x509.h>

#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/signature_verifier.h"
#include "net/ssl/tls_host_security_policy.h"

namespace net {

namespace {

// The prefix of the older handshake's signed data, with its NUL byte.
constexpr char kProofSignatureLabel[] = "QUIC CHLO and server config signature";

// The host whose verification time also gets its own histogram.
constexpr char kMainWebHost[] = "www.talvio.com";

// The DER SubjectPublicKeyInfo of a DER certificate; empty when it does not
// parse.
std::vector<uint8_t> SubjectPublicKeyInfo(const std::string& der) {
  // d2i_X509 advances the pointer it is given, so it gets a local one.
  const uint8_t* in = reinterpret_cast<const uint8_t*>(der.data());
  bssl::UniquePtr<X509> x509(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
  if (!x509) return {};
  // Starting from null makes i2d_X509_PUBKEY allocate the buffer, which therefore has to be
  // released with OPENSSL_free once the bytes are copied.
  uint8_t* out = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509.get()), &out);
  if (length <= 0) return {};
  std::vector<uint8_t> spki(out, out + length);
  OPENSSL_free(out);
  return spki;
}

}  // namespace

// The verifier, CertVerifier and policy are borrowed and must outlive the job. The clock starts
// here, so the recorded time includes parsing and the signature check.
QuicProofVerifierJob::QuicProofVerifierJob(
    QuicProofVerifier* verifier, CertVerifier* cert_verifier,
    TlsHostSecurityPolicy* transport_security_state, int32_t cert_verify_flags,
    const SourcedNetLog& net_log)
    : verifier_(verifier),
      cert_verifier_(cert_verifier),
      transport_security_state_(transport_security_state),
      cert_verify_flags_(cert_verify_flags),
      start_time_(base::MonotonicNow()),
      net_log_(net_log) {
  CHECK(verifier_) << "a job belongs to a verifier";
  CHECK(cert_verifier_) << "a job needs a CertVerifier";
  CHECK(transport_security_state_) << "a job needs the transport security state";
}

// Records the time for every outcome, failures included. hostname_ is filled in by VerifyCert, so
// a job refused before that is not counted for the main host.
QuicProofVerifierJob::~QuicProofVerifierJob() {
  const base::TimeDelta elapsed = base::MonotonicNow() - start_time_;
  base::RecordHistogramTimes("Net.QuicSession.VerifyProofTime", elapsed);
  if (hostname_ == kMainWebHost)
    base::RecordHistogramTimes("Net.QuicSession.VerifyProofTime.talvio", elapsed);
}

QuicAsyncStatus QuicProofVerifierJob::VerifyProof(
    const std::string& hostname, uint16_t port, const std::string& server_config,
    QuicVersion, std::string_view chlo_hash,
    const std::vector<std::string>& certs, const std::string& cert_sct,
    const std::string& signature, std::string* error_details,
    std::unique_ptr<QuicProofVerifyDetails>* details,
    QuicProofVerifierCallback callback) {
  error_details->clear();
  // While the CertVerifier is working the state is STATE_VERIFY_CERT_COMPLETE, so a second call on
  // the same job is refused instead of overwriting the request in progress.
  if (next_state_ != STATE_NONE) {
    *error_details = "Certificate is already set and VerifyProof has begun";
    return QuicAsyncStatus::QUIC_FAILURE;
  }
  verify_details_ = std::make_unique<QuicProofVerifyDetails>();
  if (!GetX509Certificate(certs, error_details, details))
    return QuicAsyncStatus::QUIC_FAILURE;
  // The signature comes before the chain, so a bad one fails without asking the CertVerifier.
  // certs.front() exists because GetX509Certificate has refused an empty list.
  if (!VerifySignature(server_config, chlo_hash, signature, certs.front())) {
    *error_details = "Failed to verify signature of server config";
    // Marks the details as invalid although no chain verification ran, so a caller that looks only
    // at the status still sees a failure.
    verify_details_->cert_verify_result.cert_status = CERT_STATUS_INVALID;
    *details = std::move(verify_details_);
    return QuicAsyncStatus::QUIC_FAILURE;
  }
  return VerifyCert(hostname, port, /*ocsp_response=*/"", cert_sct,
                    error_details, details, std::move(callback));
}

// Leaves out the signature step of VerifyProof and checks only the chain; the caller's OCSP
// response is passed on to the CertVerifier.
QuicAsyncStatus QuicProofVerifierJob::VerifyCertChain(
    const std::string& hostname, uint16_t port,
    const std::vector<std::string>& certs, const std::string& ocsp_response,
    const std::string& cert_sct, std::string* error_details,
    std::unique_ptr<QuicProofVerifyDetails>* details,
    QuicProofVerifierCallback callback) {
  error_details->clear();
  if (next_state_ != STATE_NONE) {
    *error_details = "Certificate is already set and VerifyCertChain has begun";
    return QuicAsyncStatus::QUIC_FAILURE;
  }
  verify_details_ = std::make_unique<QuicProofVerifyDetails>();
  if (!GetX509Certificate(certs, error_details, details))
    return QuicAsyncStatus::QUIC_FAILURE;
  return VerifyCert(hostname, port, ocsp_response, cert_sct, error_details,
                    details, std::move(callback));
}

// Builds cert_ from DER certificates, leaf first. On failure it sets error_details and hands over
// verify_details_ itself, so its callers have nothing to do but return QUIC_FAILURE.
bool QuicProofVerifierJob::GetX509Certificate(
    const std::vector<std::string>& certs, std::string* error_details,
    std::unique_ptr<QuicProofVerifyDetails>* details) {
  if (certs.empty()) {
    *error_details = "Failed to create certificate chain. Certs are empty.";
    verify_details_->cert_verify_result.cert_status = CERT_STATUS_INVALID;
    *details = std::move(verify_details_);
    return false;
  }
  // The spans point into the strings of certs without copying them, so certs must not change until
  // the chain is built.
  std::vector<std::span<const uint8_t>> ders;
  for (const std::string& der : certs)
    ders.emplace_back(reinterpret_cast<const uint8_t*>(der.data()), der.size());
  cert_ = X509Certificate::CreateFromDERCertChain(ders);
  if (!cert_) {
    *error_details = "Failed to create certificate chain";
    verify_details_->cert_verify_result.cert_status = CERT_STATUS_INVALID;
    *details = std::move(verify_details_);
    return false;
  }
  return true;
}

// Checks the signature with the leaf's public key over the label, the hash length, the hash and
// signed_data, in that order. The signer covers the same bytes, so a change of order, width or
// byte order here makes good signatures fail.
bool QuicProofVerifierJob::VerifySignature(const std::string& signed_data,
                                           std::string_view chlo_hash,
                                           const std::string& signature,
                                           const std::string& cert) {
  size_t size_bits = 0;
  PublicKeyType type = PublicKeyType::kUnknown;
  X509Certificate::GetPublicKeyInfo(cert_->cert_buffer(), &size_bits, &type);
  crypto::VerifyAlgorithm algorithm;
  // The key type alone fixes the algorithm: RSA means PSS with SHA-256, ECDSA means SHA-256, and
  // other types are refused.
  switch (type) {
    case PublicKeyType::kRsa:
      algorithm = crypto::VerifyAlgorithm::kRsaPssSha256;
      break;
    case PublicKeyType::kEcdsa:
      algorithm = crypto::VerifyAlgorithm::kEcdsaSha256;
      break;
    default:
      LOG(ERROR) << "Unsupported public key type " << static_cast<int>(type);
      return false;
  }
  // A missing signature counts as a failure, not as a check to be skipped.
  if (signature.empty()) return false;
  const std::vector<uint8_t> spki = SubjectPublicKeyInfo(cert);
  crypto::SignatureVerifier verifier;
  if (!verifier.VerifyInit(
          algorithm,
          std::span(reinterpret_cast<const uint8_t*>(signature.data()),
                    signature.size()),
          spki)) {
    return false;
  }
  // sizeof counts the closing NUL, which belongs to the signed data: 38 bytes, where strlen would
  // give 37.
  verifier.VerifyUpdate(std::span(
      reinterpret_cast<const uint8_t*>(kProofSignatureLabel),
      sizeof(kProofSignatureLabel)));
  // The length goes in as four little-endian bytes on any platform: 32 becomes 32, 0, 0, 0 and 300
  // becomes 44, 1, 0, 0. It fixes where the hash ends and signed_data begins, so bytes cannot move
  // from one to the other unnoticed.
  const uint32_t length = static_cast<uint32_t>(chlo_hash.size());
  const uint8_t length_le[4] = {
      static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
      static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  verifier.VerifyUpdate(length_le);
  verifier.VerifyUpdate(std::span(
      reinterpret_cast<const uint8_t*>(chlo_hash.data()), chlo_hash.size()));
  verifier.VerifyUpdate(std::span(
      reinterpret_cast<const uint8_t*>(signed_data.data()), signed_data.size()));
  return verifier.VerifyFinal();
}

QuicAsyncStatus QuicProofVerifierJob::VerifyCert(
    const std::string& hostname, uint16_t port, const std::string& ocsp_response,
    const std::string& cert_sct, std::string* error_details,
    std::unique_ptr<QuicProofVerifyDetails>* details,
    QuicProofVerifierCallback callback) {
  // Copied into members because the CertVerifier may answer after the caller's strings are gone.
  hostname_ = hostname;
  port_ = port;
  ocsp_response_ = ocsp_response;
  cert_sct_ = cert_sct;
  next_state_ = STATE_VERIFY_CERT;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) {
    // On this path details is left untouched and the outcome comes through the callback. It is
    // stored only after DoLoop returns, so the completion has to arrive after this call.
    callback_ = std::move(callback);
    return QuicAsyncStatus::QUIC_PENDING;
  }
  if (rv != OK) *error_details = error_details_;
  *details = std::move(verify_details_);
  return rv == OK ? QuicAsyncStatus::QUIC_SUCCESS : QuicAsyncStatus::QUIC_FAILURE;
}

int QuicProofVerifierJob::DoLoop(int rv) {
  do {
    const State state = next_state_;
    // Cleared first, so a step that sets no successor, as DoVerifyCertComplete does, ends the
    // loop.
    next_state_ = STATE_NONE;
    switch (state) {
      case STATE_VERIFY_CERT:
        rv = DoVerifyCert(rv);
        break;
      case STATE_VERIFY_CERT_COMPLETE:
        rv = DoVerifyCertComplete(rv);
        break;
      default:
        LOG(ERROR) << "unexpected state " << static_cast<int>(state);
        rv = ERR_UNEXPECTED;
        break;
    }
  } while (rv != ERR_IO_PENDING && next_state_ != STATE_NONE);
  return rv;
}

int QuicProofVerifierJob::DoVerifyCert(int) {
  // Set before the call, so a synchronous result and one brought by OnIOComplete both go on to
  // DoVerifyCertComplete.
  next_state_ = STATE_VERIFY_CERT_COMPLETE;
  // The CertVerifier writes into verify_details_, which must therefore stay in place until it
  // answers. The weak handle keeps a late answer from reaching a destroyed job.
  return cert_verifier_->Verify(
      CertVerifyRequestParams(cert_, hostname_, cert_verify_flags_,
                              ocsp_response_, cert_sct_),
      &verify_details_->cert_verify_result,
      base::BindSingleUse(&QuicProofVerifierJob::OnIOComplete,
                          weak_factory_.GetWeakHandle()),
      &cert_verifier_request_, net_log_);
}

int QuicProofVerifierJob::DoVerifyCertComplete(int result) {
  // Net errors are negative, so the negated value gives a positive sample; OK is recorded as 0.
  base::RecordHistogramSparse("Net.QuicSession.CertVerificationResult", -result);
  verify_details_->cert_verify_error = result;
  cert_verifier_request_.reset();
  const CertVerifyResult& cert_verify_result = verify_details_->cert_verify_result;
  const CertStatus cert_status = cert_verify_result.cert_status;

  // Pins are checked even when certificate transparency has failed, because a pin violation
  // replaces that error. With pins satisfied or bypassed, ERR_CERTIFICATE_TRANSPARENCY_REQUIRED
  // stays the result. Other errors skip the pins and pass through unchanged.
  if (result == OK || result == ERR_CERTIFICATE_TRANSPARENCY_REQUIRED) {
    switch (transport_security_state_->VerifyPinnedKeys(
        hostname_, cert_verify_result.is_issued_by_known_root,
        cert_verify_result.public_key_hashes)) {
      case PinValidity::kViolated:
        verify_details_->cert_verify_result.cert_status |=
            CERT_STATUS_PINNED_KEY_MISSING;
        result = ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN;
        break;
      case PinValidity::kBypassed:
        // A bypass leaves the result as it is and is only noted for the caller.
        verify_details_->pkp_bypassed = true;
        break;
      case PinValidity::kSatisfied:
        break;
    }
  }

  // Runs only while the result is still OK, so it never hides an earlier error. A chain that
  // verifies but ends in a root that is not publicly known, such as a locally installed one, is
  // refused unless the verifier's set admits it.
  if (result == OK && !cert_verify_result.is_issued_by_known_root) {
    const std::set<std::string>& allowed =
        verifier_->hostnames_to_allow_unknown_roots();
    if (!allowed.contains("") && !allowed.contains(hostname_))
      result = ERR_QUIC_CERT_ROOT_NOT_KNOWN;
  }

  // cert_status was copied before the pin check, so this judges the status the CertVerifier
  // reported, without the pin flag added above. Fatal takes all three conditions: an error status,
  // a result other than blocked interception, and a host whose policy makes certificate errors
  // fatal.
  verify_details_->is_fatal_cert_error =
      IsCertStatusError(cert_status) &&
      result != ERR_CERT_KNOWN_INTERCEPTION_BLOCKED &&
      transport_security_state_->CertErrorsAreFatalFor(hostname_);

  if (result != OK) {
    // Kept in a member because a pending run has no out parameter to write to: VerifyCert copies
    // it for a synchronous failure, OnIOComplete passes it to the callback.
    error_details_ =
        "Failed to verify certificate chain: " + NetErrorToName(result);
  }
  return result;
}

void QuicProofVerifierJob::OnIOComplete(int rv) {
  rv = DoLoop(rv);
  if (rv == ERR_IO_PENDING) return;
  // The job leaves the verifier before the callback runs: the callback may
  // destroy the verifier.
  std::unique_ptr<QuicProofVerifierJob> self = verifier_->ReleaseJob(this);
  // What the callback needs is moved or copied into locals, and no member is read once it runs.
  // self keeps the job alive until this method returns.
  QuicProofVerifierCallback callback = std::move(callback_);
  std::unique_ptr<QuicProofVerifyDetails> details = std::move(verify_details_);
  const std::string error_details = error_details_;
  if (callback) std::move(callback).Run(rv == OK, error_details, std::move(details));
}

QuicProofVerifier::QuicProofVerifier(
    CertVerifier* cert_verifier, TlsHostSecurityPolicy* transport_security_state,
    std::set<std::string> hostnames_to_allow_unknown_roots,
    const NetworkAnonymizationKey& network_anonymization_key)
    : cert_verifier_(cert_verifier),
      transport_security_state_(transport_security_state),
      hostnames_to_allow_unknown_roots_(std::move(hostnames_to_allow_unknown_roots)),
      network_anonymization_key_(network_anonymization_key) {}

// Destroying the verifier destroys the jobs still in active_jobs_, and their callbacks do not run.
QuicProofVerifier::~QuicProofVerifier() = default;

QuicAsyncStatus QuicProofVerifier::VerifyProof(
    const std::string& hostname, uint16_t port, const std::string& server_config,
    QuicVersion version, std::string_view chlo_hash,
    const std::vector<std::string>& certs, const std::string& cert_sct,
    const std::string& signature, const QuicProofVerifyContext* context,
    std::string* error_details, std::unique_ptr<QuicProofVerifyDetails>* details,
    QuicProofVerifierCallback callback) {
  // The job takes its verify flags and net log from the context; without one the call fails before
  // a job exists, and details stays untouched.
  if (!context) {
    *error_details = "Missing context";
    return QuicAsyncStatus::QUIC_FAILURE;
  }
  auto job = std::make_unique<QuicProofVerifierJob>(
      this, cert_verifier_, transport_security_state_,
      context->cert_verify_flags, context->net_log);
  const QuicAsyncStatus status = job->VerifyProof(
      hostname, port, server_config, version, chlo_hash, certs, cert_sct,
      signature, error_details, details, std::move(callback));
  // Only a pending job is kept, under the raw pointer that ReleaseJob later looks up. Any other
  // job ends with this scope, its details already handed over.
  if (status == QuicAsyncStatus::QUIC_PENDING) {
    QuicProofVerifierJob* raw = job.get();
    active_jobs_[raw] = std::move(job);
  }
  return status;
}

QuicAsyncStatus QuicProofVerifier::VerifyCertChain(
    const std::string& hostname, uint16_t port,
    const std::vector<std::string>& certs, const std::string& ocsp_response,
    const std::string& cert_sct, const QuicProofVerifyContext* context,
    std::string* error_details, std::unique_ptr<QuicProofVerifyDetails>* details,
    uint8_t*, QuicProofVerifierCallback callback) {
  if (!context) {
    *error_details = "Missing context";
    return QuicAsyncStatus::QUIC_FAILURE;
  }
  auto job = std::make_unique<QuicProofVerifierJob>(
      this, cert_verifier_, transport_security_state_,
      context->cert_verify_flags, context->net_log);
  const QuicAsyncStatus status =
      job->VerifyCertChain(hostname, port, certs, ocsp_response, cert_sct,
                           error_details, details, std::move(callback));
  // The same ownership rule as in VerifyProof: the map takes the job only if its answer is still
  // to come.
  if (status == QuicAsyncStatus::QUIC_PENDING) {
    QuicProofVerifierJob* raw = job.get();
    active_jobs_[raw] = std::move(job);
  }
  return status;
}

// Moves ownership out before erasing the entry, since erasing it with the job inside would delete
// a job whose OnIOComplete is still running. A job that is not in the map gives nullptr.
std::unique_ptr<QuicProofVerifierJob> QuicProofVerifier::ReleaseJob(
    QuicProofVerifierJob* job) {
  auto it = active_jobs_.find(job);
  if (it == active_jobs_.end()) return nullptr;
  std::unique_ptr<QuicProofVerifierJob> owned = std::move(it->second);
  active_jobs_.erase(it);
  return owned;
}

}  // namespace net
