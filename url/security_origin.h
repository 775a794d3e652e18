// SecurityOrigin: the web origin of a URL. Either a tuple origin (scheme,
// host, port), or an opaque origin that equals only itself and its copies,
// identified by a random nonce and remembering the tuple it was derived from
// (its precursor).
//
// Values, used by one thread at a time. An opaque origin creates its nonce
// token lazily, even on read-only paths (copying, NonceForSerialization), so
// one whose token does not exist yet must not be shared between threads.

#ifndef URL_SECURITY_ORIGIN_H_
#define URL_SECURITY_ORIGIN_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/token.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace url {

// The identity of an opaque origin: a 128-bit token, created on first use.
class OpaqueNonce {
 public:
  // Not yet created.
  OpaqueNonce() = default;
  // `token` must not be zero.
  explicit OpaqueNonce(const base::RandomToken& token);

  // The token, created from the secure random source on first use.
  const base::RandomToken& Get() const;
  // The token as it is now; zero while not created.
  const base::RandomToken& raw_token() const { return token_; }

  // Equal tokens, where two uncreated nonces are equal only to themselves.
  bool operator==(const OpaqueNonce& other) const;

 private:
  mutable base::RandomToken token_;
};

class SecurityOrigin {
 public:
  // A new opaque origin with an empty precursor.
  SecurityOrigin();
  // The origin of `url`: that of the inner URL for "filesystem:", of the
  // nested URL for "blob:"; opaque when the URL forms no tuple.
  explicit SecurityOrigin(const CanonicalURL& url);

  // A tuple origin from values known to be canonical; opaque when invalid.
  static SecurityOrigin CreateFromCanonicalTuple(std::string scheme,
                                                 std::string host,
                                                 uint16_t port);
  // Another name for CreateFromCanonicalTuple.
  static SecurityOrigin FromNormalizedTuple(std::string scheme,
                                            std::string host, uint16_t port) {
    return CreateFromCanonicalTuple(std::move(scheme), std::move(host), port);
  }
  // A tuple origin from checked values (as read from IPC); nothing when
  // they do not form a canonical tuple.
  [[nodiscard]] static std::optional<SecurityOrigin> TupleOriginFromParts(
      std::string scheme, std::string host, uint16_t port);
  // An opaque origin with the given precursor (or an empty one, for empty
  // scheme and host and port 0) and nonce; nothing when the precursor is
  // invalid.
  [[nodiscard]] static std::optional<SecurityOrigin> OpaqueOriginFromParts(
      std::string scheme, std::string host, uint16_t port,
      const OpaqueNonce& nonce);

  // Copying creates the source's nonce token first, so copies compare equal.
  SecurityOrigin(const SecurityOrigin& other);
  SecurityOrigin& operator=(const SecurityOrigin& other);
  SecurityOrigin(SecurityOrigin&& other) noexcept = default;
  SecurityOrigin& operator=(SecurityOrigin&& other) noexcept = default;
  ~SecurityOrigin();

  bool opaque() const { return nonce_.has_value(); }
  // The tuple of a tuple origin; the precursor of an opaque one.
  const SchemeHostPortTuple& tuple() const { return tuple_; }

  // "null" for opaque origins, "file://" for file origins, else the tuple's.
  std::string Serialize() const;
  CanonicalURL ToURL() const;
  // The nonce token of an opaque origin (created if needed).
  std::optional<base::RandomToken> NonceForSerialization() const;

  bool SameAs(const SecurityOrigin& other) const;
  bool SameAsURLOrigin(const CanonicalURL& url) const;
  static bool IsSameOriginURLs(const CanonicalURL& a, const CanonicalURL& b);

  std::string DescribeForLog(bool include_nonce) const;
  // Base64 of a serial buffer with the (precursor's) serialisation and, for
  // opaque origins, the nonce halves. Never creates the token.
  std::optional<std::string> SerializeWithNonce() const;

 private:
  SecurityOrigin(SchemeHostPortTuple tuple, std::optional<OpaqueNonce> nonce);

  SchemeHostPortTuple tuple_;
  std::optional<OpaqueNonce> nonce_;
};

// Writes DescribeForLog(true).
std::ostream& operator<<(std::ostream& os, const SecurityOrigin& origin);

}  // namespace url

#endif  // URL_SECURITY_ORIGIN_H_
