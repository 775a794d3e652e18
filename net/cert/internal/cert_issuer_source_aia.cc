#include "net/cert/internal/cert_issuer_source_aia.h"

#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/x509_certificate.h"

namespace net {
namespace {

// The fetches of one certificate, collected in the order they were issued.
class AiaRequest : public pki::CertIssuerSource::Request {
 public:
  explicit AiaRequest(
      std::vector<std::unique_ptr<CertNetFetcher::Request>> fetches)
      : fetches_(std::move(fetches)) {}

  // One fetch per call; a fetch that failed or gave no certificate yields
  // an empty batch only when it was the last one.
  void GetNext(pki::ParsedCertificateList* issuers) override {
    while (next_ < fetches_.size()) {
      std::unique_ptr<CertNetFetcher::Request> fetch =
          std::move(fetches_[next_++]);
      int error = ERR_FAILED;
      std::vector<uint8_t> bytes;
      fetch->WaitForResult(&error, &bytes);
      if (error != OK || bytes.empty()) continue;
      // A fetched certificate is taken as DER, as the certificate object
      // takes any buffer; a body that does not parse gives nothing.
      pki::CertErrors errors;
      auto cert = pki::ParsedCertificate::Create(
          ShareCertBuffer(bytes), pki::ParseCertificateOptions(), &errors);
      if (!cert) continue;
      issuers->push_back(std::move(cert));
      return;
    }
  }

 private:
  std::vector<std::unique_ptr<CertNetFetcher::Request>> fetches_;
  size_t next_ = 0;
};

}  // namespace

CertIssuerSourceAia::CertIssuerSourceAia(CertNetFetcher* fetcher)
    : fetcher_(fetcher) {}

CertIssuerSourceAia::~CertIssuerSourceAia() = default;

void CertIssuerSourceAia::SyncGetIssuersOf(const pki::ParsedCertificate*,
                                           pki::ParsedCertificateList*) {}

void CertIssuerSourceAia::AsyncGetIssuersOf(const pki::ParsedCertificate* cert,
                                            std::unique_ptr<Request>* out_req) {
  out_req->reset();
  if (!cert->has_authority_info_access()) return;
  std::vector<url::CanonicalURL> urls;
  for (std::string_view text : cert->ca_issuers_uris()) {
    url::CanonicalURL url(text);
    if (!url.is_valid()) {
      LOG(ERROR) << "invalid AIA URL: " << text;
      continue;
    }
    if (urls.size() < kMaxFetchesPerCert) {
      urls.push_back(std::move(url));
    } else {
      LOG(ERROR) << "kMaxFetchesPerCert exceeded, skipping";
    }
  }
  if (urls.empty()) return;
  std::vector<std::unique_ptr<CertNetFetcher::Request>> fetches;
  for (const url::CanonicalURL& url : urls) {
    fetches.push_back(
        fetcher_->FetchCaIssuers(url, kTimeoutMilliseconds, kMaxResponseBytes));
  }
  *out_req = std::make_unique<AiaRequest>(std::move(fetches));
}

}  // namespace net
