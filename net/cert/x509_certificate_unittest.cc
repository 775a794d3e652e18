/*
 * Checks certificate parsing, comparison, storage, PEM output, host name matching and key helpers,
 * along with certificate buffers, display names and trust anchor ids. Most tests turn DER bytes
 * into a leaf-first chain through Create or CreateFile and compare the result with text files kept
 * beside the certificates, while tables hold the cases that are easier to spell out by hand. Patch
 * makes odd certificates by overwriting bytes with equally many others, so the enclosing DER
 * lengths stay right. Several tests compare buffer pointers and so rely on the pool handing out
 * one buffer for equal bytes.
 */
#include "net/cert/x509_certificate.h"

#include <gtest/gtest.h>
#include <openssl/pool.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/serial_buffer.h"
#include "base/strings/string_number_conversions.h"
#include "net/cert/cert_test_files.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/crypto_util.h"
#include "net/cert/pki/pem.h"
#include "net/cert/signature_verifier.h"

namespace net {
namespace {

using test::ReadTestBytes;
using test::ReadTestFile;
using test::ReadTestLine;

using Der = std::vector<uint8_t>;

// Element 0 of `chain` is the leaf and the rest are its intermediates. The result is null when no
// certificate can be made, which the failure tests look for.
X509CertificateRef Create(const std::vector<Der>& chain,
                          CertificateParseFlags flags = {}) {
  // The views only borrow the bytes of `chain`, which is often a temporary in the caller, so they
  // are good for this call and no longer.
  std::vector<std::span<const uint8_t>> views(chain.begin(), chain.end());
  return X509Certificate::CreateFromDERCertChain(views, flags);
}

// Takes the name without its ending, because the same stem also names the files with the expected
// values, as "leaf" does for leaf.der and leaf.serial.
X509CertificateRef CreateFile(const std::string& name) {
  return Create({ReadTestBytes(name + ".der")});
}

// Index 0 is the leaf, 1 its intermediate and 2 the root; the index is not checked, so it must
// stay below 3.
Der LeafChainDer(size_t index) {
  static const char* const kChain[] = {"leaf.der", "intermediate.der",
                                       "root.der"};
  return ReadTestBytes(kChain[index]);
}

// Replaces the first occurrence of `from` in `der` by `to` (same length).
Der Patch(Der der, const Der& from, const Der& to) {
  auto at = std::search(der.begin(), der.end(), from.begin(), from.end());
  // EXPECT_NE records a failure but carries on, so the copy needs a guard of its own; bytes
  // without a match come back unchanged.
  EXPECT_NE(at, der.end());
  if (at != der.end()) std::copy(to.begin(), to.end(), at);
  return der;
}

// "AB:CD:..." as `openssl x509 -fingerprint` prints it.
std::string Fingerprint(std::span<const uint8_t> bytes) {
  const std::string hex = base::BytesToHexUpper(bytes);
  std::string out;
  // Each byte is two hex digits, and a colon goes before every pair but the first: the bytes 0A FF
  // give "0A:FF", and no bytes give an empty string.
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i > 0) out += ':';
    out += hex.substr(i, 2);
  }
  return out;
}

// Turns a decimal count of seconds since the Unix epoch into a time, so "86400" is one day after
// it. Text that does not parse fails the test and is printed.
base::WallTime FromUnixSeconds(const std::string& text) {
  int64_t seconds = 0;
  EXPECT_TRUE(base::ParseDecimalInt64(text, &seconds)) << text;
  return base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(seconds);
}

TEST(X509CertificateTest, LeafFieldsMatchTheOpensslCommand) {
  X509CertificateRef cert = Create({LeafChainDer(0), LeafChainDer(1)});
  // ASSERT_TRUE leaves the test on a null certificate, since everything below dereferences it.
  ASSERT_TRUE(cert);
  const DistinguishedName& subject = cert->subject();
  // Of the two common names the first wins; every organization is kept.
  EXPECT_EQ(subject.common_name, "www.example.test");
  EXPECT_EQ(subject.locality_name, "Town");
  EXPECT_EQ(subject.state_or_province_name, "Nowhere");
  EXPECT_EQ(subject.country_name, "ZZ");
  EXPECT_EQ(subject.organization_names,
            (std::vector<std::string>{"Org One", "Org Two"}));
  EXPECT_EQ(subject.organization_unit_names, std::vector<std::string>{"Unit"});
  EXPECT_EQ(cert->issuer().common_name, "Test Intermediate");
  EXPECT_EQ(cert->issuer().organization_names,
            std::vector<std::string>{"Test CAs"});
  // The serial number is a string of bytes rather than an integer, so it is compared as hex text.
  EXPECT_EQ(base::BytesToHexUpper(cert->serial_number()),
            ReadTestLine("leaf.serial"));
  EXPECT_EQ(cert->valid_start(), FromUnixSeconds(ReadTestLine("leaf.startdate")));
  EXPECT_EQ(cert->valid_expiry(), FromUnixSeconds(ReadTestLine("leaf.enddate")));
  EXPECT_EQ(cert->signature_algorithm(), pki::SignatureAlgorithm::kEcdsaSha256);
  // The size has to be asserted, not merely expected, because the next check indexes the first
  // intermediate.
  ASSERT_EQ(cert->intermediate_buffers().size(), 1u);
  EXPECT_TRUE(std::ranges::equal(
      CertBufferBytes(cert->intermediate_buffers()[0].get()), LeafChainDer(1)));
}

TEST(X509CertificateTest, FingerprintsAndKeyHashesMatchTheOpensslCommand) {
  for (const char* name : {"root", "intermediate", "leaf", "leaf-nosan"}) {
    X509CertificateRef cert = CreateFile(name);
    ASSERT_TRUE(cert) << name;
    // The fingerprint covers the whole DER certificate and is written in upper case with colons.
    // The key hash further down covers the public key structure alone and is plain lower-case hex.
    EXPECT_EQ(Fingerprint(crypto::Sha256Digest(cert->LeafBytes())),
              ReadTestLine(std::string(name) + ".sha256-fingerprint"))
        << name;
    std::span<const uint8_t> spki;
    ASSERT_TRUE(crypto::ExtractSpkiFromDerCert(cert->LeafBytes(), &spki));
    EXPECT_EQ(base::BytesToHexLower(crypto::Sha256Digest(spki)),
              ReadTestLine(std::string(name) + ".spki-sha256"))
        << name;
  }
}

TEST(X509CertificateTest, OnlyTheLeafMustParse) {
  const Der leaf = LeafChainDer(0);
  // An empty chain has no leaf, so there is nothing to build a certificate from.
  EXPECT_FALSE(Create({}));
  // Intermediates are carried unparsed.
  X509CertificateRef cert = Create({leaf, {'n', 'o', 't'}, {}});
  ASSERT_TRUE(cert);
  // Both the three stray bytes and the empty entry count, which shows that bad intermediates are
  // neither refused nor dropped.
  EXPECT_EQ(cert->intermediate_buffers().size(), 2u);
  // A leaf that is not a certificate, cut short anywhere, fails.
  const std::vector<Der> malformed = {
      {},
      {'n', 'o', 't', ' ', 'D', 'E', 'R'},
      Der(leaf.begin(), leaf.begin() + 4),
      Der(leaf.begin(), leaf.begin() + leaf.size() / 2),
      Der(leaf.begin(), leaf.end() - 1),
  };
  // A good intermediate follows each bad leaf, so a failure also shows that a later entry does not
  // step in for the leaf. In the last case one byte is gone, and the outer DER length then claims
  // more than there is.
  for (const Der& der : malformed)
    EXPECT_FALSE(Create({der, LeafChainDer(1)})) << der.size();
}

TEST(X509CertificateTest, InvalidSerialNumbersAreAccepted) {
  // Serial 0x80 is encoded 00 80; FF 80 is a superfluous leading octet of
  // a negative number.
  const Der der = Patch(ReadTestBytes("leaf-nosan.der"),
                        {0x02, 0x02, 0x00, 0x80}, {0x02, 0x02, 0xff, 0x80});
  X509CertificateRef cert = Create({der});
  ASSERT_TRUE(cert);
  // The serial comes back as the content octets of the INTEGER, after tag 02 and length 02. It is
  // not shortened to 80, although that single octet encodes the same number, -128.
  EXPECT_EQ(base::BytesToHexUpper(cert->serial_number()), "FF80");
}

TEST(X509CertificateTest, PrintableStringOutsideItsSetNeedsTheFlag) {
  // The first country is the issuer's, a PrintableString "ZZ".
  const Der der = Patch(LeafChainDer(0), {0x13, 0x02, 'Z', 'Z'},
                        {0x13, 0x02, 'Z', '@'});
  // '@' is outside the PrintableString character set, and with the default flags that one
  // character makes the whole certificate fail.
  EXPECT_FALSE(Create({der}));
  X509CertificateRef cert =
      Create({der}, CertificateParseFlags{.printable_string_as_utf8 = true});
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->issuer().country_name, "Z@");
  // The subject follows the issuer in a certificate, and Patch changes only the first match, so
  // the subject's country stays as it was.
  EXPECT_EQ(cert->subject().country_name, "ZZ");
}

TEST(X509CertificateTest, EqualityAndSharedBuffers) {
  X509CertificateRef a = Create({LeafChainDer(0), LeafChainDer(1)});
  X509CertificateRef b = Create({LeafChainDer(0), LeafChainDer(1)});
  X509CertificateRef c = Create({LeafChainDer(0), LeafChainDer(2)});
  X509CertificateRef leaf_only = Create({LeafChainDer(0)});
  ASSERT_TRUE(a && b && c && leaf_only);
  // Two calls make two certificate objects even for the same chain; only the buffers beneath them
  // are shared.
  EXPECT_NE(a.get(), b.get());
  // Equal bytes share one pooled buffer.
  EXPECT_EQ(a->cert_buffer(), b->cert_buffer());
  EXPECT_TRUE(a->SameChain(*b));
  // `a` and `c` differ only in their second certificate, so the leaf comparison holds while the
  // chain comparison fails. A missing intermediate, as in `leaf_only`, counts as a difference too.
  EXPECT_TRUE(a->SameLeaf(*c));
  EXPECT_FALSE(a->SameChain(*c));
  EXPECT_FALSE(a->SameChain(*leaf_only));
  EXPECT_TRUE(a->SameLeaf(*leaf_only));
  EXPECT_FALSE(a->SameLeaf(*CreateFile("leaf-nosan")));
}

TEST(X509CertificateTest, WithIntermediates) {
  X509CertificateRef cert = Create({LeafChainDer(0), LeafChainDer(1)});
  ASSERT_TRUE(cert);
  std::vector<CertBuffer> same;
  CRYPTO_BUFFER* intermediate = cert->intermediate_buffers()[0].get();
  // A CertBuffer gives up one reference when it is destroyed, while get() merely lends the
  // pointer. Without the extra reference the buffer would be released once too often.
  CRYPTO_BUFFER_up_ref(intermediate);
  same.emplace_back(intermediate);
  // Asking for the intermediates a certificate already has returns that very object, not a copy.
  EXPECT_EQ(X509Certificate::WithIntermediates(cert, std::move(same)).get(),
            cert.get());

  std::vector<CertBuffer> other;
  // The root takes the intermediate's place, which is enough to make the chain a different one.
  other.push_back(ShareCertBuffer(LeafChainDer(2)));
  X509CertificateRef changed =
      X509Certificate::WithIntermediates(cert, std::move(other));
  ASSERT_TRUE(changed);
  EXPECT_NE(changed.get(), cert.get());
  // The new object keeps the leaf buffer and the fields read from it; only the intermediates
  // change.
  EXPECT_EQ(changed->cert_buffer(), cert->cert_buffer());
  EXPECT_EQ(changed->subject().common_name, "www.example.test");
  EXPECT_TRUE(std::ranges::equal(changed->serial_number(),
                                 cert->serial_number()));
  EXPECT_TRUE(changed->SameChain(*Create({LeafChainDer(0), LeafChainDer(2)})));
  // No intermediates at all is a change too.
  EXPECT_EQ(X509Certificate::WithIntermediates(cert, {})->buffers().size(), 1u);
}

TEST(X509CertificateTest, StoredFormRoundTripsAndRefusesShortForms) {
  X509CertificateRef cert =
      Create({LeafChainDer(0), LeafChainDer(1), LeafChainDer(2)});
  ASSERT_TRUE(cert);
  base::SerialBuffer stored;
  cert->WriteToSerialBuffer(&stored);
  base::SerialBufferReader reader(stored);
  X509CertificateRef back = X509Certificate::ReadFromSerialBuffer(&reader);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->SameChain(*cert));

  // Every shorter payload lacks part of a certificate.
  const std::span<const uint8_t> payload(stored.payload(),
                                         stored.payload_size());
  // Steps of 97 bytes sample the possible cuts without trying each one. The first is the empty
  // payload, and the loop stops below the full size, where reading would succeed.
  for (size_t length = 0; length < payload.size(); length += 97) {
    base::SerialBuffer cut;
    cut.WriteBytes(payload.data(), length);
    base::SerialBufferReader cut_reader(cut);
    EXPECT_FALSE(X509Certificate::ReadFromSerialBuffer(&cut_reader)) << length;
  }
  // Each buffer holds a single 32-bit value and no certificate. Zero would mean a chain without a
  // leaf, and 0x80000000 is 2147483648, one more than a signed 32-bit integer can hold.
  for (uint32_t count : {0u, 0x80000000u}) {
    base::SerialBuffer odd;
    odd.WriteUInt32(count);
    base::SerialBufferReader odd_reader(odd);
    EXPECT_FALSE(X509Certificate::ReadFromSerialBuffer(&odd_reader)) << count;
  }
}

TEST(X509CertificateTest, PemFormsMatchTheOpensslCommand) {
  X509CertificateRef cert =
      Create({LeafChainDer(0), LeafChainDer(1), LeafChainDer(2)});
  ASSERT_TRUE(cert);
  // The vector starts with an entry so that the size check can tell replacing from appending:
  // three entries are right, four would mean that the old one was kept.
  std::vector<std::string> pems = {"replaced"};
  ASSERT_TRUE(cert->ChainToPem(&pems));
  ASSERT_EQ(pems.size(), 3u);
  // The PEM texts carry their own line ends, so joining them with nothing in between has to give
  // the file byte for byte.
  EXPECT_EQ(pems[0] + pems[1] + pems[2], ReadTestFile("chain.pem"));
  const base::ListValue list = cert->ChainToNetLogList();
  EXPECT_EQ(list.size(), 3u);
  std::string pem;
  // Empty input is refused instead of giving a PEM block without content.
  EXPECT_FALSE(X509Certificate::DerToPem({}, &pem));

  // A PEM file of several blocks, read back block by block, is the chain.
  const std::string chain_pem = ReadTestFile("chain.pem");
  pki::PEMTokenizer tokenizer(chain_pem, {"CERTIFICATE"});
  std::vector<Der> blocks;
  // GetNext moves to the next CERTIFICATE block and returns false after the last one. Each block
  // is copied before the tokenizer moves on, because `blocks` is used after the loop.
  while (tokenizer.GetNext())
    blocks.emplace_back(tokenizer.data().begin(), tokenizer.data().end());
  // The blocks keep the order of the file, leaf first, which is the order Create needs.
  X509CertificateRef from_pem = Create(blocks);
  ASSERT_TRUE(from_pem);
  EXPECT_TRUE(from_pem->SameChain(*cert));
}

TEST(X509CertificateTest, ReadSubjectAltNames) {
  X509CertificateRef cert = CreateFile("leaf");
  ASSERT_TRUE(cert);
  std::vector<std::string> dns, ips;
  ASSERT_TRUE(cert->ReadSubjectAltNames(&dns, &ips));
  // The names come back as the certificate holds them: mixed case, a trailing dot, wildcards that
  // can match nothing and an address stored as a DNS name. Judging them is left to host name
  // matching.
  EXPECT_EQ(dns, (std::vector<std::string>{
                     "www.example.test", "*.example.test", "Mixed.Example.Test.",
                     "*.com", "*.notatld", "*.1.2.3", "w*.example.test",
                     "192.0.2.99"}));
  // Addresses are raw bytes in network order, here c0 00 02 07 for 192.0.2.7. The length is passed
  // because the second byte is zero and would otherwise end the string.
  const std::string v4("\xc0\x00\x02\x07", 4);
  // 4 bytes, 11 zero bytes and a final 01 make the 16 bytes of 2001:db8::1.
  const std::string v6 =
      "\x20\x01\x0d\xb8" + std::string(11, '\0') + "\x01";
  EXPECT_EQ(ips, (std::vector<std::string>{v4, v6}));
  // Null outputs are allowed when only the answer is wanted.
  EXPECT_TRUE(cert->ReadSubjectAltNames(nullptr, nullptr));

  // Without the extension the outputs are cleared and the answer is false.
  X509CertificateRef no_san = CreateFile("leaf-nosan");
  ASSERT_TRUE(no_san);
  // `dns` and `ips` still hold the names of the first certificate here, so finding them empty
  // afterwards proves that the call cleared them.
  EXPECT_FALSE(no_san->ReadSubjectAltNames(&dns, &ips));
  EXPECT_TRUE(dns.empty());
  EXPECT_TRUE(ips.empty());
}

TEST(X509CertificateTest, MatchesHostnameUsesOnlyTheSubjectAltNames) {
  X509CertificateRef cert = CreateFile("leaf");
  ASSERT_TRUE(cert);
  EXPECT_TRUE(cert->MatchesHostname("www.example.test"));
  // An IPv6 host may stand in brackets, as in a URL; it is compared with the 16-byte address
  // entry.
  EXPECT_TRUE(cert->MatchesHostname("[2001:db8::1]"));
  // This address is in the certificate, but as a DNS name, and an address host is not compared
  // with those.
  EXPECT_FALSE(cert->MatchesHostname("192.0.2.99"));
  // The common name is www.example.test, but there is no subjectAltName.
  X509CertificateRef no_san = CreateFile("leaf-nosan");
  ASSERT_TRUE(no_san);
  EXPECT_FALSE(no_san->MatchesHostname("www.example.test"));
}

TEST(HostnameMatchesNamesTest, Table) {
  const std::string v4("\xc0\x00\x02\x07", 4);
  const std::string v6 =
      "\x20\x01\x0d\xb8" + std::string(11, '\0') + "\x01";
  // `dns` and `ips` have the form that ReadSubjectAltNames gives: names as text, addresses as 4 or
  // 16 raw bytes.
  struct Case {
    const char* host;
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    bool matches;
  };
  // The entry with a NUL has its length spelled out: 16 characters, the NUL and an 'x' make 18.
  // Built from the literal alone it would end at the NUL, equal the host and match.
  const Case cases[] = {
      {"www.example.test", {"www.example.test"}, {}, true},
      {"WWW.Example.TEST", {"www.example.test"}, {}, true},
      {"www.example.test", {"WWW.EXAMPLE.TEST."}, {}, true},
      {"www.example.test.", {"www.example.test"}, {}, true},
      {"www.example.test", {"other.example.test"}, {}, false},
      {"www.example.test", {}, {}, false},
      // A wildcard stands for exactly one whole leftmost label.
      {"foo.example.test", {"*.example.test"}, {}, true},
      {"example.test", {"*.example.test"}, {}, false},
      {"a.b.example.test", {"*.example.test"}, {}, false},
      {"www.example.test", {"w*.example.test"}, {}, false},
      {"www.example.test", {"*ww.example.test"}, {}, false},
      // Never directly under a registry or an unknown top-level domain.
      {"foo.com", {"*.com"}, {}, false},
      {"foo.co.uk", {"*.co.uk"}, {}, false},
      {"foo.notatld", {"*.notatld"}, {}, false},
      {"foo.example.com", {"*.example.com"}, {}, true},
      // Entries that are empty or hold a NUL are skipped.
      {"www.example.test", {"", std::string("www.example.test\0x", 18)}, {},
       false},
      // Addresses match iPAddress entries only.
      {"192.0.2.7", {}, {v4}, true},
      {"192.0.2.7", {"192.0.2.7"}, {}, false},
      {"192.0.2.8", {}, {v4}, false},
      {"2001:db8::1", {}, {v6}, true},
      {"[2001:db8::1]", {}, {v6}, true},
      {"[2001:db8::1]", {"2001:db8::1", "[2001:db8::1]"}, {v4}, false},
      {"2001:db8::2", {}, {v6}, false},
      // Digits and dots only, and not an address: no wildcard.
      {"1.2.3.4.5", {"*.2.3.4.5"}, {}, false},
      {"", {"*"}, {}, false},
      {".", {"."}, {}, false},
      {"bad host", {"bad host"}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(X509Certificate::HostnameMatchesNames(c.host, c.dns, c.ips),
              c.matches)
        << c.host;
  }
}

TEST(X509CertificateTest, GetPublicKeyInfo) {
  struct Case {
    const char* file;
    size_t bits;
    PublicKeyType type;
  };
  for (const Case& c : {Case{"leaf.der", 2048, PublicKeyType::kRsa},
                        Case{"intermediate.der", 256, PublicKeyType::kEcdsa},
                        Case{"ecdsa-sha384.der", 384, PublicKeyType::kEcdsa}}) {
    CertBuffer buffer = ShareCertBuffer(ReadTestBytes(c.file));
    // Neither starting value is expected by any case, so a call that leaves an output untouched
    // fails the test.
    size_t bits = 1;
    PublicKeyType type = PublicKeyType::kUnknown;
    X509Certificate::GetPublicKeyInfo(buffer.get(), &bits, &type);
    EXPECT_EQ(bits, c.bits) << c.file;
    EXPECT_EQ(type, c.type) << c.file;
  }
  size_t bits = 1;
  // Starts as kRsa so that kUnknown can only come from the call: an Ed25519 key has no type of its
  // own here.
  PublicKeyType type = PublicKeyType::kRsa;
  X509Certificate::GetPublicKeyInfo(
      ShareCertBuffer(ReadTestBytes("ed25519.der")).get(), &bits, &type);
  EXPECT_EQ(type, PublicKeyType::kUnknown);
  // This is well-formed DER, a SEQUENCE of 3 bytes holding the INTEGER 0, but it is no
  // certificate, so the size is reported as 0.
  const Der garbage = {0x30, 0x03, 0x02, 0x01, 0x00};
  X509Certificate::GetPublicKeyInfo(ShareCertBuffer(garbage).get(), &bits,
                                    &type);
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(type, PublicKeyType::kUnknown);
}

TEST(X509CertificateTest, IsSelfSigned) {
  Der bad_signature = ReadTestBytes("root.der");
  // A certificate ends with its signature, so flipping the last bit spoils the signature and
  // leaves names, key and DER structure as they were. Equal subject and issuer are therefore not
  // enough; the signature has to verify.
  bad_signature.back() ^= 1;
  struct Case {
    Der der;
    bool self_signed;
  };
  // The Ed25519 certificate counts as self-signed even though GetPublicKeyInfo calls its key type
  // unknown. Bytes that are no certificate give false.
  const Case cases[] = {
      {ReadTestBytes("root.der"), true},
      {ReadTestBytes("rsa-sha256.der"), true},
      {ReadTestBytes("ed25519.der"), true},
      {ReadTestBytes("intermediate.der"), false},
      {ReadTestBytes("leaf.der"), false},
      {bad_signature, false},
      {{'x'}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(X509Certificate::IsSelfSigned(ShareCertBuffer(c.der).get()),
              c.self_signed)
        << c.der.size();
  }
}

TEST(X509CertificateTest, ServerEndpointChannelBinding) {
  constexpr std::string_view kPrefix = "tls-server-end-point:";
  // SHA-1 signatures bind with SHA-256; the others with their own digest.
  for (const char* name : {"rsa-sha1", "rsa-sha256", "rsa-sha512",
                           "rsa-pss-sha384", "ecdsa-sha384"}) {
    X509CertificateRef cert = CreateFile(name);
    ASSERT_TRUE(cert) << name;
    std::string binding;
    ASSERT_TRUE(cert->ServerEndpointChannelBinding(&binding)) << name;
    // The binding is the prefix followed by the raw digest, not hex, so the expected file is read
    // whole as bytes.
    EXPECT_EQ(binding,
              std::string(kPrefix) + ReadTestFile(std::string(name) + ".binding"))
        << name;
  }
  std::string binding;
  X509CertificateRef p384 = CreateFile("ecdsa-sha384");
  ASSERT_TRUE(p384->ServerEndpointChannelBinding(&binding));
  // A SHA-384 digest has 48 bytes, which after the 21 characters of the prefix makes 69.
  EXPECT_EQ(binding.size(), kPrefix.size() + 48);
  // Ed25519 names no separate digest for its signatures, so there is none to bind with and the
  // call fails.
  EXPECT_FALSE(CreateFile("ed25519")->ServerEndpointChannelBinding(&binding));
}

TEST(InitVerifierWithCertificateTest, HonoursKeyUsage) {
  // One signature serves every case because the certificates share a key; what differs between
  // them is the key usage.
  const Der signature = ReadTestBytes("message.rsa-sha256.sig");
  struct Case {
    const char* cert;  // each holds the public half of rsa.key
    bool starts;
  };
  // A key usage extension must allow digital signatures, while a certificate without the extension
  // is not restricted.
  for (const Case& c : {Case{"leaf.der", true},  // digitalSignature
                        Case{"leaf-nosan.der", true},  // no keyUsage
                        Case{"leaf-encipher-only.der", false}}) {
    crypto::SignatureVerifier verifier;
    const bool started = InitVerifierWithCertificate(
        &verifier, crypto::VerifyAlgorithm::kRsaPkcs1Sha256, signature,
        ShareCertBuffer(ReadTestBytes(c.cert)).get());
    EXPECT_EQ(started, c.starts) << c.cert;
    // Only a verifier that started may be fed. Verifying the message to the end shows that the
    // certificate's key was really taken up.
    if (started) {
      verifier.VerifyUpdate(ReadTestBytes("message.bin"));
      EXPECT_TRUE(verifier.VerifyFinal()) << c.cert;
    }
  }
  crypto::SignatureVerifier verifier;
  EXPECT_FALSE(InitVerifierWithCertificate(
      &verifier, crypto::VerifyAlgorithm::kRsaPkcs1Sha256, signature,
      ShareCertBuffer(Der{'x'}).get()));
}

TEST(CertBufferTest, PoolingAndBufferStacks) {
  const Der leaf = LeafChainDer(0);
  CertBuffer a = ShareCertBuffer(leaf);
  CertBuffer b = ShareCertBuffer(leaf);
  // The pool returns the same buffer for equal bytes, so the pointers themselves are equal.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(CertBuffersEqual(a.get(), b.get()));
  CertBuffer other = ShareCertBuffer(LeafChainDer(1));
  EXPECT_FALSE(CertBuffersEqual(a.get(), other.get()));
  // Two buffers of equal bytes outside the pool are equal too.
  CertBuffer unpooled(CRYPTO_BUFFER_new(leaf.data(), leaf.size(), nullptr));
  // Without a pool the same bytes get a buffer of their own, so CertBuffersEqual cannot stop at
  // comparing pointers.
  EXPECT_NE(unpooled.get(), a.get());
  EXPECT_TRUE(CertBuffersEqual(unpooled.get(), a.get()));

  // The wrapped buffer points straight at this array and copies nothing, so the array must outlive
  // it; static storage ensures that.
  static const uint8_t kStatic[] = {'s', 't', 'a', 't', 'i', 'c', 0x42};
  CertBuffer wrapped = WrapStaticCertBuffer(kStatic);
  EXPECT_EQ(CertBufferBytes(wrapped.get()).data(), kStatic);

  bssl::UniquePtr<STACK_OF(CRYPTO_BUFFER)> stack(sk_CRYPTO_BUFFER_new_null());
  for (CRYPTO_BUFFER* buffer : {a.get(), other.get()}) {
    // The stack drops one reference per buffer when it is destroyed, while `a` and `other` still
    // hold theirs, so each push needs a reference of its own.
    CRYPTO_BUFFER_up_ref(buffer);
    sk_CRYPTO_BUFFER_push(stack.get(), buffer);
  }
  X509CertificateRef cert = CertificateFromBufferStack(stack.get());
  ASSERT_TRUE(cert);
  // The first buffer of the stack becomes the leaf and the others the intermediates; the
  // certificate uses these same buffers.
  EXPECT_EQ(cert->cert_buffer(), a.get());
  ASSERT_EQ(cert->intermediate_buffers().size(), 1u);
  EXPECT_EQ(cert->intermediate_buffers()[0].get(), other.get());
  bssl::UniquePtr<STACK_OF(CRYPTO_BUFFER)> empty(sk_CRYPTO_BUFFER_new_null());
  // A stack with no leaf breaks the function's precondition and ends the process instead of
  // returning null. The empty pattern accepts any output.
  EXPECT_DEATH(CertificateFromBufferStack(empty.get()), "");
}

TEST(DistinguishedNameTest, DisplayName) {
  DistinguishedName name;
  EXPECT_EQ(name.DisplayName(), "");
  // The fields are filled from the weakest to the strongest, so each step has to override the one
  // before: the first unit, then the first organization, then the common name.
  name.organization_unit_names = {"Unit", "Unit 2"};
  EXPECT_EQ(name.DisplayName(), "Unit");
  name.organization_names = {"Org", "Org 2"};
  EXPECT_EQ(name.DisplayName(), "Org");
  name.common_name = "Name";
  EXPECT_EQ(name.DisplayName(), "Name");
}

TEST(TrustAnchorIdsTest, ParseAndFormat) {
  struct Case {
    Der bytes;
    std::vector<TrustAnchorId> ids;
    const char* text;
  };
  // The input is a run of ids, each behind a length byte. 02 01 02 01 03 splits into 01 02 and 03,
  // printed "1.2, 3". An arc is written in base 128 with the high bit set on all but its last
  // byte, so 81 00 is 1 * 128 + 0 = 128. Parsing checks only the lengths; a bad arc shows up when
  // formatting.
  const Case cases[] = {
      {{}, {}, ""},
      {{0x02, 0x01, 0x02, 0x01, 0x03}, {{0x01, 0x02}, {0x03}}, "1.2, 3"},
      {{0x02, 0x06, 0x01}, {{0x06, 0x01}}, "6.1"},
      {{0x03, 0x81, 0x00, 0x05}, {{0x81, 0x00, 0x05}}, "128.5"},
      // Malformed arcs format as empty text between the others.
      {{0x01, 0x81, 0x02, 0x80, 0x01, 0x01, 0x07}, {{0x81}, {0x80, 0x01}, {0x07}},
       ", , 7"},
      // A zero length, or an entry past the end, drops the whole list.
      {{0x00}, {}, ""},
      {{0x03, 0x01, 0x02}, {}, ""},
      {{0x01, 0x05, 0x00}, {}, ""},
  };
  for (const Case& c : cases) {
    const std::vector<TrustAnchorId> ids = ParseTrustAnchorIds(c.bytes);
    EXPECT_EQ(ids, c.ids) << c.text;
    EXPECT_EQ(FormatTrustAnchorIds(ids), c.text);
  }
  // Above 64 bits.
  Der huge = {0x82};
  // Ten bytes of seven bits each, with 2 in the first, make 2 * 2^63 = 2^64, one more than the
  // largest 64-bit value.
  huge.insert(huge.end(), 8, 0x80);
  huge.push_back(0x00);
  EXPECT_EQ(FormatTrustAnchorIds({huge}), "");
}

TEST(TrustAnchorIdsTest, SplitComposeAndArcAfterPrefix) {
  // `parts` holds the bytes before the last arc and the value of that arc, or nothing when the id
  // cannot be split.
  struct Split {
    Der id;
    std::optional<std::pair<TrustAnchorId, uint64_t>> parts;
  };
  // In 06 81 80 01 the last arc is 1 * 16384 + 0 * 128 + 1 = 16385. A lone arc leaves an empty
  // prefix. An empty id, an arc that is cut short and one padded with a leading 80 are refused.
  const Split splits[] = {
      {{0x06, 0x01}, std::make_pair(TrustAnchorId{0x06}, 1)},
      {{0x81, 0x00}, std::make_pair(TrustAnchorId{}, 128)},
      {{0x06, 0x81, 0x80, 0x01}, std::make_pair(TrustAnchorId{0x06}, 16385)},
      {{}, std::nullopt},
      {{0x06, 0x81}, std::nullopt},
      {{0x06, 0x80, 0x01}, std::nullopt},
  };
  for (const Split& s : splits)
    EXPECT_EQ(SplitTrustAnchorId(s.id), s.parts) << s.id.size();

  const TrustAnchorId prefix = {0x2b, 0x06};
  // The values sit at the edges of the encoding: 127 is the last that fits one byte, 128 the first
  // that needs two, and the largest takes ten.
  for (uint64_t arc : {uint64_t{0}, uint64_t{127}, uint64_t{128},
                       std::numeric_limits<uint64_t>::max()}) {
    const TrustAnchorId id = ComposeTrustAnchorId(prefix, arc);
    EXPECT_EQ(SplitTrustAnchorId(id), std::make_pair(prefix, arc)) << arc;
    EXPECT_EQ(TrustAnchorIdArcAfterPrefix(id, prefix), arc) << arc;
  }
  EXPECT_EQ(ComposeTrustAnchorId(prefix, 128),
            (TrustAnchorId{0x2b, 0x06, 0x81, 0x00}));
  // One more bit than 64 does not fit.
  TrustAnchorId too_big = ComposeTrustAnchorId({}, std::numeric_limits<uint64_t>::max());
  // The largest value fills nine groups of seven bits, 63 in all, and leaves one bit for the first
  // byte, which is therefore 81. Writing 82 moves that bit to the 2^64 place.
  too_big.front() = 0x82;
  EXPECT_FALSE(SplitTrustAnchorId(too_big));

  // Exactly one complete arc must follow the prefix. Refused in turn are no arc at all, another
  // prefix, two arcs, a padded arc and one that is cut short.
  EXPECT_FALSE(TrustAnchorIdArcAfterPrefix(prefix, prefix));
  EXPECT_FALSE(TrustAnchorIdArcAfterPrefix(TrustAnchorId{0x2b, 0x07, 0x01}, prefix));
  EXPECT_FALSE(TrustAnchorIdArcAfterPrefix(TrustAnchorId{0x2b, 0x06, 0x01, 0x02}, prefix));
  EXPECT_FALSE(TrustAnchorIdArcAfterPrefix(TrustAnchorId{0x2b, 0x06, 0x80, 0x01}, prefix));
  EXPECT_FALSE(TrustAnchorIdArcAfterPrefix(TrustAnchorId{0x2b, 0x06, 0x81}, prefix));
}

}  // namespace
}  // namespace net
