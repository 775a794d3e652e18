/*
 * Answers Digest challenges: a challenge is parsed into a handler's state, and each token is
 * computed from that state, the request and the credentials. The factory creates a handler, lends
 * it the nonce generator and hands it out only if the challenge parses. Token generation then
 * picks the method and path to sign, and AssembleCredentials writes the header around the value
 * from AssembleResponseDigest. Both of these read the same stored realm, nonce, algorithm and qop,
 * so what the header states is what was hashed. A later challenge is only compared with that state
 * and does not change it.
 */
#include "net/http/http_auth_handler_digest.h"

#include <array>
#include <cstdio>
#include <utility>

#include "base/check.h"
#include "base/rand_util.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
#include "net/base/net_errors.h"
#include "net/base/network_text_conversion.h"
#include "net/cert/crypto_hash.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_request_info.h"
#include "net/http/http_util.h"

namespace net {

namespace {

// Equal sizes turn the prefix test into full equality: "auth" does not match "auth-int", because 4
// differs from 8.
bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

// Eight lower-case hex digits, zero padded: 1 gives "00000001" and 255 gives "000000ff". A 32-bit
// value needs no more than 8 digits, so the 16-byte buffer also has room for the terminator.
std::string NonceCountText(int nonce_count) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(nonce_count));
  return text;
}

}  // namespace

HttpAuthHandlerDigest::NonceGenerator::NonceGenerator() = default;
HttpAuthHandlerDigest::NonceGenerator::~NonceGenerator() = default;

HttpAuthHandlerDigest::DynamicNonceGenerator::DynamicNonceGenerator() = default;

std::string HttpAuthHandlerDigest::DynamicNonceGenerator::GenerateNonce() const {
  std::array<uint8_t, 8> bytes;
  base::FillRandomBytes(bytes.data(), bytes.size());
  return base::BytesToHexLower(bytes);
}

HttpAuthHandlerDigest::FixedNonceGenerator::FixedNonceGenerator(
    std::string_view nonce)
    : nonce_(nonce) {}

std::string HttpAuthHandlerDigest::FixedNonceGenerator::GenerateNonce() const {
  return nonce_;
}

HttpAuthHandlerDigest::Factory::Factory()
    : nonce_generator_(std::make_unique<DynamicNonceGenerator>()) {}

HttpAuthHandlerDigest::Factory::~Factory() = default;

void HttpAuthHandlerDigest::Factory::set_nonce_generator(
    std::unique_ptr<const NonceGenerator> generator) {
  // Handlers call the generator without a null check of their own. The assignment below destroys
  // the previous generator, to which handlers created before hold a plain pointer.
  CHECK(generator);
  nonce_generator_ = std::move(generator);
}

int HttpAuthHandlerDigest::Factory::CreateAuthHandler(
    const AuthChallengeTokenizer& challenge, AuthTarget target,
    const SSLInfo& ssl_info, const NetworkAnonymizationKey& anonymization_key,
    const url::SchemeHostPortTuple& origin, CreateReason /*reason*/,
    int nonce_count, const SourcedNetLog& net_log,
    HostResolver* /*host_resolver*/,
    std::unique_ptr<HttpAuthHandler>* handler) {
  // Cleared first, so that a refused challenge leaves the caller with null and not with a handler
  // from an earlier call.
  handler->reset();
  // The handler borrows the generator, so this factory has to live as long as tokens are drawn
  // from the handler.
  auto digest = std::make_unique<HttpAuthHandlerDigest>(nonce_count,
                                                        nonce_generator_.get());
  if (!digest->InitFromChallenge(challenge, target, ssl_info,
                                 anonymization_key, origin, net_log)) {
    return ERR_INVALID_RESPONSE;
  }
  *handler = std::move(digest);
  return OK;
}

HttpAuthHandlerDigest::HttpAuthHandlerDigest(
    int nonce_count, const NonceGenerator* nonce_generator)
    : nonce_count_(nonce_count), nonce_generator_(nonce_generator) {
  CHECK(nonce_generator_);
}

HttpAuthHandlerDigest::~HttpAuthHandlerDigest() = default;

std::string_view HttpAuthHandlerDigest::AlgorithmToString(
    DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kUnspecified:
      return "";
    case DigestAlgorithm::kMd5:
      return "MD5";
    case DigestAlgorithm::kMd5Sess:
      return "MD5-sess";
    case DigestAlgorithm::kSha256:
      return "SHA-256";
    case DigestAlgorithm::kSha256Sess:
      return "SHA-256-sess";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

// Fills the state from the challenge and returns false to refuse it. Everything is first set back
// to its default, so a parameter missing from this challenge cannot keep an older value. A realm
// may be missing, a nonce may not.
bool HttpAuthHandlerDigest::Init(const AuthChallengeTokenizer& challenge,
                                 const SSLInfo& /*ssl_info*/,
                                 const NetworkAnonymizationKey& /*key*/) {
  auth_scheme_ = AuthScheme::kDigest;
  score_ = 2;
  properties_ = kEncryptsIdentity;
  stale_ = false;
  algorithm_ = DigestAlgorithm::kUnspecified;
  qop_ = DigestQop::kUnspecified;
  userhash_ = false;
  realm_.clear();
  received_realm_.clear();
  nonce_.clear();
  domain_.clear();
  opaque_.clear();

  if (challenge.Scheme() != HttpAuth::SchemeToString(AuthScheme::kDigest))
    return false;
  HttpText::PairCursor pairs = challenge.ParamPairs();
  while (pairs.GetNext()) {
    if (!ParseChallengeProperty(pairs.name(), pairs.value())) return false;
  }
  // valid() is asked after the loop because a malformed pair ends it just as the end of the input
  // does: "Digest nonce=n, realm" has a nonce by then but is still refused.
  return pairs.valid() && !nonce_.empty();
}

// Stores one parameter; a repeated one overwrites the earlier value. False refuses the whole
// challenge, which happens for a realm that cannot be converted and for an unknown algorithm.
bool HttpAuthHandlerDigest::ParseChallengeProperty(std::string_view name,
                                                   std::string_view value) {
  if (SameAscii(name, "realm")) {
    std::string realm;
    // For the received bytes r E9 alm, realm_ becomes r C3 A9 alm while received_realm_ keeps the
    // single E9.
    if (!ConvertToUtf8AndNormalize(value, "ISO-8859-1", &realm)) return false;
    realm_ = std::move(realm);
    received_realm_ = std::string(value);
  } else if (SameAscii(name, "nonce")) {
    nonce_ = std::string(value);
  } else if (SameAscii(name, "domain")) {
    domain_ = std::string(value);
  } else if (SameAscii(name, "opaque")) {
    opaque_ = std::string(value);
  } else if (SameAscii(name, "stale")) {
    stale_ = SameAscii(value, "true");
  } else if (SameAscii(name, "algorithm")) {
    if (SameAscii(value, "md5")) {
      algorithm_ = DigestAlgorithm::kMd5;
    } else if (SameAscii(value, "md5-sess")) {
      algorithm_ = DigestAlgorithm::kMd5Sess;
    } else if (SameAscii(value, "sha-256")) {
      algorithm_ = DigestAlgorithm::kSha256;
    } else if (SameAscii(value, "sha-256-sess")) {
      algorithm_ = DigestAlgorithm::kSha256Sess;
    } else {
      // Refused, not ignored: Hash would otherwise fall back to MD5 and answer with an algorithm
      // the server did not ask for.
      return false;
    }
  } else if (SameAscii(name, "userhash")) {
    userhash_ = SameAscii(value, "true");
  } else if (SameAscii(name, "qop")) {
    // Reset here so that a second qop parameter replaces the first completely.
    qop_ = DigestQop::kUnspecified;
    // Takes "auth" wherever it stands in the list, so "auth-int, auth" gives kAuth. A list with
    // only "auth-int" leaves kUnspecified, and the token is then built without qop, nc and cnonce.
    HttpText::ValuesCursor items(value, ',');
    while (items.GetNext()) {
      if (SameAscii(items.value(), "auth")) {
        qop_ = DigestQop::kAuth;
        break;
      }
    }
  }
  // Other parameters are ignored.
  return true;
}

// Completes synchronously, so the callback is not run. Each call draws a new client nonce, while
// the nonce count stays the one given to the constructor; a later use of the same server nonce
// needs a handler made with its own count.
int HttpAuthHandlerDigest::GenerateAuthTokenImpl(
    const AuthCredentials* credentials, const HttpRequestInfo& request,
    NetCompletionCallback /*callback*/, std::string* auth_token) {
  CHECK(credentials);
  const std::string cnonce = nonce_generator_->GenerateNonce();
  std::string method;
  std::string path;
  GetRequestMethodAndPath(request, &method, &path);
  *auth_token =
      AssembleCredentials(method, path, *credentials, cnonce, nonce_count_);
  return OK;
}

// Works on locals only. A stale=true returns at once, whatever the realm and even without one;
// otherwise the realm decides, and a missing realm compares as empty.
AuthorizationResult HttpAuthHandlerDigest::HandleAnotherChallengeImpl(
    const AuthChallengeTokenizer& challenge) {
  if (challenge.Scheme() != HttpAuth::SchemeToString(AuthScheme::kDigest))
    return AuthorizationResult::kInvalid;
  std::string realm;
  HttpText::PairCursor pairs = challenge.ParamPairs();
  while (pairs.GetNext()) {
    if (SameAscii(pairs.name(), "stale")) {
      if (SameAscii(pairs.value(), "true")) return AuthorizationResult::kStale;
    } else if (SameAscii(pairs.name(), "realm")) {
      realm = std::string(pairs.value());
    }
  }
  // Compares raw bytes, since received_realm_ is unconverted too. The UTF-8 form of an ISO-8859-1
  // realm therefore counts as different.
  return realm != received_realm_ ? AuthorizationResult::kDifferentRealm
                                  : AuthorizationResult::kReject;
}

void HttpAuthHandlerDigest::GetRequestMethodAndPath(
    const HttpRequestInfo& request, std::string* method,
    std::string* path) const {
  const url::CanonicalURL& url = request.url;
  if (target_ == AuthTarget::kProxy &&
      (url.HasScheme("https") || url.IsWebSocketScheme())) {
    *method = "CONNECT";
    *path = std::string(url.ComponentView(url::HOST)) + ":" +
            base::FormatDecimal(static_cast<int32_t>(url.PortOrDefault()));
  } else {
    *method = request.method;
    *path = url.PathForRequest();
  }
}

// An unspecified algorithm is hashed with MD5, like kMd5 and kMd5Sess. The buffer has the 32 bytes
// of SHA-256; for MD5 only the first 16 are written and converted, giving 32 characters instead of
// 64.
std::string HttpAuthHandlerDigest::Hash(std::string_view data) const {
  crypto::HashContext context;
  if (algorithm_ == DigestAlgorithm::kSha256 ||
      algorithm_ == DigestAlgorithm::kSha256Sess) {
    context.Init(crypto::HashKind::kSha256);
  } else {
    context.InitMd5();
  }
  context.Update(data);
  std::array<uint8_t, 32> digest;
  const size_t size = context.DigestSize();
  context.Finish(std::span<uint8_t>(digest.data(), size));
  return base::BytesToHexLower(std::span<const uint8_t>(digest.data(), size));
}

// Takes the user name from the credentials, so it is the plain name that is hashed here even when
// userhash puts a hash in the header.
std::string HttpAuthHandlerDigest::AssembleResponseDigest(
    std::string_view method, std::string_view path,
    const AuthCredentials& credentials, std::string_view cnonce,
    std::string_view nc) const {
  const std::string username = base::ConvertUtf16ToUtf8(credentials.username);
  const std::string password = base::ConvertUtf16ToUtf8(credentials.password);
  std::string ha1 = Hash(username + ":" + received_realm_ + ":" + password);
  // The session forms hash the hexadecimal text of the first hash again, together with the
  // server's and the client's nonce.
  if (algorithm_ == DigestAlgorithm::kMd5Sess ||
      algorithm_ == DigestAlgorithm::kSha256Sess) {
    ha1 = Hash(ha1 + ":" + nonce_ + ":" + std::string(cnonce));
  }
  const std::string ha2 = Hash(std::string(method) + ":" + std::string(path));
  std::string nc_part;
  // With qop the final input is ha1:nonce:nc:cnonce:auth:ha2, without it just ha1:nonce:ha2.
  // nc_part carries its own trailing colon so that it can be empty.
  if (qop_ == DigestQop::kAuth)
    nc_part = std::string(nc) + ":" + std::string(cnonce) + ":auth:";
  return Hash(ha1 + ":" + nonce_ + ":" + nc_part + ha2);
}

std::string HttpAuthHandlerDigest::AssembleCredentials(
    std::string_view method, std::string_view path,
    const AuthCredentials& credentials, std::string_view cnonce,
    int nonce_count) const {
  // Formatted once and used for both the digest and the header, because the server recomputes the
  // digest from the nc text it reads.
  const std::string nc = NonceCountText(nonce_count);
  std::string username = base::ConvertUtf16ToUtf8(credentials.username);
  // The realm as received, as in HA1 and the header (issue 28's Decision).
  if (userhash_) username = Hash(username + ":" + received_realm_);

  std::string header = "Digest username=" + HttpText::Quote(username);
  header += ", realm=" + HttpText::Quote(received_realm_);
  header += ", nonce=" + HttpText::Quote(nonce_);
  header += ", uri=" + HttpText::Quote(path);
  // Sent only if the challenge named an algorithm; the MD5 default is left unstated.
  if (algorithm_ != DigestAlgorithm::kUnspecified) {
    header += ", algorithm=";
    header += AlgorithmToString(algorithm_);
  }
  header += ", response=\"" +
            AssembleResponseDigest(method, path, credentials, cnonce, nc) + "\"";
  if (!opaque_.empty()) header += ", opaque=" + HttpText::Quote(opaque_);
  if (qop_ == DigestQop::kAuth) {
    // The same condition as for nc_part in the digest: the server needs these values to repeat the
    // calculation. qop and nc go unquoted, cnonce quoted.
    header += ", qop=auth, nc=" + nc;
    header += ", cnonce=" + HttpText::Quote(cnonce);
  }
  if (userhash_) header += ", userhash=true";
  return header;
}

}  // namespace net
