/*
 * Compares exact text, so "get" or an empty method yields false.
 */
#include "net/base/safe_http_method.h"

namespace net {

bool IsSafeHttpMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "TRACE" ||
         method == "OPTIONS";
}

}  // namespace net
