// QuicProofVerifier: checks the certificate chain a QUIC server presents
// (and, for the older QUIC crypto handshake, its server-config signature)
// through the CertVerifier, then applies public-key pins and the rule that
// a chain must end at a known root unless the host may use a locally
// installed one. Each verification is a QuicProofVerifierJob; the
// verifier owns the jobs still waiting for the CertVerifier.

#ifndef NET_QUIC_CRYPTO_QUIC_PROOF_VERIFIER_H_
#define NET_QUIC_CRYPTO_QUIC_PROOF_VERIFIER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/base/network_anonymization_key.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/x509_certificate.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_version.h"

namespace net {

class TlsHostSecurityPolicy;

// What the verifier answers at once.
enum class QuicAsyncStatus : int32_t {
  QUIC_SUCCESS = 0,
  QUIC_FAILURE = 1,
  QUIC_PENDING = 2,
};

// The per-handshake context.
struct QuicProofVerifyContext {
  int32_t cert_verify_flags = 0;
  SourcedNetLog net_log;
};
using ProofVerifyContext = QuicProofVerifyContext;

// What a verification found, handed to the connection either way.
struct QuicProofVerifyDetails {
  std::unique_ptr<QuicProofVerifyDetails> Clone() const {
    return std::make_unique<QuicProofVerifyDetails>(*this);
  }

  CertVerifyResult cert_verify_result;
  // Pins were bypassed by a locally added trust anchor.
  bool pkp_bypassed = false;
  // Certificate errors on this host must not be overridable.
  bool is_fatal_cert_error = false;
  // What the CertVerifier answered.
  int cert_verify_error = OK;
};

// Runs once for a verification that answered QUIC_PENDING.
using QuicProofVerifierCallback = base::SingleUseCallback<void(
    bool ok, const std::string& error_details,
    std::unique_ptr<QuicProofVerifyDetails> details)>;

class QuicProofVerifier;

// One verification.
class QuicProofVerifierJob {
 public:
  QuicProofVerifierJob(QuicProofVerifier* verifier, CertVerifier* cert_verifier,
                       TlsHostSecurityPolicy* transport_security_state,
                       int32_t cert_verify_flags, const SourcedNetLog& net_log);
  QuicProofVerifierJob(const QuicProofVerifierJob&) = delete;
  QuicProofVerifierJob& operator=(const QuicProofVerifierJob&) = delete;
  // Cancels a CertVerifier request still running.
  ~QuicProofVerifierJob();

  [[nodiscard]] QuicAsyncStatus VerifyProof(
      const std::string& hostname, uint16_t port,
      const std::string& server_config, QuicVersion version,
      std::string_view chlo_hash, const std::vector<std::string>& certs,
      const std::string& cert_sct, const std::string& signature,
      std::string* error_details,
      std::unique_ptr<QuicProofVerifyDetails>* details,
      QuicProofVerifierCallback callback);
  [[nodiscard]] QuicAsyncStatus VerifyCertChain(
      const std::string& hostname, uint16_t port,
      const std::vector<std::string>& certs, const std::string& ocsp_response,
      const std::string& cert_sct, std::string* error_details,
      std::unique_ptr<QuicProofVerifyDetails>* details,
      QuicProofVerifierCallback callback);

 private:
  enum State { STATE_NONE = 0, STATE_VERIFY_CERT = 1, STATE_VERIFY_CERT_COMPLETE = 2 };

  bool GetX509Certificate(const std::vector<std::string>& certs,
                          std::string* error_details,
                          std::unique_ptr<QuicProofVerifyDetails>* details);
  [[nodiscard]] bool VerifySignature(const std::string& signed_data,
                                     std::string_view chlo_hash,
                                     const std::string& signature,
                                     const std::string& cert);
  [[nodiscard]] QuicAsyncStatus VerifyCert(
      const std::string& hostname, uint16_t port,
      const std::string& ocsp_response, const std::string& cert_sct,
      std::string* error_details,
      std::unique_ptr<QuicProofVerifyDetails>* details,
      QuicProofVerifierCallback callback);
  [[nodiscard]] int DoLoop(int rv);
  [[nodiscard]] int DoVerifyCert(int rv);
  [[nodiscard]] int DoVerifyCertComplete(int rv);
  void OnIOComplete(int rv);

  QuicProofVerifier* const verifier_;
  CertVerifier* const cert_verifier_;
  TlsHostSecurityPolicy* const transport_security_state_;
  std::unique_ptr<QuicProofVerifyDetails> verify_details_;
  std::unique_ptr<CertVerifierRequest> cert_verifier_request_;
  QuicProofVerifierCallback callback_;
  std::string hostname_;
  uint16_t port_ = 0;
  std::string ocsp_response_;
  std::string cert_sct_;
  X509CertificateRef cert_;
  const int32_t cert_verify_flags_;
  State next_state_ = STATE_NONE;
  const base::MonotonicTime start_time_;
  const SourcedNetLog net_log_;
  std::string error_details_;
  base::WeakHandleFactory<QuicProofVerifierJob> weak_factory_{this};
};

class QuicProofVerifier {
 public:
  // None of the pointers is owned; `cert_verifier` and
  // `transport_security_state` must be present. The empty name in
  // `hostnames_to_allow_unknown_roots` allows every host.
  QuicProofVerifier(CertVerifier* cert_verifier,
                    TlsHostSecurityPolicy* transport_security_state,
                    std::set<std::string> hostnames_to_allow_unknown_roots,
                    const NetworkAnonymizationKey& network_anonymization_key);
  QuicProofVerifier(const QuicProofVerifier&) = delete;
  QuicProofVerifier& operator=(const QuicProofVerifier&) = delete;
  // Pending jobs go with it; their callbacks never run.
  virtual ~QuicProofVerifier();

  // The older QUIC crypto handshake's check.
  [[nodiscard]] QuicAsyncStatus VerifyProof(
      const std::string& hostname, uint16_t port,
      const std::string& server_config, QuicVersion version,
      std::string_view chlo_hash, const std::vector<std::string>& certs,
      const std::string& cert_sct, const std::string& signature,
      const QuicProofVerifyContext* context, std::string* error_details,
      std::unique_ptr<QuicProofVerifyDetails>* details,
      QuicProofVerifierCallback callback);
  // The TLS 1.3 handshake's check; `out_alert` is left alone. A verifier
  // that accepts servers by other means than their chain overrides it.
  [[nodiscard]] virtual QuicAsyncStatus VerifyCertChain(
      const std::string& hostname, uint16_t port,
      const std::vector<std::string>& certs, const std::string& ocsp_response,
      const std::string& cert_sct, const QuicProofVerifyContext* context,
      std::string* error_details,
      std::unique_ptr<QuicProofVerifyDetails>* details, uint8_t* out_alert,
      QuicProofVerifierCallback callback);
  std::unique_ptr<QuicProofVerifyContext> CreateDefaultContext() const {
    return std::make_unique<QuicProofVerifyContext>();
  }

  const std::set<std::string>& hostnames_to_allow_unknown_roots() const {
    return hostnames_to_allow_unknown_roots_;
  }
  size_t num_pending_jobs() const { return active_jobs_.size(); }

 private:
  friend class QuicProofVerifierJob;
  // Takes a finished job out of the map, for its caller to destroy.
  std::unique_ptr<QuicProofVerifierJob> ReleaseJob(QuicProofVerifierJob* job);

  CertVerifier* const cert_verifier_;
  TlsHostSecurityPolicy* const transport_security_state_;
  const std::set<std::string> hostnames_to_allow_unknown_roots_;
  const NetworkAnonymizationKey network_anonymization_key_;
  std::map<QuicProofVerifierJob*, std::unique_ptr<QuicProofVerifierJob>>
      active_jobs_;
};

}  // namespace net

#endif  // NET_QUIC_CRYPTO_QUIC_PROOF_VERIFIER_H_
