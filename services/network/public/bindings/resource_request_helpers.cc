#include "services/network/public/bindings/resource_request_helpers.h"

#include <optional>
#include <string>

#include "services/network/public/bindings/record_read_checks.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network::lumom {

namespace {

// Isolation request types.
constexpr int32_t kTopFrame = 0;
constexpr int32_t kSubFrame = 1;

OriginRecord RecordOf(const url::SecurityOrigin& origin) {
  OriginRecord record;
  record.scheme = origin.tuple().scheme();
  record.host = origin.tuple().host();
  record.port = origin.tuple().port();
  if (const std::optional<base::RandomToken> nonce =
          origin.NonceForSerialization()) {
    record.nonce = TokenRecord{nonce->high(), nonce->low()};
  }
  return record;
}

// Made once, on first use, for the life of the process.
base::CrashKeyHandle* Annotation(int which) {
  static base::CrashKeyHandle* const keys[] = {
      base::CrashKey::Create("request_url", base::CrashKey::kLarge),
      base::CrashKey::Create("request_initiator", base::CrashKey::kMedium),
      base::CrashKey::Create("request_resource_type", base::CrashKey::kSmall),
  };
  return keys[which];
}

}  // namespace

void ApplyRedirectToRequest(ResourceRequest* request,
                            const RedirectDescriptor& redirect) {
  const url::CanonicalURL new_url(redirect.new_url);
  request->url = URLRecord{new_url.spec()};
  request->method = redirect.new_method;
  const url::CanonicalURL referrer(redirect.new_referrer);
  request->referrer =
      URLRecord{referrer.is_valid() ? referrer.spec() : std::string()};
  request->referrer_policy = redirect.new_referrer_policy;
  request->site_for_cookies = redirect.new_site_for_cookies;
  if (!request->trusted_params) return;
  IsolationInfo& info = request->trusted_params->isolation_info;
  const OriginRecord origin = RecordOf(url::SecurityOrigin(new_url));
  if (info.request_type == kTopFrame) {
    info.top_frame_origin = origin;
    info.frame_origin = origin;
  } else if (info.request_type == kSubFrame) {
    info.frame_origin = origin;
  }
}

std::string RequestCrashKeys::UrlText(const ResourceRequest& request) {
  return request.url.url;
}

std::string RequestCrashKeys::InitiatorText(const ResourceRequest& request) {
  if (!request.request_initiator) return "nullptr";
  const std::optional<url::SecurityOrigin> origin =
      OriginOf(*request.request_initiator);
  return origin ? origin->Serialize() : "null";
}

std::string RequestCrashKeys::ResourceTypeText(const ResourceRequest& request) {
  return std::to_string(request.resource_type);
}

RequestCrashKeys::RequestCrashKeys(const ResourceRequest& request)
    : url_(Annotation(0), UrlText(request)),
      initiator_(Annotation(1), InitiatorText(request)),
      resource_type_(Annotation(2), ResourceTypeText(request)) {}

RequestCrashKeys::~RequestCrashKeys() = default;

}  // namespace network::lumom
