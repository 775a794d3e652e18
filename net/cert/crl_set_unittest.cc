/*
 * Tests the revocation set from raw file bytes up to the verdict on a real chain. LittleEndian16,
 * LittleEndian32, File and Entry assemble files in memory, and the tests hand them to
 * CRLSet::Parse and query the result. Entry takes its count apart from the serials, so that a file
 * can be made to contradict itself. The chain test also needs the certificates in the test data
 * directory.
 */
#include "net/cert/crl_set.h"

#include <limits>
#include <string>

#include "base/base64.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/verify_test_chains.h"

namespace net {
namespace {

// Keeps only 16 bits: 49 gives 31 00, and a header above 65535 bytes would get a wrong length.
std::string LittleEndian16(size_t value) {
  return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

std::string LittleEndian32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// Measures the header itself, so a malformed file made with this helper fails for its content and
// not for its length prefix.
std::string File(const std::string& header, const std::string& entries = "") {
  return LittleEndian16(header.size()) + header + entries;
}

const std::string kHeader = R"({"ContentType":"CRLSet","Sequence":4,"Version":0})";
const std::string kIssuer(32, 'i');

// `count` is written as given, whatever the number of serials. A serial must be shorter than 256
// bytes to fit its one length byte.
std::string Entry(const std::string& issuer, uint32_t count,
                  const std::vector<std::string>& serials) {
  std::string entry = issuer + LittleEndian32(count);
  for (const std::string& serial : serials)
    entry += static_cast<char>(serial.size()) + serial;
  return entry;
}

TEST(CRLSetTest, BuiltinSetRevokesNothingAndNeverExpires) {
  auto set = BuiltinCRLSet();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->sequence(), 0);
  EXPECT_EQ(set->not_after(), 0u);
  EXPECT_FALSE(set->IsExpired());
  // With no issuer entries the set cannot judge any serial, so the answer is UNKNOWN and not GOOD.
  EXPECT_EQ(set->CheckSerial("\x01", kIssuer), CRLSet::UNKNOWN);
  // Only the compiled-in lists.
  EXPECT_EQ(set->blocked_spki_count(), CRLSet::CompiledBlockedSpkiCount());
  EXPECT_EQ(set->known_interception_spki_count(),
            CRLSet::CompiledKnownInterceptionSpkiCount());
  // Every parsed set carries them too; a set without "NotAfter" never
  // expires.
  std::shared_ptr<const CRLSet> parsed;
  ASSERT_TRUE(
      CRLSet::Parse(File(R"({"ContentType":"CRLSet","Sequence":3,"Version":0,)"
                         R"("BlockedSPKIs":[")" +
                         base::EncodeBase64(std::string(32, 'q')) + R"("]})"),
                    &parsed));
  // Compared with the compiled-in count plus the one key from the file, so the test holds whatever
  // the size of the compiled-in list.
  EXPECT_EQ(parsed->blocked_spki_count(),
            CRLSet::CompiledBlockedSpkiCount() + 1);
  EXPECT_EQ(parsed->known_interception_spki_count(),
            CRLSet::CompiledKnownInterceptionSpkiCount());
  EXPECT_EQ(parsed->not_after(), 0u);
  EXPECT_FALSE(parsed->IsExpired());
}

TEST(CRLSetTest, ParseRejectsBadFiles) {
  // Claims two serials but holds one. The two bytes left, 01 01, satisfy the count limit, so the
  // failure comes only when the loop looks for the second serial.
  const std::string one_serial = Entry(kIssuer, 2, {"\x01"});
  // Each file should break one rule. The count 0x1000000 is below the fixed limit of 0x2000000, so
  // that case reaches the comparison with the bytes left, of which there are none. The header case
  // announces 500 bytes where 49 follow.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"header longer than the file", LittleEndian16(500) + kHeader},
      {"version 1", File(R"({"ContentType":"CRLSet","Sequence":0,"Version":1})")},
      {"no sequence", File(R"({"ContentType":"CRLSet","Version":0})")},
      {"content type case", File(R"({"ContentType":"crlset","Sequence":0,"Version":0})")},
      {"negative NotAfter",
       File(R"({"ContentType":"CRLSet","Sequence":0,"Version":0,"NotAfter":-1})")},
      {"fewer serials than counted", File(kHeader, one_serial)},
      {"31 trailing bytes", File(kHeader, Entry(kIssuer, 1, {"\x01"}) + std::string(31, 'x'))},
      {"count beyond the bytes left", File(kHeader, kIssuer + LittleEndian32(0x1000000))},
      {"serial past the end", File(kHeader, kIssuer + LittleEndian32(1) + "\x05\x01")},
      {"bad base64",
       File(R"({"ContentType":"CRLSet","Sequence":0,"Version":0,"BlockedSPKIs":["!!"]})")},
      {"non-string key",
       File(R"({"ContentType":"CRLSet","Sequence":0,"Version":0,"KnownInterceptionSPKIs":[1]})")},
  };
  for (const Case& c : cases) {
    // Starts from a real set instead of null, so that the pointer comparison below shows that a
    // failed parse leaves the output alone.
    std::shared_ptr<const CRLSet> set = CRLSet::Empty();
    const CRLSet* before = set.get();
    EXPECT_FALSE(CRLSet::Parse(c.file, &set)) << c.name;
    EXPECT_EQ(set.get(), before) << c.name;
  }
}

// Every parse, good or bad, is one "net" trace slice; none while the
// category is off.
TEST(CRLSetTest, ParseIsATraceSlice) {
  namespace te = base::trace_event;
  // Counts begin and end events separately, as a slice is complete only when both are recorded.
  auto count = [](te::TracePhase phase) {
    int n = 0;
    for (const auto& event : te::GetTraceEventsForTesting()) {
      if (event.name == "CRLSet::Parse" && event.phase == phase) ++n;
    }
    return n;
  };
  std::shared_ptr<const CRLSet> set;
  te::ClearTraceEventsForTesting();
  ASSERT_TRUE(CRLSet::Parse(File(kHeader), &set));
  EXPECT_EQ(0, count(te::TracePhase::kBegin));

  // The second parse fails at its first size check, yet it must still close its slice: two calls
  // make two begins and two ends.
  te::SetCategoryEnabledForTesting("net", true);
  ASSERT_TRUE(CRLSet::Parse(File(kHeader), &set));
  ASSERT_FALSE(CRLSet::Parse("", &set));
  te::SetCategoryEnabledForTesting("net", false);
  EXPECT_EQ(2, count(te::TracePhase::kBegin));
  EXPECT_EQ(2, count(te::TracePhase::kEnd));
  // The event log is shared by the whole process, so it is emptied for the tests that follow.
  te::ClearTraceEventsForTesting();
}

// One file exercises each kind of entry. The filler keys differ in their letter, so a match in the
// wrong list would show.
TEST(CRLSetTest, ParsesSerialsKeysAndSubjects) {
  const std::string blocked(32, 'b'), both(32, 'x'), limited_key(32, 'k');
  const std::string subject = "a DER subject";
  // LimitedSubjects is keyed by the hash of the subject, while CheckSubject below is given the raw
  // subject and does the hashing itself.
  const std::string header =
      R"({"ContentType":"CRLSet","Sequence":9,"Version":0,"NotAfter":1000,)"
      R"("BlockedSPKIs":[")" + base::EncodeBase64(blocked) +
      R"("],"BlockedInterceptionSPKIs":[")" + base::EncodeBase64(both) +
      R"("],"LimitedSubjects":{")" +
      base::EncodeBase64(crypto::Sha256String(subject)) + R"(":[")" +
      base::EncodeBase64(limited_key) + R"("]}})";
  std::shared_ptr<const CRLSet> set;
  ASSERT_TRUE(CRLSet::Parse(File(header, Entry(kIssuer, 2, {"\x01", "\x7f\x02"})),
                            &set));
  EXPECT_EQ(set->sequence(), 9);
  EXPECT_EQ(set->not_after(), 1000u);
  // 1000 seconds after the epoch is still in 1970, so the system clock is well past it.
  EXPECT_TRUE(set->IsExpired());
  EXPECT_EQ(set->CheckSPKI(blocked), CRLSet::REVOKED);
  // `both` is listed only under BlockedInterceptionSPKIs, yet must be found as blocked and as an
  // interception key; `blocked` must not spread to the second list.
  EXPECT_EQ(set->CheckSPKI(both), CRLSet::REVOKED);
  EXPECT_TRUE(set->IsKnownInterceptionKey(both));
  EXPECT_FALSE(set->IsKnownInterceptionKey(blocked));
  EXPECT_EQ(set->CheckSubject(subject, limited_key), CRLSet::GOOD);
  // The subject is limited to limited_key, so any other key under that name is revoked. A subject
  // that is not listed is not restricted.
  EXPECT_EQ(set->CheckSubject(subject, blocked), CRLSet::REVOKED);
  EXPECT_EQ(set->CheckSubject("another subject", blocked), CRLSet::GOOD);

  // The first serial needs an explicit length because it starts with zero bytes; stripped, it
  // equals the stored 01. 80 01 has its top bit set, so it is negative and gets UNKNOWN, although
  // the issuer is listed.
  struct Serial {
    std::string bytes;
    CRLSet::Result result;
  } serials[] = {
      {std::string("\x00\x00\x01", 3), CRLSet::REVOKED},
      {"\x01", CRLSet::REVOKED},
      {"\x7f\x02", CRLSet::REVOKED},
      {"\x02", CRLSet::GOOD},
      {"\x80\x01", CRLSet::UNKNOWN},
  };
  for (const Serial& s : serials)
    EXPECT_EQ(set->CheckSerial(s.bytes, kIssuer), s.result);
  EXPECT_EQ(set->CheckSerial("\x01", std::string(32, 'z')), CRLSet::UNKNOWN);
}

// A "NotAfter" beyond what 64 bits of seconds hold is as good as never.
TEST(CRLSetTest, ANotAfterPastSixtyFourBitsNeverExpires) {
  // The second value is 2^64, one more than the largest uint64_t and thus the smallest that must
  // be clamped.
  for (const char* not_after : {"1e300", "18446744073709551616"}) {
    SCOPED_TRACE(not_after);
    std::shared_ptr<const CRLSet> set;
    ASSERT_TRUE(CRLSet::Parse(
        File(std::string(R"({"ContentType":"CRLSet","Sequence":1,"Version":0,"NotAfter":)") +
             not_after + "}"),
        &set));
    EXPECT_EQ(set->not_after(), std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(set->IsExpired());
  }
}

// The set lists the intermediate's key as issuer, so the serial lookup can only match at the leaf.
// The intermediate's own issuer, the root, is not listed; that round gives UNKNOWN and the walk
// goes on.
TEST(CRLSetTest, ChainCheckFindsTheRevokedLeaf) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  const pki::ParsedCertificateList path = {test::ParsedChainCert("leaf"),
                                           test::ParsedChainCert("int"),
                                           test::ParsedChainCert("root")};
  ASSERT_TRUE(path[0] && path[1] && path[2]);
  const std::string int_hash =
      crypto::Sha256String(path[1]->tbs().spki_tlv.AsStringView());
  const std::string leaf_serial(path[0]->tbs().serial_number.AsStringView());
  // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a lambda that returns a value. After a
  // failed parse the result is null, which the caller checks.
  auto make = [&](const std::string& serial, const char* not_after) {
    const std::string header =
        std::string(R"({"ContentType":"CRLSet","Sequence":1,"Version":0,"NotAfter":)") +
        not_after + "}";
    std::shared_ptr<const CRLSet> set;
    EXPECT_TRUE(CRLSet::Parse(File(header, Entry(int_hash, 1, {serial})), &set));
    return set;
  };
  // Expiry changes only the verdict for a serial that is not listed, from GOOD to UNKNOWN; a
  // listed one stays revoked.
  struct Case {
    std::string serial;
    const char* not_after;
    CRLSet::Result result;
  } cases[] = {
      {leaf_serial, "0", CRLSet::REVOKED},
      {leaf_serial, "1000", CRLSet::REVOKED},  // expired, still revoked
      {"\x01", "0", CRLSet::GOOD},
      {"\x01", "1000", CRLSet::UNKNOWN},       // expired: not vouched for
  };
  for (const Case& c : cases) {
    auto set = make(c.serial, c.not_after);
    ASSERT_TRUE(set);
    // Fresh for each case, so an error added for one serial cannot satisfy the check for the next.
    // Index 0 is the leaf, as paths run target first.
    pki::CertPathErrors errors;
    EXPECT_EQ(CheckChainRevocationUsingCRLSet(*set, path, &errors), c.result);
    EXPECT_EQ(errors.GetErrorsForCert(0)->ContainsError(
                  pki::cert_errors::kCertificateRevoked),
              c.result == CRLSet::REVOKED);
  }
}

}  // namespace
}  // namespace net
