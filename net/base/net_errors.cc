/*
 * Turns error codes into names and tests them for membership in a few groups. The names come from
 * net_error_list.h, expanded into a switch, so a code added there is named here without an edit.
 */
#include "net/base/net_errors.h"

#include "base/notreached.h"

namespace net {

namespace {

// The bare name of a listed code, or nullptr.
const char* ErrorName(int error) {
  switch (error) {
// Two entries with the same code would be duplicate case labels and fail to compile.
#define NET_ERROR(name, code) \
  case code:                  \
    return #name;
#include "net/base/net_error_list.h"
#undef NET_ERROR
    default:
      return nullptr;
  }
}

}  // namespace

std::string NetErrorToShortName(int error) {
  if (error == OK) return "OK";
  const char* name = ErrorName(error);
  if (!name) {
    // A fixed place in the prefix: it does not shift as this file changes.
    DUMP_WILL_BE_NOTREACHED_AT(base::SourceLocation(
        "NetErrorToShortName", "../../net/base/net_errors.cc", 51))
        << error;
    name = "<unknown>";
  }
  return std::string("ERR_") + name;
}

std::string NetErrorToName(int error) {
  return "net::" + NetErrorToShortName(error);
}

bool IsCertificateNetError(int error) {
  // The codes are negative and run downwards, so the first of the band is its largest;
  // ERR_CERT_END itself is left out.
  return (error <= ERR_CERT_COMMON_NAME_INVALID && error > ERR_CERT_END) ||
         error == ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN;
}

bool IsClientCertNetError(int error) {
  switch (error) {
    case ERR_BAD_SSL_CLIENT_AUTH_CERT:
    case ERR_SSL_CLIENT_AUTH_PRIVATE_KEY_ACCESS_DENIED:
    case ERR_SSL_CLIENT_AUTH_CERT_NO_PRIVATE_KEY:
    case ERR_SSL_CLIENT_AUTH_SIGNATURE_FAILED:
    case ERR_SSL_CLIENT_AUTH_NO_COMMON_ALGORITHMS:
      return true;
    default:
      return false;
  }
}

bool IsNameNotResolvedError(int error) {
  return error == ERR_NAME_NOT_RESOLVED;
}

}  // namespace net
