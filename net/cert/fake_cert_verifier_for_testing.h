// Test-only: a CertVerifier that answers from results the test sets, at
// once or (when asynchronous) through a task posted to the calling
// sequence, keeping the interface's rules on handles and cancellation. It
// verifies nothing. Header-only, so that nothing of it enters the library.

#ifndef NET_CERT_FAKE_CERT_VERIFIER_FOR_TESTING_H_
#define NET_CERT_FAKE_CERT_VERIFIER_FOR_TESTING_H_

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier.h"

namespace net {

class FakeCertVerifier : public CertVerifier {
 public:
  // Requests that no rule matches get `default_error` and a result whose
  // verified chain is the certificate as given.
  explicit FakeCertVerifier(int default_error)
      : default_error_(default_error) {}
  ~FakeCertVerifier() override = default;

  // Requests for a chain equal to `certificate` and for `hostname` get
  // `result` and `error`.
  void AddResultForCertAndHost(const X509CertificateRef& certificate,
                               const std::string& hostname,
                               const CertVerifyResult& result, int error) {
    rules_.push_back({certificate, hostname, result, error});
  }
  void set_async(bool async) { async_ = async; }
  // What Verify2QwacBinding hands its callback.
  void set_qwac_result(X509CertificateRef qwac) { qwac_ = std::move(qwac); }

  int requests() const { return requests_; }
  const CertVerifierConfig& config() const { return config_; }
  bool HasObserver(CertVerifierObserver* observer) const {
    return observers_.contains(observer);
  }
  void NotifyObservers() {
    for (CertVerifierObserver* observer : observers_)
      observer->OnCertVerifierChanged();
  }

  [[nodiscard]] int Verify(const CertVerifyRequestParams& params,
                           CertVerifyResult* verify_result,
                           NetCompletionCallback callback,
                           std::unique_ptr<CertVerifierRequest>* out_request,
                           const SourcedNetLog&) override {
    out_request->reset();
    ++requests_;
    CertVerifyResult result;
    result.verified_cert = params.certificate();
    int error = default_error_;
    for (const Rule& rule : rules_) {
      if (rule.certificate->SameChain(*params.certificate()) &&
          rule.hostname == params.hostname()) {
        result = rule.result;
        error = rule.error;
        break;
      }
    }
    if (!async_) {
      *verify_result = result;
      return error;
    }
    auto request = std::make_unique<Request>(verify_result, std::move(callback),
                                             std::move(result), error);
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(&Request::Complete, request->weak_handle(),
                            weak_factory_.GetWeakHandle()));
    *out_request = std::move(request);
    return ERR_IO_PENDING;
  }

  void Verify2QwacBinding(const std::string&, const std::string&,
                          const X509CertificateRef&, QwacCallback callback,
                          const SourcedNetLog&) override {
    CHECK(callback) << "a two-QWAC verification without a callback";
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(std::move(callback), qwac_));
  }

  void SetConfig(const CertVerifierConfig& config) override {
    config_ = config;
  }
  void AddObserver(CertVerifierObserver* observer) override {
    observers_.insert(observer);
  }
  void RemoveObserver(CertVerifierObserver* observer) override {
    observers_.erase(observer);
  }

 private:
  struct Rule {
    X509CertificateRef certificate;
    std::string hostname;
    CertVerifyResult result;
    int error;
  };

  class Request : public CertVerifierRequest {
   public:
    Request(CertVerifyResult* out, NetCompletionCallback callback,
            CertVerifyResult result, int error)
        : out_(out),
          callback_(std::move(callback)),
          result_(std::move(result)),
          error_(error) {}

    base::WeakHandle<Request> weak_handle() {
      return weak_factory_.GetWeakHandle();
    }

    // Runs only while the handle lives; does nothing once the verifier is
    // gone, which abandons the request.
    void Complete(base::WeakHandle<FakeCertVerifier> verifier) {
      if (!verifier) return;
      *out_ = std::move(result_);
      std::move(callback_).Run(error_);
    }

   private:
    CertVerifyResult* out_;
    NetCompletionCallback callback_;
    CertVerifyResult result_;
    int error_;
    base::WeakHandleFactory<Request> weak_factory_{this};
  };

  const int default_error_;
  bool async_ = false;
  X509CertificateRef qwac_;
  std::vector<Rule> rules_;
  int requests_ = 0;
  CertVerifierConfig config_;
  std::set<CertVerifierObserver*> observers_;
  base::WeakHandleFactory<FakeCertVerifier> weak_factory_{this};
};

}  // namespace net

#endif  // NET_CERT_FAKE_CERT_VERIFIER_FOR_TESTING_H_
