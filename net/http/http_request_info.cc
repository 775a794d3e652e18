/*
 * Defines the copy and move operations of the request description as memberwise ones and decides
 * whether a request may be replayed, where an explicit setting overrides the method.
 */
#include "net/http/http_request_info.h"

#include "net/http/http_util.h"

namespace net {

HttpRequestInfo::HttpRequestInfo() = default;
HttpRequestInfo::HttpRequestInfo(const HttpRequestInfo&) = default;
HttpRequestInfo& HttpRequestInfo::operator=(const HttpRequestInfo&) = default;
HttpRequestInfo::HttpRequestInfo(HttpRequestInfo&&) = default;
HttpRequestInfo& HttpRequestInfo::operator=(HttpRequestInfo&&) = default;
HttpRequestInfo::~HttpRequestInfo() = default;

bool HttpRequestInfo::IsIdempotent() const {
  switch (idempotency) {
    case Idempotency::kDefault:
      return HttpText::IsSafeMethod(method);
    case Idempotency::kIdempotent:
      return true;
    case Idempotency::kNotIdempotent:
      return false;
  }
  // Reached only for a value outside the enum, which then counts as not idempotent.
  return false;
}

}  // namespace net
