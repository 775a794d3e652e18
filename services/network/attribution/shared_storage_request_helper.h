// Shared-storage writes announced by responses. An eligible request carries
// "Sec-Shared-Storage-Writable: ?1"; its eligibility follows the header over
// redirects; a "Shared-Storage-Write" response header becomes a batch of
// set, append, delete and clear operations handed to the client's
// network-service observer. The header is always removed from what the
// client sees.

#ifndef SERVICES_NETWORK_ATTRIBUTION_SHARED_STORAGE_REQUEST_HELPER_H_
#define SERVICES_NETWORK_ATTRIBUTION_SHARED_STORAGE_REQUEST_HELPER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "services/network/public/bindings/shared_storage.lumom.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "url/security_origin.h"

namespace net {
class URLRequest;
}

namespace network {

extern const base::Feature kSharedStorageTransactionalBatchUpdate;

inline constexpr char kSecSharedStorageWritableHeader[] =
    "Sec-Shared-Storage-Writable";
inline constexpr char kSharedStorageWriteHeader[] = "Shared-Storage-Write";

// One parsed operation and its own lock.
using SharedStorageMethodWithOptions = lumom::StorageMethodWithOptions;

// Lengths in UTF-16 code units.
inline constexpr size_t kMaxSharedStorageKeyOrValueLength = 2621440;

// The parsed operations of one "Shared-Storage-Write" value.
struct SharedStorageWriteBatch {
  std::vector<SharedStorageMethodWithOptions> methods;
  std::optional<std::string> batch_lock;
};

// Parses a "Shared-Storage-Write" value (a structured-field list); none
// when it does not parse. Unusable members and parameters are skipped.
[[nodiscard]] std::optional<SharedStorageWriteBatch> ParseSharedStorageWrites(
    std::string_view value);

// Whether `headers` hold "Sec-Shared-Storage-Writable" as the boolean true.
// Any other value is logged.
bool IsSharedStorageWritable(const net::HttpRequestHeaders& headers);

class SharedStorageRequestHelper {
 public:
  // `observer` may be null; it must outlive the helper.
  SharedStorageRequestHelper(bool shared_storage_writable_eligible,
                             lumom::URLLoaderNetworkServiceObserver* observer);
  SharedStorageRequestHelper(const SharedStorageRequestHelper&) = delete;
  SharedStorageRequestHelper& operator=(const SharedStorageRequestHelper&) =
      delete;
  ~SharedStorageRequestHelper();

  // Sets "Sec-Shared-Storage-Writable: ?1" on `request` when eligible and
  // observed.
  void AddWritableHeader(net::URLRequest& request);

  // A redirect followed with these header changes.
  void UpdateWritableEligible(const std::vector<std::string>& removed_headers,
                              const net::HttpRequestHeaders& modified_headers);

  // Handles the "Shared-Storage-Write" header of a redirect or the final
  // response: `response_headers` is the copy the client will see (may be
  // null), `request_origin` the origin of the request's current URL. True
  // when the observer was called and `done` runs at its answer; false when
  // `done` was dropped.
  [[nodiscard]] bool ProcessResponse(net::HttpResponseHeaders* response_headers,
                                     const url::SecurityOrigin& request_origin,
                                     base::SingleUseCallback<void()> done);

  bool shared_storage_writable_eligible() const {
    return shared_storage_writable_eligible_;
  }

 private:
  bool shared_storage_writable_eligible_;
  lumom::URLLoaderNetworkServiceObserver* const observer_;
  base::WeakHandleFactory<SharedStorageRequestHelper> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_ATTRIBUTION_SHARED_STORAGE_REQUEST_HELPER_H_
