// CertVerifier: the contract every certificate verifier of a request
// context keeps. A TLS connection hands it the server's chain and host
// name and gets back a CertVerifyResult, now or later through a callback.
//
//   std::unique_ptr<CertVerifierRequest> request;
//   int rv = verifier->Verify(params, &result, std::move(callback), &request,
//                             net_log);
//   if (rv == ERR_IO_PENDING) ...  // the callback runs later, unless
//                                  // `request` is destroyed first
//
// Verifiers and their request handles live on the network thread.
// Destroying a verifier abandons its pending requests: their callbacks
// never run.

#ifndef NET_CERT_CERT_VERIFIER_H_
#define NET_CERT_CERT_VERIFIER_H_

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "net/base/net_completion_callback.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/x509_certificate.h"
#include "net/log/sourced_net_log.h"

namespace net {

// Flags of one request (published in the net log as "certVerifierFlags").
enum CertVerifierFlags : int32_t {
  VERIFY_DISABLE_NETWORK_FETCHES = 1 << 0,
  VERIFY_SXG_CT_REQUIREMENTS = 1 << 1,
};

// Flags of the verification procedure ("certVerifyFlags"): the
// configuration's two switches, then the request flags shifted by two. In
// a scope of their own, since two of them share the request flags' names.
struct CertVerifyProcFlags {
  enum : int32_t {
    VERIFY_REV_CHECKING_ENABLED = 1 << 0,
    VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS = 1 << 1,
    VERIFY_DISABLE_NETWORK_FETCHES = 1 << 2,
    VERIFY_SXG_CT_REQUIREMENTS = 1 << 3,
  };
};

struct CertVerifierConfig {
  // Ask for online revocation checking.
  bool rev_checking_enabled = false;
  // Require revocation checking for chains that end at a locally added
  // anchor rather than a known root.
  bool rev_checking_required_local_anchors = false;

  friend bool operator==(const CertVerifierConfig&,
                         const CertVerifierConfig&) = default;
};

// One verification request. Its key, a SHA-256 over every field with a
// length before each, identifies the request for caches and for joining
// requests in flight.
class CertVerifyRequestParams {
 public:
  using Key = std::array<uint8_t, 32>;

  // `certificate` must not be null.
  CertVerifyRequestParams(X509CertificateRef certificate, std::string hostname,
                          int32_t flags, std::string ocsp_response,
                          std::string sct_list);
  CertVerifyRequestParams(const CertVerifyRequestParams&);
  CertVerifyRequestParams& operator=(const CertVerifyRequestParams&);
  ~CertVerifyRequestParams();

  const X509CertificateRef& certificate() const { return certificate_; }
  const std::string& hostname() const { return hostname_; }
  int32_t flags() const { return flags_; }
  const std::string& ocsp_response() const { return ocsp_response_; }
  const std::string& sct_list() const { return sct_list_; }
  const Key& key() const { return key_; }

  friend bool operator==(const CertVerifyRequestParams& a,
                         const CertVerifyRequestParams& b) {
    return a.key_ == b.key_;
  }
  friend std::strong_ordering operator<=>(const CertVerifyRequestParams& a,
                                          const CertVerifyRequestParams& b) {
    return a.key_ <=> b.key_;
  }

 private:
  X509CertificateRef certificate_;
  std::string hostname_;
  int32_t flags_;
  std::string ocsp_response_;
  std::string sct_list_;
  Key key_;
};

// The handle of one pending verification. Destroying it cancels the
// request: its callback never runs and its result is never written.
class CertVerifierRequest {
 public:
  CertVerifierRequest() = default;
  CertVerifierRequest(const CertVerifierRequest&) = delete;
  CertVerifierRequest& operator=(const CertVerifierRequest&) = delete;
  virtual ~CertVerifierRequest() = default;
};

// Told when a change (a new procedure, new trust data) could alter later
// results, so that holders of cached results drop them.
class CertVerifierObserver {
 public:
  virtual ~CertVerifierObserver() = default;
  virtual void OnCertVerifierChanged() = 0;
};

class CertVerifier {
 public:
  using QwacCallback = base::SingleUseCallback<void(X509CertificateRef)>;

  CertVerifier() = default;
  CertVerifier(const CertVerifier&) = delete;
  CertVerifier& operator=(const CertVerifier&) = delete;
  virtual ~CertVerifier() = default;

  // Verifies `params.certificate()` for `params.hostname()`. Any handle in
  // `*out_request` is destroyed first. A result other than ERR_IO_PENDING
  // is final and `*verify_result` is filled. On ERR_IO_PENDING,
  // `*out_request` holds a handle, and later, on the calling sequence,
  // `*verify_result` is filled and `callback` runs once with the result,
  // unless the handle was destroyed first. OK means the chain is valid for
  // the host; an error is the one the result's status maps to, or another
  // error of the verifier.
  [[nodiscard]] virtual int Verify(
      const CertVerifyRequestParams& params, CertVerifyResult* verify_result,
      NetCompletionCallback callback,
      std::unique_ptr<CertVerifierRequest>* out_request,
      const SourcedNetLog& net_log) = 0;

  // Verifies a two-QWAC certificate binding for the certificate a TLS
  // connection presented; `callback` (never null) later gets the verified
  // qualified certificate, or null when the binding does not verify.
  virtual void Verify2QwacBinding(const std::string& binding,
                                  const std::string& hostname,
                                  const X509CertificateRef& tls_certificate,
                                  QwacCallback callback,
                                  const SourcedNetLog& net_log) = 0;

  virtual void SetConfig(const CertVerifierConfig& config) = 0;
  virtual void AddObserver(CertVerifierObserver* observer) = 0;
  virtual void RemoveObserver(CertVerifierObserver* observer) = 0;
};

}  // namespace net

#endif  // NET_CERT_CERT_VERIFIER_H_
