// X509Certificate: the certificate value the network stack passes around
// (a server chain from a handshake, a verified chain, the chain stored with
// a cached response). Immutable and reference counted; it keeps the DER of
// the leaf and of its intermediates in shared buffers of one process-wide
// pool, plus a few fields parsed from the leaf when it is made. The
// intermediates stay unparsed until a verifier looks at them.
//
//   X509CertificateRef cert = X509Certificate::CreateFromDERCertChain(ders);
//   if (cert && cert->MatchesHostname("www.example.test")) ...
//
// Creation gives a null reference when the leaf does not parse. References
// are counted atomically, so certificates move between threads freely.

#ifndef NET_CERT_X509_CERTIFICATE_H_
#define NET_CERT_X509_CERTIFICATE_H_

#include <openssl/base.h>
#include <openssl/pool.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/serial_buffer.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/cert/pki/signature_algorithm.h"
#include "net/cert/signature_verifier.h"

namespace net {

class X509Certificate;
using X509CertificateRef = base::TaskRunnerRef<X509Certificate>;
using CertBuffer = bssl::UniquePtr<CRYPTO_BUFFER>;

struct CertificateParseFlags {
  // Takes PrintableString values of the subject and issuer as UTF-8 text
  // instead of holding them to the PrintableString character set.
  bool printable_string_as_utf8 = false;
};

// The parts of a Name that callers show or log. Text is UTF-8.
struct DistinguishedName {
  std::string common_name;
  std::string locality_name;
  std::string state_or_province_name;
  std::string country_name;
  std::vector<std::string> organization_names;
  std::vector<std::string> organization_unit_names;

  // The common name, else the first organization, else the first unit.
  std::string DisplayName() const;
};

enum class PublicKeyType : int32_t {
  kUnknown = 0,
  kRsa = 1,
  kEcdsa = 2,
};

class X509Certificate {
 public:
  // `ders` is the chain leaf first; an empty list gives null. Each element
  // is copied into a pooled buffer.
  static X509CertificateRef CreateFromDERCertChain(
      std::span<const std::span<const uint8_t>> ders,
      CertificateParseFlags flags = {});
  // Parses the leaf only; the intermediates are taken over as they are.
  static X509CertificateRef CreateFromLeafBuffer(
      CertBuffer leaf, std::vector<CertBuffer> intermediates,
      CertificateParseFlags flags = {});
  // The stored form written by WriteToSerialBuffer; null on a short or
  // malformed form.
  static X509CertificateRef ReadFromSerialBuffer(
      base::SerialBufferReader* reader, CertificateParseFlags flags = {});
  // `cert` itself when `intermediates` are the same buffers in the same
  // order; else a certificate with `cert`'s leaf and parsed fields and the
  // new intermediates, without parsing again.
  static X509CertificateRef WithIntermediates(
      const X509CertificateRef& cert, std::vector<CertBuffer> intermediates);

  X509Certificate(const X509Certificate&) = delete;
  X509Certificate& operator=(const X509Certificate&) = delete;

  void AddReference() const;
  void ReleaseReference() const;

  const DistinguishedName& subject() const { return subject_; }
  const DistinguishedName& issuer() const { return issuer_; }
  base::WallTime valid_start() const { return valid_start_; }
  base::WallTime valid_expiry() const { return valid_expiry_; }
  // The content octets of the leaf's serialNumber, as encoded (a leading
  // zero octet of a positive number is kept).
  std::span<const uint8_t> serial_number() const { return serial_number_; }
  // The TBS "signature" algorithm; absent when it is not one that the PKI
  // layer knows.
  std::optional<pki::SignatureAlgorithm> signature_algorithm() const {
    return signature_algorithm_;
  }

  CRYPTO_BUFFER* cert_buffer() const { return buffers_.front().get(); }
  // The intermediates in the order given (not including the leaf).
  std::span<const CertBuffer> intermediate_buffers() const {
    return std::span(buffers_).subspan(1);
  }
  // Leaf first.
  std::span<const CertBuffer> buffers() const { return buffers_; }

  std::span<const uint8_t> LeafBytes() const;
  bool SameLeaf(const X509Certificate& other) const;
  bool SameChain(const X509Certificate& other) const;

  // The leaf's dNSNames as text and iPAddresses as their 4 or 16 raw
  // octets; either output may be null. True when it has at least one.
  bool ReadSubjectAltNames(std::vector<std::string>* dns_names,
                           std::vector<std::string>* ip_addresses) const;
  // The subjectAltName entries only; the common name is never consulted.
  bool MatchesHostname(std::string_view hostname) const;

  // PEM of every buffer, leaf first; `pems` is replaced only on success.
  bool ChainToPem(std::vector<std::string>* pems) const;
  // The net-log form: a list of the PEM texts, empty when one fails.
  base::ListValue ChainToNetLogList() const;

  // The stored form: the number of buffers, then each buffer's DER with
  // its length.
  void WriteToSerialBuffer(base::SerialBuffer* buffer) const;

  // RFC 5929 "tls-server-end-point": "tls-server-end-point:" followed by
  // the raw digest of the leaf under its signature's digest (SHA-256 for
  // SHA-1 and MD5-era algorithms). False for algorithms without a digest.
  bool ServerEndpointChannelBinding(std::string* binding) const;

  // Host-name matching as applied to certificates: exact IP address
  // entries for an address; otherwise case-insensitive DNS entries, a "*"
  // leftmost label standing for exactly one label, never directly under a
  // registry or an unknown top-level domain.
  static bool HostnameMatchesNames(
      std::string_view hostname, const std::vector<std::string>& dns_names,
      const std::vector<std::string>& ip_addresses);

  // PEM with label "CERTIFICATE"; false for empty input.
  [[nodiscard]] static bool DerToPem(std::span<const uint8_t> der,
                                     std::string* pem);
  // The key size in bits and type; 0 and unknown when the key does not
  // parse.
  static void GetPublicKeyInfo(const CRYPTO_BUFFER* cert_buffer,
                               size_t* size_bits, PublicKeyType* type);
  // Subject equals issuer (normalised) and the certificate's signature
  // verifies under its own key.
  static bool IsSelfSigned(const CRYPTO_BUFFER* cert_buffer);

 private:
  struct ParsedFields;

  X509Certificate(ParsedFields fields, std::vector<CertBuffer> buffers);
  ~X509Certificate();

  static X509CertificateRef CreateFromBuffers(std::vector<CertBuffer> buffers,
                                              CertificateParseFlags flags);

  mutable std::atomic<int32_t> ref_count_{0};
  // Element 0 is the leaf; never empty.
  std::vector<CertBuffer> buffers_;
  DistinguishedName subject_;
  DistinguishedName issuer_;
  base::WallTime valid_start_;
  base::WallTime valid_expiry_;
  // Points into the leaf buffer.
  std::span<const uint8_t> serial_number_;
  std::optional<pki::SignatureAlgorithm> signature_algorithm_;
};

// The certificate of a handshake's buffer stack (leaf first), sharing the
// buffers. An empty stack stops the process.
X509CertificateRef CertificateFromBufferStack(
    const STACK_OF(CRYPTO_BUFFER) * buffers);

// Starts `verifier` on a signature by the key of `cert_buffer`; false when
// the certificate does not parse or its keyUsage excludes
// digitalSignature.
[[nodiscard]] bool InitVerifierWithCertificate(
    crypto::SignatureVerifier* verifier, crypto::VerifyAlgorithm algorithm,
    std::span<const uint8_t> signature, const CRYPTO_BUFFER* cert_buffer);

// The process-wide pool that every certificate buffer belongs to, so that
// equal bytes held by many certificates share one allocation.
CRYPTO_BUFFER_POOL* SharedCertBufferPool();
// A pooled copy of `bytes`.
CertBuffer ShareCertBuffer(std::span<const uint8_t> bytes);
// A pooled buffer over bytes that live as long as the process (compiled-in
// certificates); not copied.
CertBuffer WrapStaticCertBuffer(std::span<const uint8_t> bytes);
std::span<const uint8_t> CertBufferBytes(const CRYPTO_BUFFER* buffer);
// The same buffer, or the same bytes.
bool CertBuffersEqual(const CRYPTO_BUFFER* a, const CRYPTO_BUFFER* b);

// TLS trust anchor identifiers: relative object identifiers (arcs in
// base 128, no combined first arc).
using TrustAnchorId = std::vector<uint8_t>;
// A list of length-prefixed identifiers; empty unless the whole input
// parses.
std::vector<TrustAnchorId> ParseTrustAnchorIds(std::span<const uint8_t> bytes);
// Dotted arcs of each identifier (empty text for a malformed one), joined
// by ", ".
std::string FormatTrustAnchorIds(const std::vector<TrustAnchorId>& ids);
// The bytes before the last arc and the last arc's value.
std::optional<std::pair<TrustAnchorId, uint64_t>> SplitTrustAnchorId(
    std::span<const uint8_t> id);
TrustAnchorId ComposeTrustAnchorId(std::span<const uint8_t> prefix,
                                   uint64_t arc);
// The value of the single arc that follows `prefix` in `id`.
std::optional<uint64_t> TrustAnchorIdArcAfterPrefix(
    std::span<const uint8_t> id, std::span<const uint8_t> prefix);

}  // namespace net

#endif  // NET_CERT_X509_CERTIFICATE_H_
