/*
 * Turns DER certificate chains into immutable, reference-counted objects and answers questions
 * about them, such as host-name matches, PEM and stored forms, and channel bindings. New objects
 * come either from CreateFromBuffers, which parses the leaf, or from WithIntermediates, which
 * reuses fields already parsed. Only a few fields are kept; others, such as the subjectAltName
 * entries, are parsed again from the leaf buffer on each call. Parsed views point into the
 * CRYPTO_BUFFERs, so they are valid only while the buffer is held. The trust anchor functions at
 * the end stand apart and work on base-128 arcs.
 */
#include "net/cert/x509_certificate.h"

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <map>

#include "base/check.h"
#include "base/trace_event/trace_event.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/url_util.h"
#include "net/cert/crypto_util.h"
#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/general_names.h"
#include "net/cert/pki/parse_certificate.h"
#include "net/cert/pki/parse_name.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/pki/pem.h"
#include "net/cert/pki/verify_signed_data.h"
#include "url/canon_host.h"

namespace net {
namespace {

// Certificates from servers still carry serial numbers that are negative,
// too long or not minimally encoded; they are accepted everywhere here.
constexpr pki::ParseCertificateOptions kParseOptions{
    .allow_invalid_serial_numbers = true};

pki::der::Input InputOf(const CRYPTO_BUFFER* buffer) {
  return pki::der::Input(CRYPTO_BUFFER_data(buffer), CRYPTO_BUFFER_len(buffer));
}

// Takes a new reference and hands it to the returned owner, leaving the caller's own reference as
// it was. Without the increment, two owners would release the same reference.
CertBuffer UpRef(CRYPTO_BUFFER* buffer) {
  CRYPTO_BUFFER_up_ref(buffer);
  return CertBuffer(buffer);
}

// The parsed fields in `tbs` are views into the bytes of `buffer`, so the caller must hold the
// buffer while it reads them. Parse errors go to a local and are dropped; the caller learns only
// whether parsing worked.
bool ParseCertificateAndTbs(const CRYPTO_BUFFER* buffer,
                            pki::ParsedTbsCertificate* tbs,
                            pki::der::Input* signature_algorithm_tlv = nullptr) {
  pki::der::Input tbs_tlv, algorithm_tlv;
  pki::der::BitString signature;
  pki::CertErrors errors;
  if (!pki::ParseCertificate(InputOf(buffer), &tbs_tlv, &algorithm_tlv,
                             &signature, &errors) ||
      !pki::ParseTbsCertificate(tbs_tlv, kParseOptions, tbs, &errors)) {
    return false;
  }
  if (signature_algorithm_tlv) *signature_algorithm_tlv = algorithm_tlv;
  return true;
}

// Converts one attribute into a single-valued field, only while the field
// is empty, so that the first non-empty value wins.
bool SetOnce(const pki::X509NameAttribute& attribute, bool printable_as_utf8,
             std::string* field) {
  // A later value of a filled field is not even converted, so a malformed second common name does
  // not fail the whole name.
  if (!field->empty()) return true;
  return attribute.ValueAsStringWithUnsafeOptions(printable_as_utf8, field);
}

bool AppendValue(const pki::X509NameAttribute& attribute,
                 bool printable_as_utf8, std::vector<std::string>* list) {
  std::string value;
  if (!attribute.ValueAsStringWithUnsafeOptions(printable_as_utf8, &value))
    return false;
  list->push_back(std::move(value));
  return true;
}

// Walks the attributes in encoded order. With CN=a, CN=b, O=x, O=y the result is common name "a"
// and organizations "x" and "y". Attribute types not listed here are passed over without
// converting their value, so they cannot cause a failure. On failure `out` may be partly filled
// and must be discarded, as CreateFromBuffers does.
bool ParseDistinguishedName(pki::der::Input name_tlv,
                            CertificateParseFlags flags,
                            DistinguishedName* out) {
  pki::RDNSequence rdns;
  if (!pki::ParseName(name_tlv, &rdns)) return false;
  const bool utf8 = flags.printable_string_as_utf8;
  for (const pki::RelativeDistinguishedName& rdn : rdns) {
    for (const pki::X509NameAttribute& attribute : rdn) {
      bool ok = true;
      const pki::der::Input type = attribute.type;
      if (type == pki::der::Input(pki::kTypeCommonNameOid)) {
        ok = SetOnce(attribute, utf8, &out->common_name);
      } else if (type == pki::der::Input(pki::kTypeLocalityNameOid)) {
        ok = SetOnce(attribute, utf8, &out->locality_name);
      } else if (type == pki::der::Input(pki::kTypeStateOrProvinceNameOid)) {
        ok = SetOnce(attribute, utf8, &out->state_or_province_name);
      } else if (type == pki::der::Input(pki::kTypeCountryNameOid)) {
        ok = SetOnce(attribute, utf8, &out->country_name);
      } else if (type == pki::der::Input(pki::kTypeOrganizationNameOid)) {
        ok = AppendValue(attribute, utf8, &out->organization_names);
      } else if (type == pki::der::Input(pki::kTypeOrganizationUnitNameOid)) {
        ok = AppendValue(attribute, utf8, &out->organization_unit_names);
      }
      if (!ok) return false;
    }
  }
  return true;
}

// Seconds since the Unix epoch to a WallTime, saturating at both ends.
bool ToWallTime(const pki::der::GeneralizedTime& time, base::WallTime* out) {
  int64_t seconds = 0;
  if (!pki::der::GeneralizedTimeToPosixTime(time, &seconds)) return false;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMicros = 1000000;
  // The limits are divided rather than the seconds multiplied, since signed overflow is undefined.
  // kMax / kMicros is 9223372036854, so a time of 9223372036855 seconds already becomes Max().
  if (seconds > kMax / kMicros) {
    *out = base::WallTime::Max();
  } else if (seconds < kMin / kMicros) {
    *out = base::WallTime::Min();
  } else {
    // The product fits here, but adding the epoch offset could still pass kMax, so the remaining
    // room is compared before the addition.
    const int64_t micros = seconds * kMicros;
    *out = micros > kMax - base::WallTime::kUnixEpochMicroseconds
               ? base::WallTime::Max()
               : base::WallTime::FromMicroseconds(
                     micros + base::WallTime::kUnixEpochMicroseconds);
  }
  return true;
}

// Splits a name at its first "." into the part before it and the rest,
// which keeps the ".".
std::pair<std::string_view, std::string_view> SplitAtFirstDot(
    std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

bool OnlyDigitsAndDots(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '.' || (c >= '0' && c <= '9');
  });
}

// Changes only A to Z, whatever the locale; bytes outside that range stay as they are.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One arc of a relative OID in minimal base 128 that fills `bytes`.
std::optional<uint64_t> DecodeArc(std::span<const uint8_t> bytes) {
  // A leading 0x80 is a zero group that adds nothing to the value, so the encoding would not be
  // minimal. Rejecting it leaves one encoding for each value.
  if (bytes.empty() || bytes.front() == 0x80) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool last = i + 1 == bytes.size();
    // The high bit means that more bytes follow, so it must be set on every byte but the last.
    // This rejects both a truncated arc and a span that holds more than one arc.
    if (((bytes[i] & 0x80) == 0) != last) return std::nullopt;
    // Tested before the shift, because shifting a larger value left by 7 would drop its top bits.
    // The bytes 0x81 0x00 give 1, then 1 * 128 + 0 = 128.
    if (value > (std::numeric_limits<uint64_t>::max() >> 7))
      return std::nullopt;
    value = (value << 7) | (bytes[i] & 0x7f);
  }
  return value;
}

// The dotted arcs of a relative OID; empty text when it is malformed.
std::string FormatTrustAnchorId(std::span<const uint8_t> id) {
  std::string text;
  size_t start = 0;
  for (size_t i = 0; i < id.size(); ++i) {
    // A byte with the high bit clear ends an arc, so each pass beyond this line decodes the bytes
    // from `start` to `i`. The bytes 81 00 05 become "128.5".
    if (id[i] & 0x80) continue;
    std::optional<uint64_t> arc = DecodeArc(id.subspan(start, i + 1 - start));
    if (!arc) return std::string();
    if (!text.empty()) text += '.';
    text += std::to_string(*arc);
    start = i + 1;
  }
  // If the last byte still had its continuation bit set, `start` stays short of the end and the
  // identifier counts as malformed.
  return start == id.size() ? text : std::string();
}

}  // namespace

// Carries the parsed leaf fields from a factory to the constructor. `serial_number` is a view into
// the leaf buffer, so these fields may only be paired with a buffer list whose first element is
// that same buffer.
struct X509Certificate::ParsedFields {
  DistinguishedName subject;
  DistinguishedName issuer;
  base::WallTime valid_start;
  base::WallTime valid_expiry;
  std::span<const uint8_t> serial_number;
  std::optional<pki::SignatureAlgorithm> signature_algorithm;
};

std::string DistinguishedName::DisplayName() const {
  if (!common_name.empty()) return common_name;
  if (!organization_names.empty()) return organization_names.front();
  if (!organization_unit_names.empty()) return organization_unit_names.front();
  return std::string();
}

X509Certificate::X509Certificate(ParsedFields fields,
                                 std::vector<CertBuffer> buffers)
    : buffers_(std::move(buffers)),
      subject_(std::move(fields.subject)),
      issuer_(std::move(fields.issuer)),
      valid_start_(fields.valid_start),
      valid_expiry_(fields.valid_expiry),
      serial_number_(fields.serial_number),
      signature_algorithm_(fields.signature_algorithm) {
  // cert_buffer() takes the front element and intermediate_buffers() skips one; both are undefined
  // on an empty list.
  CHECK(!buffers_.empty());
}

X509Certificate::~X509Certificate() {
  // The views into the leaf go first, then the buffers from the last.
  serial_number_ = {};
  while (!buffers_.empty()) buffers_.pop_back();
}

// The count can be raised with relaxed order because the caller must already hold the object or
// have just made it. The check stops the process before a wrapped count could lead to an early
// delete.
void X509Certificate::AddReference() const {
  const int32_t old = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK_LT(old, std::numeric_limits<int32_t>::max());
}

// The release half publishes this thread's earlier uses of the object, and the acquire half makes
// the other threads' uses visible to the one that deletes it. Only the thread that takes the count
// from 1 to 0 deletes.
void X509Certificate::ReleaseReference() const {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The common end of the parsing factories. Any failure in the leaf's structure, names or dates
// gives null and releases the buffers; intermediates are not looked at.
X509CertificateRef X509Certificate::CreateFromBuffers(
    std::vector<CertBuffer> buffers, CertificateParseFlags flags) {
  CHECK(!buffers.empty());
  const CRYPTO_BUFFER* leaf = buffers.front().get();
  pki::ParsedTbsCertificate tbs;
  ParsedFields fields;
  if (!ParseCertificateAndTbs(leaf, &tbs) ||
      !ParseDistinguishedName(tbs.subject_tlv, flags, &fields.subject) ||
      !ParseDistinguishedName(tbs.issuer_tlv, flags, &fields.issuer) ||
      !ToWallTime(tbs.validity_not_before, &fields.valid_start) ||
      !ToWallTime(tbs.validity_not_after, &fields.valid_expiry)) {
    return nullptr;
  }
  // This view stays valid when `buffers` is moved below, since the move transfers the owning
  // pointers and not the certificate bytes.
  fields.serial_number = tbs.serial_number.span();
  // An algorithm the parser does not know leaves the optional empty and does not fail creation.
  fields.signature_algorithm =
      pki::ParseSignatureAlgorithm(tbs.signature_algorithm_tlv);
  return X509CertificateRef(
      new X509Certificate(std::move(fields), std::move(buffers)));
}

X509CertificateRef X509Certificate::CreateFromDERCertChain(
    std::span<const std::span<const uint8_t>> ders,
    CertificateParseFlags flags) {
  TRACE_EVENT("io", "X509Certificate::CreateFromDERCertChain");
  if (ders.empty()) return nullptr;
  std::vector<CertBuffer> buffers;
  buffers.reserve(ders.size());
  for (std::span<const uint8_t> der : ders)
    buffers.push_back(ShareCertBuffer(der));
  return CreateFromBuffers(std::move(buffers), flags);
}

X509CertificateRef X509Certificate::CreateFromLeafBuffer(
    CertBuffer leaf, std::vector<CertBuffer> intermediates,
    CertificateParseFlags flags) {
  CHECK(leaf);
  std::vector<CertBuffer> buffers;
  buffers.reserve(intermediates.size() + 1);
  buffers.push_back(std::move(leaf));
  for (CertBuffer& intermediate : intermediates)
    buffers.push_back(std::move(intermediate));
  return CreateFromBuffers(std::move(buffers), flags);
}

X509CertificateRef X509Certificate::ReadFromSerialBuffer(
    base::SerialBufferReader* reader, CertificateParseFlags flags) {
  int32_t count = 0;
  if (!reader->ReadInt32(&count) || count <= 0) return nullptr;
  std::vector<std::span<const uint8_t>> ders;
  // The list grows with the elements actually read. Reserving `count` entries up front would let a
  // short input with a huge count force a huge allocation.
  for (int32_t i = 0; i < count; ++i) {
    std::string_view der;
    if (!reader->ReadStringView(&der)) return nullptr;
    ders.emplace_back(reinterpret_cast<const uint8_t*>(der.data()), der.size());
  }
  // The spans point into the reader's data, which is enough because the chain is copied into
  // pooled buffers before this call returns.
  return CreateFromDERCertChain(ders, flags);
}

X509CertificateRef X509Certificate::WithIntermediates(
    const X509CertificateRef& cert, std::vector<CertBuffer> intermediates) {
  CHECK(cert);
  const std::span<const CertBuffer> current = cert->intermediate_buffers();
  // Compares pointers, not bytes. Equal bytes in separate buffers therefore lead to a new
  // certificate, which costs an allocation but gives an equal chain.
  if (std::ranges::equal(current, intermediates,
                         [](const CertBuffer& a, const CertBuffer& b) {
                           return a.get() == b.get();
                         })) {
    return cert;
  }
  std::vector<CertBuffer> buffers;
  buffers.reserve(intermediates.size() + 1);
  buffers.push_back(UpRef(cert->cert_buffer()));
  for (CertBuffer& intermediate : intermediates)
    buffers.push_back(std::move(intermediate));
  // The copied serial number view still points into the original leaf bytes. It stays valid after
  // `cert` is gone because the new object holds its own reference to that same buffer.
  ParsedFields fields{cert->subject_,      cert->issuer_,
                      cert->valid_start_,  cert->valid_expiry_,
                      cert->serial_number_, cert->signature_algorithm_};
  return X509CertificateRef(
      new X509Certificate(std::move(fields), std::move(buffers)));
}

std::span<const uint8_t> X509Certificate::LeafBytes() const {
  CHECK(!buffers_.empty());
  return CertBufferBytes(buffers_.front().get());
}

bool X509Certificate::SameLeaf(const X509Certificate& other) const {
  return CertBuffersEqual(cert_buffer(), other.cert_buffer());
}

// Order and length count: the same intermediates in another order make a different chain.
bool X509Certificate::SameChain(const X509Certificate& other) const {
  return std::ranges::equal(buffers_, other.buffers_,
                            [](const CertBuffer& a, const CertBuffer& b) {
                              return CertBuffersEqual(a.get(), b.get());
                            });
}

// Both outputs are cleared before anything can fail, so they are empty whenever parsing fails or
// the extension is absent. An extension that holds only other kinds of names also gives false.
bool X509Certificate::ReadSubjectAltNames(
    std::vector<std::string>* dns_names,
    std::vector<std::string>* ip_addresses) const {
  if (dns_names) dns_names->clear();
  if (ip_addresses) ip_addresses->clear();
  pki::ParsedTbsCertificate tbs;
  if (!ParseCertificateAndTbs(cert_buffer(), &tbs) || !tbs.extensions_tlv)
    return false;
  std::map<pki::der::Input, pki::ParsedExtension> extensions;
  if (!pki::ParseExtensions(*tbs.extensions_tlv, &extensions)) return false;
  const auto san = extensions.find(pki::der::Input(pki::kSubjectAltNameOid));
  if (san == extensions.end()) return false;
  pki::CertErrors errors;
  std::unique_ptr<pki::GeneralNames> names =
      pki::GeneralNames::Create(san->second.value, &errors);
  if (!names) return false;
  if (dns_names) {
    for (std::string_view name : names->dns_names)
      dns_names->emplace_back(name);
  }
  if (ip_addresses) {
    for (pki::der::Input address : names->ip_addresses)
      ip_addresses->push_back(address.AsString());
  }
  return !names->dns_names.empty() || !names->ip_addresses.empty();
}

bool X509Certificate::MatchesHostname(std::string_view hostname) const {
  std::vector<std::string> dns_names, ip_addresses;
  // The result can be ignored because a failure leaves both lists empty, and HostnameMatchesNames
  // refuses empty lists.
  ReadSubjectAltNames(&dns_names, &ip_addresses);
  return HostnameMatchesNames(hostname, dns_names, ip_addresses);
}

bool X509Certificate::HostnameMatchesNames(
    std::string_view hostname, const std::vector<std::string>& dns_names,
    const std::vector<std::string>& ip_addresses) {
  if (dns_names.empty() && ip_addresses.empty()) return false;
  url::CanonHostInfo info;
  // A bare IPv6 literal is bracketed first; a bracketed one is taken as is.
  const std::string canonical = hostname.starts_with('[')
                                    ? CanonicalizeHost(hostname, &info)
                                    : CanonicalizeBareHost(hostname, &info);
  if (canonical.empty()) return false;
  if (info.IsIPAddress()) {
    const std::string address(reinterpret_cast<const char*>(info.address),
                              info.AddressLength());
    return std::ranges::find(ip_addresses, address) != ip_addresses.end();
  }
  if (canonical == "." || !IsValidDnsHostname(canonical)) return false;
  std::string_view name = canonical;
  // The final dot of an absolute name is dropped here and from each entry below, so "example.com."
  // and "example.com" match each other.
  if (name.ends_with('.')) name.remove_suffix(1);
  const auto [reference_host, reference_domain] = SplitAtFirstDot(name);

  // Stays false for a single-label host, so an entry of "*" cannot match "localhost".
  bool allow_wildcards = false;
  if (!reference_domain.empty()) {
    const RegistryControlledDomains::RegistryLength registry =
        RegistryControlledDomains::GetRegistryLength(
            name, RegistryControlledDomains::IncludeUnknown,
            RegistryControlledDomains::ExcludePrivate);
    // If the lookup failed, kNoRegistry could pass through the comparison below as an ordinary
    // length and let wildcards in.
    CHECK_NE(registry.length, RegistryControlledDomains::kNoRegistry);
    allow_wildcards = (registry.length == 0 ||
                       registry.length != reference_domain.size() - 1) &&
                      !OnlyDigitsAndDots(name);
  }

  for (const std::string& entry : dns_names) {
    // An entry with an embedded NUL is skipped whole, never read as the text before the NUL.
    if (entry.empty() || entry.find('\0') != std::string::npos) continue;
    std::string lowered = LowerAscii(entry);
    std::string_view pattern = lowered;
    if (pattern.ends_with('.')) pattern.remove_suffix(1);
    // A matching entry is never longer than the name, since "*" takes one character and stands for
    // a label of at least one.
    if (pattern.size() > name.size()) continue;
    const auto [host, domain] = SplitAtFirstDot(pattern);
    // Everything after the first label must be equal, so "*.example.com" does not match
    // "a.b.example.com", whose rest is ".b.example.com".
    if (domain != reference_domain) continue;
    // The "*" must be the whole first label. An entry such as "w*.example.com" is compared
    // literally.
    if (host == "*" ? allow_wildcards : host == reference_host) return true;
  }
  return false;
}

bool X509Certificate::ChainToPem(std::vector<std::string>* pems) const {
  std::vector<std::string> converted;
  for (const CertBuffer& buffer : buffers_) {
    std::string pem;
    if (!DerToPem(CertBufferBytes(buffer.get()), &pem)) return false;
    converted.push_back(std::move(pem));
  }
  *pems = std::move(converted);
  return true;
}

base::ListValue X509Certificate::ChainToNetLogList() const {
  std::vector<std::string> pems;
  // The result can be ignored: ChainToPem assigns its output only on success, so after a failure
  // the list is simply empty.
  ChainToPem(&pems);
  base::ListValue list;
  for (std::string& pem : pems) list.AppendString(std::move(pem));
  return list;
}

void X509Certificate::WriteToSerialBuffer(base::SerialBuffer* buffer) const {
  // ReadFromSerialBuffer reads the count as a signed 32-bit value and rejects anything not
  // positive, so a larger count could not be read back.
  CHECK_LE(buffers_.size(),
           static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  buffer->WriteUInt32(static_cast<uint32_t>(buffers_.size()));
  for (const CertBuffer& cert : buffers_) {
    const std::span<const uint8_t> der = CertBufferBytes(cert.get());
    buffer->WriteBytesWithLength(der.data(), der.size());
  }
}

// Parses the leaf again because the digest follows the outer signatureAlgorithm, while
// signature_algorithm() holds the one inside the TBS part. `binding` is written only on success. A
// SHA-256 case gives 21 characters of prefix and 32 digest octets, 53 in all.
bool X509Certificate::ServerEndpointChannelBinding(std::string* binding) const {
  pki::der::Input tbs_tlv, algorithm_tlv;
  pki::der::BitString signature;
  pki::CertErrors errors;
  if (!pki::ParseCertificate(InputOf(cert_buffer()), &tbs_tlv, &algorithm_tlv,
                             &signature, &errors)) {
    return false;
  }
  const std::optional<pki::SignatureAlgorithm> algorithm =
      pki::ParseSignatureAlgorithm(algorithm_tlv);
  if (!algorithm) return false;
  const EVP_MD* md = nullptr;
  switch (*algorithm) {
    // RFC 5929: SHA-1 (and MD5) signatures bind with SHA-256.
    case pki::SignatureAlgorithm::kRsaPkcs1Sha1:
    case pki::SignatureAlgorithm::kRsaPkcs1Sha256:
    case pki::SignatureAlgorithm::kEcdsaSha1:
    case pki::SignatureAlgorithm::kEcdsaSha256:
    case pki::SignatureAlgorithm::kRsaPssSha256:
      md = EVP_sha256();
      break;
    case pki::SignatureAlgorithm::kRsaPkcs1Sha384:
    case pki::SignatureAlgorithm::kEcdsaSha384:
    case pki::SignatureAlgorithm::kRsaPssSha384:
      md = EVP_sha384();
      break;
    case pki::SignatureAlgorithm::kRsaPkcs1Sha512:
    case pki::SignatureAlgorithm::kEcdsaSha512:
    case pki::SignatureAlgorithm::kRsaPssSha512:
      md = EVP_sha512();
      break;
    // Ed25519 names no separate digest for its signatures, so there is none to bind with.
    case pki::SignatureAlgorithm::kEd25519:
      return false;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const std::span<const uint8_t> leaf = LeafBytes();
  if (!EVP_Digest(leaf.data(), leaf.size(), digest, &length, md, nullptr))
    return false;
  *binding = "tls-server-end-point:";
  binding->append(reinterpret_cast<const char*>(digest), length);
  return true;
}

bool X509Certificate::DerToPem(std::span<const uint8_t> der, std::string* pem) {
  if (der.empty()) return false;
  *pem = pki::PEMEncode(
      std::string_view(reinterpret_cast<const char*>(der.data()), der.size()),
      "CERTIFICATE");
  return true;
}

void X509Certificate::GetPublicKeyInfo(const CRYPTO_BUFFER* cert_buffer,
                                       size_t* size_bits, PublicKeyType* type) {
  *size_bits = 0;
  *type = PublicKeyType::kUnknown;
  std::span<const uint8_t> spki;
  if (!crypto::ExtractSpkiFromDerCert(CertBufferBytes(cert_buffer), &spki))
    return;
  // A failed parse leaves entries in BoringSSL's per-thread error queue, where later code could
  // take them for its own. The destructor clears the queue on each return from here on, along with
  // any entries that were there before.
  struct ClearErrorsOnReturn {
    ~ClearErrorsOnReturn() { ERR_clear_error(); }
  } clear;
  CBS cbs;
  CBS_init(&cbs, spki.data(), spki.size());
  bssl::UniquePtr<EVP_PKEY> key(EVP_parse_public_key(&cbs));
  if (!key) return;
  // Another kind of key that parses keeps kUnknown but still reports its size.
  switch (EVP_PKEY_id(key.get())) {
    case EVP_PKEY_RSA:
      *type = PublicKeyType::kRsa;
      break;
    case EVP_PKEY_EC:
      *type = PublicKeyType::kEcdsa;
      break;
  }
  const int bits = EVP_PKEY_bits(key.get());
  *size_bits = bits > 0 ? static_cast<size_t>(bits) : 0;
}

bool X509Certificate::IsSelfSigned(const CRYPTO_BUFFER* cert_buffer) {
  pki::CertErrors errors;
  std::shared_ptr<const pki::ParsedCertificate> cert =
      pki::ParsedCertificate::Create(
          UpRef(const_cast<CRYPTO_BUFFER*>(cert_buffer)), kParseOptions,
          &errors);
  // The tests run from cheap to costly: differing names end the check before any signature is
  // verified. A certificate with an unknown signature algorithm counts as not self-signed, since
  // its signature cannot be checked.
  return cert && cert->normalized_subject() == cert->normalized_issuer() &&
         cert->signature_algorithm() &&
         pki::VerifySignedData(*cert->signature_algorithm(),
                               cert->tbs_certificate_tlv(),
                               cert->signature_value(), cert->tbs().spki_tlv);
}

X509CertificateRef CertificateFromBufferStack(
    const STACK_OF(CRYPTO_BUFFER) * buffers) {
  CHECK(buffers && sk_CRYPTO_BUFFER_num(buffers) > 0)
      << "a handshake without certificates";
  // Each buffer gets its own reference, so the stack keeps its own and may be freed while the
  // certificate lives on.
  CertBuffer leaf = UpRef(sk_CRYPTO_BUFFER_value(buffers, 0));
  std::vector<CertBuffer> intermediates;
  for (size_t i = 1; i < sk_CRYPTO_BUFFER_num(buffers); ++i)
    intermediates.push_back(UpRef(sk_CRYPTO_BUFFER_value(buffers, i)));
  return X509Certificate::CreateFromLeafBuffer(std::move(leaf),
                                               std::move(intermediates));
}

bool InitVerifierWithCertificate(crypto::SignatureVerifier* verifier,
                                 crypto::VerifyAlgorithm algorithm,
                                 std::span<const uint8_t> signature,
                                 const CRYPTO_BUFFER* cert_buffer) {
  pki::ParsedTbsCertificate tbs;
  if (!ParseCertificateAndTbs(cert_buffer, &tbs)) return false;
  // A certificate without extensions, or without keyUsage among them, is not restricted.
  // Extensions that are present but fail to parse are a failure, not an absence.
  if (tbs.extensions_tlv) {
    std::map<pki::der::Input, pki::ParsedExtension> extensions;
    if (!pki::ParseExtensions(*tbs.extensions_tlv, &extensions)) return false;
    const auto key_usage = extensions.find(pki::der::Input(pki::kKeyUsageOid));
    if (key_usage != extensions.end()) {
      pki::der::BitString bits;
      if (!pki::ParseKeyUsage(key_usage->second.value, &bits) ||
          !bits.AssertsBit(pki::KEY_USAGE_BIT_DIGITAL_SIGNATURE)) {
        return false;
      }
    }
  }
  return verifier->VerifyInit(algorithm, signature, tbs.spki_tlv.span());
}

CRYPTO_BUFFER_POOL* SharedCertBufferPool() {
  // Initialised once even when threads race to the first call, and never freed, so buffers that
  // are still held at process exit keep a valid pool.
  static CRYPTO_BUFFER_POOL* const pool = CRYPTO_BUFFER_POOL_new();
  return pool;
}

// When the pool already holds these bytes, the result is a new reference to the existing buffer. A
// null result would mean a failed allocation and stops the process.
CertBuffer ShareCertBuffer(std::span<const uint8_t> bytes) {
  CertBuffer buffer(
      CRYPTO_BUFFER_new(bytes.data(), bytes.size(), SharedCertBufferPool()));
  CHECK(buffer);
  return buffer;
}

CertBuffer WrapStaticCertBuffer(std::span<const uint8_t> bytes) {
  CertBuffer buffer(CRYPTO_BUFFER_new_from_static_data_unsafe(
      bytes.data(), bytes.size(), SharedCertBufferPool()));
  CHECK(buffer);
  return buffer;
}

std::span<const uint8_t> CertBufferBytes(const CRYPTO_BUFFER* buffer) {
  return std::span(CRYPTO_BUFFER_data(buffer), CRYPTO_BUFFER_len(buffer));
}

bool CertBuffersEqual(const CRYPTO_BUFFER* a, const CRYPTO_BUFFER* b) {
  // The pointer test settles the common case of pooled buffers; the bytes still have to be
  // compared because a buffer from elsewhere may not come from this pool.
  return a == b || std::ranges::equal(CertBufferBytes(a), CertBufferBytes(b));
}

std::vector<TrustAnchorId> ParseTrustAnchorIds(std::span<const uint8_t> bytes) {
  std::vector<TrustAnchorId> ids;
  while (!bytes.empty()) {
    const size_t length = bytes.front();
    // A zero length or one that runs past the input rejects the whole list, including identifiers
    // already read. The input 02 81 00 01 05 gives the two identifiers 81 00 and 05. The arcs
    // themselves are not checked here.
    if (length == 0 || length > bytes.size() - 1) return {};
    ids.emplace_back(bytes.begin() + 1, bytes.begin() + 1 + length);
    bytes = bytes.subspan(1 + length);
  }
  return ids;
}

std::string FormatTrustAnchorIds(const std::vector<TrustAnchorId>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    text += FormatTrustAnchorId(ids[i]);
  }
  return text;
}

std::optional<std::pair<TrustAnchorId, uint64_t>> SplitTrustAnchorId(
    std::span<const uint8_t> id) {
  if (id.empty() || (id.back() & 0x80)) return std::nullopt;
  // Steps back from the final byte over the bytes with the continuation bit to find where the last
  // arc begins. For 05 81 00 it stops at index 1, giving the prefix 05 and the arc 128.
  size_t start = id.size() - 1;
  while (start > 0 && (id[start - 1] & 0x80)) --start;
  std::optional<uint64_t> arc = DecodeArc(id.subspan(start));
  if (!arc) return std::nullopt;
  return std::make_pair(TrustAnchorId(id.begin(), id.begin() + start), *arc);
}

TrustAnchorId ComposeTrustAnchorId(std::span<const uint8_t> prefix,
                                   uint64_t arc) {
  TrustAnchorId id(prefix.begin(), prefix.end());
  // A 64-bit value needs at most ten groups of 7 bits, as nine hold only 63.
  uint8_t groups[10];
  size_t count = 0;
  // Collects the groups lowest first; running at least once gives arc 0 its single zero byte. The
  // loop below writes them highest first with the continuation bit on all but the last, so 128
  // becomes 81 00.
  do {
    groups[count++] = static_cast<uint8_t>(arc & 0x7f);
    arc >>= 7;
  } while (arc != 0);
  while (count > 0) {
    --count;
    id.push_back(static_cast<uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
  }
  return id;
}

std::optional<uint64_t> TrustAnchorIdArcAfterPrefix(
    std::span<const uint8_t> id, std::span<const uint8_t> prefix) {
  // An identifier equal to the prefix has no arc left and gives nothing. If two arcs follow, as in
  // 05 01 02 after the prefix 05, DecodeArc refuses them.
  if (id.size() <= prefix.size() ||
      !std::ranges::equal(id.first(prefix.size()), prefix)) {
    return std::nullopt;
  }
  return DecodeArc(id.subspan(prefix.size()));
}

}  // namespace net
