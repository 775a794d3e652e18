// The phase ("dns", "connection" or "application") and the report type that
// Network Error Logging gives a request's network error.

#ifndef NET_REPORTING_NEL_ERROR_CLASSIFICATION_H_
#define NET_REPORTING_NEL_ERROR_CLASSIFICATION_H_

#include <string_view>

namespace net {

struct NelErrorClass {
  std::string_view phase;
  std::string_view type;
};

// OK is "application" / "ok". Errors without a type of their own are
// "unknown", in the "connection" phase for certificate errors.
NelErrorClass ClassifyNelError(int error);

}  // namespace net

#endif  // NET_REPORTING_NEL_ERROR_CLASSIFICATION_H_
