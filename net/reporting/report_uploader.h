// Sends one JSON document of reports to one endpoint and tells the delivery
// agent how it went.

#ifndef NET_REPORTING_REPORT_UPLOADER_H_
#define NET_REPORTING_REPORT_UPLOADER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "net/base/isolation_info.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class URLRequest;
class URLRequestContext;

enum class UploadOutcome : int32_t {
  SUCCESS = 0,
  // The endpoint answered 410: it should be forgotten.
  ENDPOINT_GONE = 1,
  FAILURE = 2,
};

class ReportUploader {
 public:
  using UploadCallback = base::SingleUseCallback<void(UploadOutcome)>;

  // Shown each request the uploader makes, before it starts.
  using RequestCallback = base::ReusableCallback<void(URLRequest*)>;

  // Uploads with requests of `context`, which must outlive the uploader.
  // Destroying it fails every upload still in flight.
  static std::unique_ptr<ReportUploader> Create(
      URLRequestContext* context, RequestCallback on_request = {});

  virtual ~ReportUploader() = default;

  // Posts `document` to `url`. An endpoint of another origin than
  // `report_origin` is asked first with a CORS preflight, and then never
  // gets credentials. `max_depth` is the deepest upload depth among the
  // reports.
  virtual void StartUpload(const url::SecurityOrigin& report_origin,
                           const url::CanonicalURL& url,
                           const IsolationInfo& isolation_info,
                           std::string document, int32_t max_depth,
                           bool eligible_for_credentials,
                           UploadCallback callback) = 0;
  // Destroys every upload in flight without running its callback.
  virtual void DropAllUploads() = 0;
  virtual size_t PendingUploadCount() const = 0;
};

}  // namespace net

#endif  // NET_REPORTING_REPORT_UPLOADER_H_
