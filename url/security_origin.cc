/*
 * Derives the origin of a URL, compares origins and writes them out as text. An origin is opaque
 * exactly when nonce_ holds a value; tuple_ is then the precursor and may be invalid. The nonce
 * token stays zero until OpaqueNonce::Get is called, which copying and NonceForSerialization do,
 * while comparing, logging and SerializeWithNonce look at it as it stands. The factories from
 * parts differ in whether they check the host and in how they report parts that are refused.
 */
#include "url/security_origin.h"

#include <utility>

#include "base/base64.h"
#include "base/check.h"
#include "base/serial_buffer.h"

namespace url {

namespace {

// The tuple a URL's origin is taken from.
SchemeHostPortTuple OriginTupleOf(const CanonicalURL& url) {
  // A filesystem URL has no authority of its own, so a tuple made from it directly would be
  // invalid; the inner URL supplies the origin.
  if (url.IsFileSystemScheme())
    return url.inner() ? SchemeHostPortTuple(*url.inner())
                       : SchemeHostPortTuple();
  if (url.HasScheme("blob"))
    return SchemeHostPortTuple(CanonicalURL(url.ContentView()));
  return SchemeHostPortTuple(url);
}

}  // namespace

OpaqueNonce::OpaqueNonce(const base::RandomToken& token) : token_(token) {
  // Zero means "not created yet", so a zero token accepted here would be replaced by a random one
  // at the next Get.
  CHECK(!token_.IsZero());
}

const base::RandomToken& OpaqueNonce::Get() const {
  if (token_.IsZero())
    token_ = base::CreateOpaqueToken().token();
  return token_;
}

// Two uncreated nonces both hold zero, so equal tokens alone do not prove identity and the
// addresses decide. Comparing does not create a token.
bool OpaqueNonce::operator==(const OpaqueNonce& other) const {
  return token_ == other.token_ && (!token_.IsZero() || this == &other);
}

SecurityOrigin::SecurityOrigin() : nonce_(OpaqueNonce()) {}

SecurityOrigin::SecurityOrigin(SchemeHostPortTuple tuple,
                               std::optional<OpaqueNonce> nonce)
    : tuple_(std::move(tuple)), nonce_(std::move(nonce)) {}

// Starts out opaque, so each early return leaves a complete opaque origin with an empty precursor.
// The nonce is dropped only once a valid tuple is in place.
SecurityOrigin::SecurityOrigin(const CanonicalURL& url)
    : nonce_(OpaqueNonce()) {
  if (!url.is_valid())
    return;
  SchemeHostPortTuple tuple = OriginTupleOf(url);
  if (!tuple.IsValid())
    return;
  tuple_ = std::move(tuple);
  nonce_.reset();
}

SecurityOrigin SecurityOrigin::CreateFromCanonicalTuple(std::string scheme,
                                                        std::string host,
                                                        uint16_t port) {
  SchemeHostPortTuple tuple(std::move(scheme), std::move(host), port,
                            SchemeHostPortTuple::kAlreadyCanonicalized);
  if (!tuple.IsValid())
    return SecurityOrigin();
  return SecurityOrigin(std::move(tuple), std::nullopt);
}

std::optional<SecurityOrigin> SecurityOrigin::TupleOriginFromParts(
    std::string scheme, std::string host, uint16_t port) {
  SchemeHostPortTuple tuple(std::move(scheme), std::move(host), port,
                            SchemeHostPortTuple::kCheckCanonicalization);
  if (!tuple.IsValid())
    return std::nullopt;
  return SecurityOrigin(std::move(tuple), std::nullopt);
}

std::optional<SecurityOrigin> SecurityOrigin::OpaqueOriginFromParts(
    std::string scheme, std::string host, uint16_t port,
    const OpaqueNonce& nonce) {
  // Must be worked out before the next statement, which moves `scheme` and `host` away.
  const bool anonymous = scheme.empty() && host.empty() && port == 0;
  SchemeHostPortTuple precursor(std::move(scheme), std::move(host), port,
                                SchemeHostPortTuple::kCheckCanonicalization);
  // Empty parts form an invalid tuple too, so `anonymous` tells them from bad ones: ("", "", 0)
  // goes on with an empty precursor, while ("https", "H", 443) yields nothing.
  if (!precursor.IsValid() && !anonymous)
    return std::nullopt;
  return SecurityOrigin(std::move(precursor), OpaqueNonce(nonce.Get()));
}

SecurityOrigin::SecurityOrigin(const SecurityOrigin& other)
    : tuple_(other.tuple_) {
  // Copying a token that is still zero would let source and copy each draw their own later, and
  // they would then differ.
  if (other.nonce_)
    nonce_.emplace(other.nonce_->Get());
}

SecurityOrigin& SecurityOrigin::operator=(const SecurityOrigin& other) {
  // On self-assignment, emplace would destroy the nonce that its own argument refers to.
  if (this != &other) {
    tuple_ = other.tuple_;
    if (other.nonce_)
      nonce_.emplace(other.nonce_->Get());
    else
      nonce_.reset();
  }
  return *this;
}

SecurityOrigin::~SecurityOrigin() = default;

std::string SecurityOrigin::Serialize() const {
  if (opaque())
    return "null";
  // The host of a file origin is left out of the text, but SameAs still compares it.
  if (tuple_.scheme() == "file")
    return "file://";
  return tuple_.Serialize();
}

CanonicalURL SecurityOrigin::ToURL() const {
  if (opaque())
    return CanonicalURL();
  if (tuple_.scheme() == "file")
    return CanonicalURL("file:///");
  return tuple_.ToURL();
}

std::optional<base::RandomToken> SecurityOrigin::NonceForSerialization()
    const {
  if (!nonce_)
    return std::nullopt;
  return nonce_->Get();
}

// Precursors count as well: opaque origins with the same token but different precursors are not
// the same. By the last line both sides are known to be of one kind, so other.nonce_ is set
// whenever it is read.
bool SecurityOrigin::SameAs(const SecurityOrigin& other) const {
  if (!(tuple_ == other.tuple_))
    return false;
  if (opaque() != other.opaque())
    return false;
  return !opaque() || *nonce_ == *other.nonce_;
}

// An opaque origin can answer at once, because an origin newly made from a URL cannot share its
// nonce.
bool SecurityOrigin::SameAsURLOrigin(const CanonicalURL& url) const {
  return !opaque() && SameAs(SecurityOrigin(url));
}

bool SecurityOrigin::IsSameOriginURLs(const CanonicalURL& a,
                                      const CanonicalURL& b) {
  // The origin of a URL without a valid tuple is opaque and new, the same
  // as no other: only two tuple origins can match, and a first URL
  // without one settles the answer before the second is looked at.
  if (!a.is_valid() || !b.is_valid()) return false;
  const SchemeHostPortTuple a_tuple = OriginTupleOf(a);
  if (!a_tuple.IsValid()) return false;
  const SchemeHostPortTuple b_tuple = OriginTupleOf(b);
  return b_tuple.IsValid() && a_tuple == b_tuple;
}

std::string SecurityOrigin::DescribeForLog(bool include_nonce) const {
  if (opaque()) {
    std::string text = "null [internally:";
    if (include_nonce) {
      // Reads the token without creating it, so logging does not change the origin. A new default
      // origin gives "null [internally: (nonce TBD) anonymous]".
      const base::RandomToken& token = nonce_->raw_token();
      text += " (";
      text += token.IsZero() ? "nonce TBD" : token.ToString();
      text += ")";
    }
    if (tuple_.IsValid())
      text += " derived from " + tuple_.Serialize() + "]";
    else
      text += " anonymous]";
    return text;
  }
  std::string text = Serialize();
  if (tuple_.scheme() == "file")
    text += " [internally: " + tuple_.Serialize() + "]";
  return text;
}

std::optional<std::string> SecurityOrigin::SerializeWithNonce() const {
  if (!opaque() && !tuple_.IsValid())
    return std::nullopt;
  base::SerialBuffer buffer;
  // Taken from tuple_ and not from Serialize(), which would give "null" for an opaque origin and
  // drop the host of a file origin.
  const std::string serialized = tuple_.Serialize();
  buffer.WriteBytesWithLength(serialized.data(), serialized.size());
  // Readers rely on this order: the text with its length, then the high and low halves. The halves
  // are present only for opaque origins, and both are 0 while the token is not created.
  if (opaque()) {
    const base::RandomToken& token = nonce_->raw_token();
    buffer.WriteUInt64(token.high());
    buffer.WriteUInt64(token.low());
  }
  return base::EncodeBase64(
      std::string_view(reinterpret_cast<const char*>(buffer.data()),
                       buffer.size()));
}

std::ostream& operator<<(std::ostream& os, const SecurityOrigin& origin) {
  return os << origin.DescribeForLog(true);
}

}  // namespace url
