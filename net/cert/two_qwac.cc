/*
 * Parses and checks a signed TLS certificate binding, a compact JWS with an empty payload whose
 * header carries the 2-QWAC and a list of certificate hashes. Parse splits the text, decodes the
 * parts and has HeaderReader fill the binding, or returns an error text. The parsed object then
 * answers three separate questions: whether it has expired, whether the signature fits the key of
 * the 2-QWAC, and whether a given TLS certificate is among the bound ones. None of these calls the
 * others, so a caller must ask each one it relies on.
 */
#include "net/cert/two_qwac.h"

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/sha.h>

#include <algorithm>
#include <optional>

#include "base/base64.h"
#include "base/json/json_reader.h"
#include "base/values.h"
#include "net/cert/crypto_util.h"
#include "net/cert/signature_verifier.h"

namespace net {
namespace {

// The JAdES mechanism that hashes each bound object's base64url text.
constexpr char kObjectIdByUriHash[] =
    "http://uri.etsi.org/19182/ObjectIdByURIHash";
constexpr char kContentType[] = "TLS-Certificate-Binding-v1";

std::optional<std::string> DecodeUrl(std::string_view text) {
  std::string out;
  // Padding is refused, so text ending in "=" is a decode error.
  if (!base::DecodeBase64Url(text, base::Base64UrlDecodePolicy::kDisallowPadding,
                             &out)) {
    return std::nullopt;
  }
  return out;
}

// A list of strings of `count` elements; the error text names `what`.
struct Failure {
  // Returned inside an optional, where an empty optional means success.
  std::string text;
};

// Checks the header by using it up: each accepted member is taken out, and whatever remains at the
// end is an error. Read therefore works only once per object.
class HeaderReader {
 public:
  explicit HeaderReader(base::DictValue header) : header_(std::move(header)) {}

  // On failure the outputs may be partly filled, so the caller must discard them. `cert` must be
  // null on entry.
  std::optional<Failure> Read(TwoQwacCertBinding::SigAlg* sig_alg,
                              X509CertificateRef* cert,
                              TwoQwacCertBinding::HashAlg* hash_alg,
                              std::vector<std::string>* hashes,
                              std::optional<double>* expiry);

 private:
  base::DictValue header_;
};

// Takes the dictionary by value because it removes members as it accepts them. Pointers found in
// it are used before the matching DictExtract, which would leave them dangling.
std::optional<Failure> ReadSigD(base::DictValue sigd,
                                TwoQwacCertBinding::HashAlg* hash_alg,
                                std::vector<std::string>* hashes) {
  const std::string* mid = base::DictFindString(sigd, "mId");
  if (!mid) return Failure{"sigD: mId missing or not a string"};
  if (*mid != kObjectIdByUriHash) return Failure{"sigD: invalid mId"};
  base::DictExtract(sigd, "mId");
  const base::ListValue* pars = base::DictFindList(sigd, "pars");
  if (!pars) return Failure{"sigD: pars missing or not a list"};
  // Only the number of `pars` is kept. hashV, and ctys if present, must have the same length.
  size_t count = 0;
  for (const base::Value& element : *pars) {
    if (!base::ValueGetIfString(element))
      return Failure{"sigD: pars element not a string"};
    ++count;
  }
  base::DictExtract(sigd, "pars");
  const std::string* hash_m = base::DictFindString(sigd, "hashM");
  if (!hash_m) return Failure{"sigD: hashM missing or not a string"};
  if (*hash_m == "S256") {
    *hash_alg = TwoQwacCertBinding::HashAlg::kSha256;
  } else if (*hash_m == "S384") {
    *hash_alg = TwoQwacCertBinding::HashAlg::kSha384;
  } else if (*hash_m == "S512") {
    *hash_alg = TwoQwacCertBinding::HashAlg::kSha512;
  } else {
    return Failure{"sigD: unsupported hashM"};
  }
  base::DictExtract(sigd, "hashM");
  const base::ListValue* hash_v = base::DictFindList(sigd, "hashV");
  if (!hash_v) return Failure{"sigD: hashV missing or not a list"};
  size_t hash_count = 0;
  for (const base::Value& element : *hash_v) {
    (void)element;
    ++hash_count;
  }
  // Compared before any decoding: two pars with three hashes fail here, whatever the hashes
  // contain. Two empty lists pass and bind no certificate.
  if (hash_count != count)
    return Failure{"sigD: hashV count doesn't match pars count"};
  for (const base::Value& element : *hash_v) {
    const std::string* text = base::ValueGetIfString(element);
    if (!text) return Failure{"sigD: hashV element not a string"};
    auto decoded = DecodeUrl(*text);
    if (!decoded) return Failure{"sigD: hashV element base64 decode error"};
    // Stored as raw digest bytes, the form BindsTlsCert compares. The length is not checked
    // against hashM; a digest of another length simply never matches.
    hashes->push_back(std::move(*decoded));
  }
  base::DictExtract(sigd, "hashV");
  // Optional and checked for shape only; the content types are not used.
  if (const base::Value* ctys = base::DictFind(sigd, "ctys")) {
    const base::ListValue* list = base::ValueGetIfList(*ctys);
    if (!list) return Failure{"sigD: ctys not a list"};
    if (list->size() != count)
      return Failure{"sigD: ctys count doesn't match pars count"};
    for (const base::Value& element : *list) {
      if (!base::ValueGetIfString(element))
        return Failure{"sigD: ctys element not a string"};
    }
    base::DictExtract(sigd, "ctys");
  }
  // All known members are gone by now, so anything left is unknown and refused.
  if (sigd.begin() != sigd.end()) return Failure{"sigD has unexpected members"};
  return std::nullopt;
}

// Members are handled in a fixed order, which decides the error reported when several are wrong. A
// member that is left in place because its type is unexpected is caught by the final emptiness
// check.
std::optional<Failure> HeaderReader::Read(
    TwoQwacCertBinding::SigAlg* sig_alg, X509CertificateRef* cert,
    TwoQwacCertBinding::HashAlg* hash_alg, std::vector<std::string>* hashes,
    std::optional<double>* expiry) {
  const std::string* alg = base::DictFindString(header_, "alg");
  if (!alg) return Failure{"alg missing or not a string"};
  if (*alg == "RS256") {
    *sig_alg = TwoQwacCertBinding::SigAlg::kRs256;
  } else if (*alg == "PS256") {
    *sig_alg = TwoQwacCertBinding::SigAlg::kPs256;
  } else if (*alg == "ES256") {
    *sig_alg = TwoQwacCertBinding::SigAlg::kEs256;
  } else {
    return Failure{"unsupported alg"};
  }
  base::DictExtract(header_, "alg");
  // Removed whatever its type, and its value is never looked at.
  base::DictExtract(header_, "kid");
  const std::string* cty = base::DictFindString(header_, "cty");
  if (!cty) return Failure{"cty missing or not a string"};
  if (*cty != kContentType) return Failure{"unsupported cty"};
  base::DictExtract(header_, "cty");
  // Removed only as a string and not compared with the certificate; of any other type, it stays
  // and fails the check at the end.
  if (base::DictFindString(header_, "x5t#S256"))
    base::DictExtract(header_, "x5t#S256");
  const base::ListValue* x5c = base::DictFindList(header_, "x5c");
  if (!x5c) return Failure{"x5c missing or not a list"};
  std::vector<CertBuffer> buffers;
  for (const base::Value& element : *x5c) {
    const std::string* text = base::ValueGetIfString(element);
    if (!text) return Failure{"x5c element not a string"};
    std::string der;
    // x5c uses ordinary base64, unlike the base64url of the JWS parts and of hashV.
    if (!base::DecodeBase64(*text, &der))
      return Failure{"x5c element base64 decode error"};
    buffers.push_back(ShareCertBuffer(
        {reinterpret_cast<const uint8_t*>(der.data()), der.size()}));
  }
  // The first certificate is the 2-QWAC itself and the rest are its intermediates. The leaf must
  // be moved out before it is erased from the list.
  if (!buffers.empty()) {
    CertBuffer leaf = std::move(buffers.front());
    buffers.erase(buffers.begin());
    *cert = X509Certificate::CreateFromLeafBuffer(std::move(leaf),
                                                  std::move(buffers));
  }
  // Also covers an empty x5c list, for which `cert` was never set.
  if (!*cert) return Failure{"x5c cert parsing error"};
  base::DictExtract(header_, "x5c");
  // The issue time is accepted as an integer but not used.
  if (const base::Value* iat = base::DictFind(header_, "iat");
      iat && base::ValueGetIfInt(*iat)) {
    base::DictExtract(header_, "iat");
  }
  // An exp that is not a number stays in the header and is refused at the end, so it cannot pass
  // for a missing one.
  if (const base::Value* exp = base::DictFind(header_, "exp");
      exp && (base::ValueGetIfInt(*exp) || base::ValueGetIfDouble(*exp))) {
    if (auto integer = base::ValueGetIfInt(*exp)) {
      *expiry = *integer;
    } else {
      *expiry = base::ValueGetIfDouble(*exp);
    }
    base::DictExtract(header_, "exp");
  }
  // Taken out before its type is known; `sigd_value` owns the dictionary that `sigd` points into.
  std::optional<base::Value> sigd_value = base::DictExtract(header_, "sigD");
  base::DictValue* sigd = sigd_value ? base::ValueGetIfDict(*sigd_value) : nullptr;
  if (!sigd) return Failure{"sigD missing or not a dict"};
  if (auto failure = ReadSigD(std::move(*sigd), hash_alg, hashes)) return failure;
  if (const base::Value* crit = base::DictFind(header_, "crit")) {
    const base::ListValue* list = base::ValueGetIfList(*crit);
    if (!list) return Failure{"crit not a list"};
    // crit may be absent, but if present it must be exactly ["sigD"]. An empty list fails on the
    // count, and so does "sigD" given twice.
    size_t count = 0;
    bool only_sigd = true;
    for (const base::Value& element : *list) {
      const std::string* text = base::ValueGetIfString(element);
      only_sigd = only_sigd && text && *text == "sigD";
      ++count;
    }
    if (count != 1 || !only_sigd)
      return Failure{"crit contains non sigD element(s)"};
    base::DictExtract(header_, "crit");
  }
  if (header_.begin() != header_.end())
    return Failure{"header has unexpected members"};
  return std::nullopt;
}

// JWS r || s to the DER form the verifier takes.
std::optional<std::string> EcdsaRawToDer(std::string_view raw) {
  // ES256 signatures are two 32-byte numbers, 64 bytes together.
  if (raw.size() != 64) return std::nullopt;
  bssl::UniquePtr<ECDSA_SIG> sig(ECDSA_SIG_new());
  if (!sig) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  // On success `sig` owns both numbers. On failure they still belong here and must be freed;
  // BN_free accepts null.
  if (!r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  uint8_t* der = nullptr;
  size_t der_size = 0;
  if (!ECDSA_SIG_to_bytes(&der, &der_size, sig.get())) return std::nullopt;
  // Copied because the library allocated the buffer, which OPENSSL_free must release.
  std::string out(reinterpret_cast<const char*>(der), der_size);
  OPENSSL_free(der);
  return out;
}

// Needed because SignatureVerifier checks only that a key is EC, not which curve it uses.
bool IsP256Key(std::string_view spki) {
  CBS cbs;
  CBS_init(&cbs, reinterpret_cast<const uint8_t*>(spki.data()), spki.size());
  bssl::UniquePtr<EVP_PKEY> key(EVP_parse_public_key(&cbs));
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_EC) return false;
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
  return ec && EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)) ==
                   NID_X9_62_prime256v1;
}

}  // namespace

std::variant<TwoQwacCertBinding, std::string> TwoQwacCertBinding::Parse(
    std::string_view jws) {
  std::vector<std::string_view> parts;
  // Keeps empty pieces: "a..c" gives "a", "" and "c", and "a.b" gives two pieces and is refused.
  // The views point into `jws`, which must outlive them.
  for (size_t start = 0;;) {
    const size_t dot = jws.find('.', start);
    parts.push_back(jws.substr(start, dot == std::string_view::npos
                                          ? std::string_view::npos
                                          : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::string("wrong number of components");
  auto header_bytes = DecodeUrl(parts[0]);
  if (!header_bytes) return std::string("base64 decoding header error");
  auto signature = DecodeUrl(parts[2]);
  if (!signature) return std::string("base64 decoding signature error");

  TwoQwacCertBinding binding;
  std::optional<base::Value> value =
      base::JsonReadValue(*header_bytes, 0, 200);
  if (!value) return std::string("header parsing error: JSON parsing error");
  base::DictValue* dict = base::ValueGetIfDict(*value);
  if (!dict) return std::string("header parsing error: JSON not a dict");
  HeaderReader reader(std::move(*dict));
  // Every failure drops `binding`, so half-read values never reach the caller.
  if (auto failure = reader.Read(&binding.sig_alg_, &binding.two_qwac_cert_,
                                 &binding.hash_alg_,
                                 &binding.bound_cert_hashes_,
                                 &binding.expiry_)) {
    return "header parsing error: " + failure->text;
  }
  // The payload is detached, so the middle part must be empty. Header errors are reported before
  // this one.
  if (!parts[1].empty()) return std::string("payload is non-empty");
  // The encoded text is kept because the signature covers it. Encoding the parsed JSON again could
  // give other bytes.
  binding.header_string_ = std::string(parts[0]);
  binding.signature_ = std::move(*signature);
  return binding;
}

// Without an exp the binding never expires. The comparison is strict: an exp of 100 gives false at
// second 100 and true at 101.
bool TwoQwacCertBinding::HasExpiredAt(int64_t unix_seconds) const {
  return expiry_ && *expiry_ < static_cast<double>(unix_seconds);
}

bool TwoQwacCertBinding::VerifySignature() const {
  // Only the key is needed here; whether the rest of the 2-QWAC is
  // acceptable is for its own verification to judge.
  std::span<const uint8_t> spki_bytes;
  if (!crypto::ExtractSpkiFromDerCert(two_qwac_cert_->LeafBytes(),
                                      &spki_bytes)) {
    return false;
  }
  const std::string_view spki(reinterpret_cast<const char*>(spki_bytes.data()),
                              spki_bytes.size());
  crypto::VerifyAlgorithm algorithm = crypto::VerifyAlgorithm::kRsaPkcs1Sha256;
  // A copy, since ES256 replaces it with its DER form while the object stays unchanged.
  std::string signature = signature_;
  switch (sig_alg_) {
    case SigAlg::kRs256:
      algorithm = crypto::VerifyAlgorithm::kRsaPkcs1Sha256;
      break;
    case SigAlg::kPs256:
      algorithm = crypto::VerifyAlgorithm::kRsaPssSha256;
      break;
    case SigAlg::kEs256: {
      // The curve is checked before the conversion, as the fixed 64-byte layout belongs to P-256.
      if (!IsP256Key(spki)) return false;
      auto der = EcdsaRawToDer(signature_);
      if (!der) return false;
      signature = std::move(*der);
      algorithm = crypto::VerifyAlgorithm::kEcdsaSha256;
      break;
    }
  }
  crypto::SignatureVerifier verifier;
  // Also refuses a key of the wrong kind, such as an EC key under RS256.
  if (!verifier.VerifyInit(
          algorithm,
          {reinterpret_cast<const uint8_t*>(signature.data()), signature.size()},
          {reinterpret_cast<const uint8_t*>(spki.data()), spki.size()})) {
    return false;
  }
  // The signed text is header, dot and payload. With the empty payload, a header of "abc" is
  // signed as "abc.".
  const std::string input = header_string_ + ".";
  verifier.VerifyUpdate(
      {reinterpret_cast<const uint8_t*>(input.data()), input.size()});
  return verifier.VerifyFinal();
}

// Hashes the unpadded base64url text of the certificate, not its DER bytes, as the accepted mId
// demands. Hashing the DER directly would match no correctly made binding.
bool TwoQwacCertBinding::BindsTlsCert(
    std::span<const uint8_t> tls_certificate_der) const {
  std::string text;
  base::EncodeBase64Url(tls_certificate_der,
                        base::Base64UrlEncodePolicy::kOmitPadding, &text);
  // Sized for the longest digest; `size` then limits the comparison to the 32, 48 or 64 bytes
  // written.
  uint8_t digest[SHA512_DIGEST_LENGTH];
  size_t size = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  switch (hash_alg_) {
    case HashAlg::kSha256:
      SHA256(data, text.size(), digest);
      size = SHA256_DIGEST_LENGTH;
      break;
    case HashAlg::kSha384:
      SHA384(data, text.size(), digest);
      size = SHA384_DIGEST_LENGTH;
      break;
    case HashAlg::kSha512:
      SHA512(data, text.size(), digest);
      size = SHA512_DIGEST_LENGTH;
      break;
  }
  const std::string_view hash(reinterpret_cast<const char*>(digest), size);
  // One match is enough, and an empty list binds nothing.
  return std::any_of(bound_cert_hashes_.begin(), bound_cert_hashes_.end(),
                     [&](const std::string& bound) { return bound == hash; });
}

}  // namespace net
