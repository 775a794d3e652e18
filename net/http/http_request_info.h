// HttpRequestInfo: the description of one request handed to a transaction.

#ifndef NET_HTTP_HTTP_REQUEST_INFO_H_
#define NET_HTTP_HTTP_REQUEST_INFO_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/allocator/heap/guarded_ptr.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/network_handle.h"
#include "net/base/network_isolation_key.h"
#include "net/base/privacy_mode.h"
#include "net/dns/resolution_records.h"
#include "net/http/connection_management_config.h"
#include "net/http/http_request_headers.h"
#include "net/http/shared_dictionary.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class UploadDataStream;

// Whether the request may be replayed (sent as early data, retried).
enum class Idempotency : int32_t {
  kDefault = 0,  // Decided by the method: safe methods are idempotent.
  kIdempotent = 1,
  kNotIdempotent = 2,
};

struct HttpRequestInfo {
  HttpRequestInfo();
  HttpRequestInfo(const HttpRequestInfo&);
  HttpRequestInfo& operator=(const HttpRequestInfo&);
  HttpRequestInfo(HttpRequestInfo&&);
  HttpRequestInfo& operator=(HttpRequestInfo&&);
  ~HttpRequestInfo();

  // Whether the request may be replayed, from `idempotency` and the method.
  bool IsIdempotent() const;

  url::CanonicalURL url;
  std::string method;
  NetworkIsolationKey network_isolation_key;
  // Partitions the connections and the authentication of the request.
  NetworkAnonymizationKey network_anonymization_key;
  // Merged over the headers the transaction generates.
  HttpRequestHeaders extra_headers;
  // Not owned: copies share the body.
  base::allocator::GuardedPtr<UploadDataStream> upload_data_stream;
  int32_t load_flags = 0;
  // Anything but kDisabled keeps server credentials off the request.
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  // Copied into network error reports about this request.
  int32_t reporting_upload_depth = 0;
  std::optional<url::SecurityOrigin> initiator;
  Idempotency idempotency = Idempotency::kDefault;
  // Sent with the urgency in HTTP/2's priority field: the response may be
  // processed in pieces.
  bool priority_incremental = false;
  // How resolving the request's host may use secure DNS.
  SecureDnsPolicy secure_dns_policy = SecureDnsPolicy::kAllow;
  // The unique-id hash of the request's traffic annotation, -1 when not
  // given; the stream factory records it with the connections it makes.
  int32_t traffic_annotation_hash = -1;
  // The network the request's connections are bound to; none by default.
  NetworkHandle target_network = kInvalidNetworkHandle;
  // The request navigates to a document.
  bool is_navigation_to_document = false;
  // The top-frame origin of the request's isolation, when known.
  std::optional<url::SecurityOrigin> top_frame_origin;
  // The request loads a document into a subframe.
  bool is_subframe_document_resource = false;
  // The request is a main-frame navigation.
  bool is_main_frame_navigation = false;
  // The resource may be shared between isolation keys: its cache key
  // carries no isolation part.
  bool is_shared_resource = false;
  // The origin of the frame the request is for, when known.
  std::optional<url::SecurityOrigin> frame_origin;
  // Passed unchanged to the connections that serve the request.
  std::optional<ConnectionManagementConfig> connection_management_config;
  // Finds a dictionary the response may be compressed against; null when
  // the request may use none.
  SharedDictionaryGetter dictionary_getter;
  // The HTTP cache reads no entry written in a run before this one.
  std::optional<int64_t> clear_run_id;
  // The run the HTTP cache records in the entries this request writes.
  std::optional<int64_t> current_run_id;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_REQUEST_INFO_H_
