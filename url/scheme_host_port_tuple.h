// The (scheme, host, port) triple of a URL, validated against the rules of
// its scheme.

#ifndef URL_SCHEME_HOST_PORT_TUPLE_H_
#define URL_SCHEME_HOST_PORT_TUPLE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "url/canonical_url.h"

namespace url {

class SchemeHostPortTuple {
 public:
  enum ConstructPolicy : int32_t {
    kCheckCanonicalization = 0,
    kAlreadyCanonicalized = 1,
  };

  // Invalid and empty.
  SchemeHostPortTuple();
  // Keeps the values only when they pass validation; else invalid.
  SchemeHostPortTuple(std::string scheme, std::string host, uint16_t port,
                      ConstructPolicy policy);
  // The tuple of a URL; invalid for URLs whose scheme forms none.
  explicit SchemeHostPortTuple(const CanonicalURL& url);

  bool IsValid() const { return !scheme_.empty(); }
  const std::string& scheme() const { return scheme_; }
  // Canonical; IPv6 literals keep their brackets.
  const std::string& host() const { return host_; }
  // 0 when the scheme has no port.
  uint16_t port() const { return port_; }

  // "scheme://host", with ":port" unless it is the scheme's default (or the
  // scheme has none). Empty for an invalid tuple.
  std::string Serialize() const;
  // The URL "scheme://host[:port]" (with "/" for standard schemes).
  CanonicalURL ToURL() const;

  friend bool operator==(const SchemeHostPortTuple& a,
                         const SchemeHostPortTuple& b) {
    return a.port_ == b.port_ && a.scheme_ == b.scheme_ && a.host_ == b.host_;
  }

 private:
  uint16_t port_ = 0;
  std::string scheme_;
  std::string host_;
};

}  // namespace url

#endif  // URL_SCHEME_HOST_PORT_TUPLE_H_
