/*
 * Decodes a revocation set from its file form and answers whether keys, subjects and serial
 * numbers are revoked. Parse reads a length-prefixed JSON header and then binary issuer entries,
 * and hands the set out only once all of it has been accepted. AddCompiledLists is the last step
 * in filling a set, because it also sorts the two key lists that are searched by bisection.
 * CheckChainRevocationUsingCRLSet combines the lookups over a path, carrying each certificate's
 * key hash down as the issuer hash for the next serial.
 */
#include "net/cert/crl_set.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "base/base64.h"
#include "base/json/json_reader.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "base/values.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/pki/common_cert_errors.h"

namespace net {
namespace {

constexpr uint32_t kMaxSerialsPerIssuer = 0x2000000;
constexpr size_t kHashLength = 32;

// The set installed when nothing newer is known: sequence 0, no entries.
constexpr char kBuiltinCRLSet[] =
    "\x31\x00"
    "{\"ContentType\":\"CRLSet\",\"Sequence\":0,\"Version\":0}";

// Keys blocked, and keys known to belong to interception products,
// whatever set is in force. Empty: the program ships no list of its own.
constexpr std::string_view kCompiledBlockedSpkis[] = {""};
constexpr std::string_view kCompiledInterceptionSpkis[] = {""};

// A list of base64 texts; nothing on any bad element. An absent member or
// one that is not a list gives an empty list.
std::optional<std::vector<std::string>> DecodeList(const base::DictValue& header,
                                                   std::string_view key) {
  std::vector<std::string> out;
  const base::ListValue* list = base::DictFindList(header, key);
  if (!list) return out;
  for (const base::Value& value : *list) {
    const std::string* text = base::ValueGetIfString(value);
    std::string decoded;
    if (!text || !base::DecodeBase64(*text, &decoded)) return std::nullopt;
    out.push_back(std::move(decoded));
  }
  return out;
}

// Needs at least four bytes. Going through uint8_t keeps bytes from 0x80 up from being
// sign-extended: 00 00 00 80 gives 0x80000000.
uint32_t ReadLittleEndian32(std::string_view data) {
  return static_cast<uint32_t>(static_cast<uint8_t>(data[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(data[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24;
}

// `list` must be sorted; on an unsorted one the search can miss a key that is present.
bool SortedContains(const std::vector<std::string>& list,
                    std::string_view value) {
  return std::binary_search(list.begin(), list.end(), value);
}

int64_t UnixSecondsNow(base::WallClockSource* clock) {
  base::WallClockSource* source =
      clock ? clock : base::DefaultClocks::Get<base::WallClockSource>();
  const int64_t us =
      (source->Now() - base::WallTime::UnixEpoch()).InMicroseconds();
  // Rounds down instead of toward zero, so times before 1970 stay negative: -1 microsecond gives 0
  // - 1 = -1, and -1500000 gives -1 - 1 = -2.
  return us / 1000000 - (us % 1000000 < 0 ? 1 : 0);
}

// The view borrows the bytes of `hash`. Given a temporary, it must be copied within the same
// expression, as the chain check does when it builds key_hash.
std::string_view AsView(const std::array<uint8_t, 32>& hash) {
  return {reinterpret_cast<const char*>(hash.data()), hash.size()};
}

}  // namespace

bool CRLSet::Parse(std::string_view data, std::shared_ptr<const CRLSet>* out) {
  TRACE_EVENT("net", "CRLSet::Parse");
  if (data.size() < 2) return false;
  // Low byte first: 31 00 means a 49-byte header, and 65535 is the longest possible.
  const size_t header_length = static_cast<uint8_t>(data[0]) |
                               static_cast<size_t>(static_cast<uint8_t>(data[1]))
                                   << 8;
  data.remove_prefix(2);
  if (header_length > data.size()) return false;
  std::optional<base::DictValue> header =
      base::JsonReadDict(data.substr(0, header_length), 1, 200);
  data.remove_prefix(header_length);
  if (!header) return false;

  const std::string* content_type = base::DictFindString(*header, "ContentType");
  const std::optional<int32_t> version = base::DictFindInt(*header, "Version");
  const std::optional<int32_t> sequence = base::DictFindInt(*header, "Sequence");
  // An absent Version is an empty optional, which compares unequal to 0, so it is refused just
  // like a wrong number.
  if (!content_type || *content_type != "CRLSet" || version != 0 || !sequence)
    return false;
  double not_after = 0;
  // The number may come as a double or as an integer, so both are tried. Without the member
  // not_after stays 0, which IsExpired treats as never.
  if (const base::Value* value = base::DictFind(*header, "NotAfter")) {
    std::optional<double> number = base::ValueGetIfDouble(*value);
    if (!number) {
      if (std::optional<int32_t> integer = base::ValueGetIfInt(*value))
        number = *integer;
    }
    // Negative values are refused because converting them to an unsigned type could be undefined;
    // the upper end is clamped below for the same reason.
    if (!number || *number < 0) return false;
    not_after = *number;
  }

  // Built apart from `*out`, so each early return below drops the partial set and leaves the
  // caller's set in place.
  std::shared_ptr<CRLSet> set(new CRLSet());
  set->sequence_ = *sequence;
  // A time past what 64 bits hold is as good as never.
  set->not_after_ = not_after >= 18446744073709551616.0
                        ? std::numeric_limits<uint64_t>::max()
                        : static_cast<uint64_t>(not_after);
  set->crls_.reserve(64);
  while (!data.empty()) {
    // An entry opens with 36 bytes: a 32-byte issuer key hash and a 4-byte count. A shorter
    // remainder fails the whole file instead of being ignored.
    if (data.size() < kHashLength + 4) return false;
    std::string issuer(data.substr(0, kHashLength));
    const uint32_t count = ReadLittleEndian32(data.substr(kHashLength, 4));
    data.remove_prefix(kHashLength + 4);
    // Each serial takes at least its length byte: a count beyond the bytes
    // left cannot be honest, and must not size an allocation.
    if (count > kMaxSerialsPerIssuer || count > data.size()) return false;
    std::vector<std::string> serials;
    serials.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (data.empty()) return false;
      const size_t length = static_cast<uint8_t>(data[0]);
      // The added 1 is the length byte itself: 05 01 claims six bytes where two are left, so it is
      // refused. A zero length is accepted and stores an empty serial.
      if (length + 1 > data.size()) return false;
      serials.emplace_back(data.substr(1, length));
      data.remove_prefix(length + 1);
    }
    // If an issuer occurs twice, the later entry replaces the earlier one; the serials are not
    // merged.
    set->crls_[std::move(issuer)] = std::move(serials);
  }

  auto blocked = DecodeList(*header, "BlockedSPKIs");
  if (!blocked) return false;
  set->blocked_spkis_ = std::move(*blocked);
  if (const base::DictValue* limited =
          base::DictFindDict(*header, "LimitedSubjects")) {
    for (auto [name, value] : *limited) {
      std::string subject;
      const base::ListValue* list = base::ValueGetIfList(value);
      if (!list || !base::DecodeBase64(name, &subject)) return false;
      std::vector<std::string> keys;
      for (const base::Value& element : *list) {
        const std::string* text = base::ValueGetIfString(element);
        std::string key;
        if (!text || !base::DecodeBase64(*text, &key)) return false;
        keys.push_back(std::move(key));
      }
      set->limited_subjects_[std::move(subject)] = std::move(keys);
    }
  }
  auto interception = DecodeList(*header, "KnownInterceptionSPKIs");
  if (!interception) return false;
  set->known_interception_spkis_ = std::move(*interception);
  auto blocked_interception = DecodeList(*header, "BlockedInterceptionSPKIs");
  if (!blocked_interception) return false;
  // These keys go into both lists, so such a key is reported as revoked and also recognised as an
  // interception key.
  for (const std::string& key : *blocked_interception) {
    set->blocked_spkis_.push_back(key);
    set->known_interception_spkis_.push_back(key);
  }
  set->AddCompiledLists();
  *out = std::move(set);
  return true;
}

namespace {
// Skips empty texts just as AddCompiledLists does, so the counts match what a set really receives.
size_t NonEmptyCount(std::span<const std::string_view> list) {
  return static_cast<size_t>(
      std::count_if(list.begin(), list.end(),
                    [](std::string_view key) { return !key.empty(); }));
}
}  // namespace

size_t CRLSet::CompiledBlockedSpkiCount() {
  return NonEmptyCount(kCompiledBlockedSpkis);
}
size_t CRLSet::CompiledKnownInterceptionSpkiCount() {
  return NonEmptyCount(kCompiledInterceptionSpkis);
}

// Must run after the last key has been added, since the sorting here is what SortedContains relies
// on.
void CRLSet::AddCompiledLists() {
  for (std::string_view key : kCompiledBlockedSpkis) {
    if (!key.empty()) blocked_spkis_.emplace_back(key);
  }
  for (std::string_view key : kCompiledInterceptionSpkis) {
    if (!key.empty()) known_interception_spkis_.emplace_back(key);
  }
  std::sort(blocked_spkis_.begin(), blocked_spkis_.end());
  std::sort(known_interception_spkis_.begin(), known_interception_spkis_.end());
}

std::shared_ptr<const CRLSet> CRLSet::ForTesting(
    std::vector<std::string> blocked_spkis,
    std::vector<std::string> known_interception_spkis, uint64_t not_after) {
  std::shared_ptr<CRLSet> set(new CRLSet());
  set->blocked_spkis_ = std::move(blocked_spkis);
  set->known_interception_spkis_ = std::move(known_interception_spkis);
  set->not_after_ = not_after;
  set->AddCompiledLists();
  return set;
}

// Skips AddCompiledLists, so this set lacks the compiled-in keys too; its empty lists need no
// sorting.
std::shared_ptr<const CRLSet> CRLSet::Empty() {
  return std::shared_ptr<const CRLSet>(new CRLSet());
}

// A set is still current in the second equal to not_after_: with 1000 it expires at 1001. The test
// for now > 0 keeps a clock before 1970 from wrapping to a huge unsigned value.
bool CRLSet::IsExpired(base::WallClockSource* clock) const {
  if (not_after_ == 0) return false;
  const int64_t now = UnixSecondsNow(clock);
  return now > 0 && not_after_ < static_cast<uint64_t>(now);
}

CRLSet::Result CRLSet::CheckSPKI(std::string_view spki_hash) const {
  return SortedContains(blocked_spkis_, spki_hash) ? REVOKED : GOOD;
}

// Takes the subject as raw DER and hashes it here, whereas the key must already be a hash. The key
// lists are kept in file order, hence the linear search.
CRLSet::Result CRLSet::CheckSubject(std::string_view der_subject,
                                    std::string_view spki_hash) const {
  const auto it = limited_subjects_.find(crypto::Sha256String(der_subject));
  if (it == limited_subjects_.end()) return GOOD;
  return std::find(it->second.begin(), it->second.end(), spki_hash) !=
                 it->second.end()
             ? GOOD
             : REVOKED;
}

// UNKNOWN means the set cannot judge: the serial is negative (top bit set) or the issuer is not
// listed. GOOD means the issuer is listed without this serial. Leading zero bytes are stripped
// down to one byte at least, so 00 00 01 matches a stored 01; stored serials are compared as they
// came from the file.
CRLSet::Result CRLSet::CheckSerial(std::string_view serial,
                                   std::string_view issuer_spki_hash) const {
  if (!serial.empty() && static_cast<uint8_t>(serial[0]) >= 0x80)
    return UNKNOWN;
  while (serial.size() > 1 && serial[0] == '\0') serial.remove_prefix(1);
  const auto it = crls_.find(std::string(issuer_spki_hash));
  if (it == crls_.end()) return UNKNOWN;
  return std::find(it->second.begin(), it->second.end(), serial) !=
                 it->second.end()
             ? REVOKED
             : GOOD;
}

bool CRLSet::IsKnownInterceptionKey(std::string_view spki_hash) const {
  return SortedContains(known_interception_spkis_, spki_hash);
}

// Parsed on the first call, and later calls share the same object. The result is null if the parse
// fails.
std::shared_ptr<const CRLSet> BuiltinCRLSet() {
  static const std::shared_ptr<const CRLSet> set = [] {
    std::shared_ptr<const CRLSet> parsed;
    // The size comes from the array because the text holds a zero byte at index 1, where a
    // C-string length would stop. The 1 taken off is the terminator.
    if (!CRLSet::Parse(
            std::string_view(kBuiltinCRLSet, sizeof(kBuiltinCRLSet) - 1),
            &parsed)) {
      return std::shared_ptr<const CRLSet>();
    }
    return parsed;
  }();
  return set;
}

// Revocations count even when the set has expired; only the GOOD verdict needs a current set. An
// empty path is UNKNOWN, and the walk stops at the first revoked certificate, counted from the
// root.
CRLSet::Result CheckChainRevocationUsingCRLSet(
    const CRLSet& crl_set, const pki::ParsedCertificateList& certs,
    pki::CertPathErrors* errors, base::WallClockSource* clock) {
  if (certs.empty()) return CRLSet::UNKNOWN;
  std::string issuer_hash;
  // Counts down from the root, so for leaf, intermediate and root i runs 2, 1, 0. The decrement
  // inside the condition ends the loop without the unsigned index wrapping.
  for (size_t i = certs.size(); i-- > 0;) {
    const pki::ParsedCertificate& cert = *certs[i];
    const std::string key_hash(
        AsView(crypto::Sha256Digest(cert.tbs().spki_tlv.span())));
    const bool is_root = i + 1 == certs.size();
    CRLSet::Result result =
        crl_set.CheckSubject(cert.tbs().subject_tlv.AsStringView(), key_hash);
    if (crl_set.CheckSPKI(key_hash) == CRLSet::REVOKED ||
        result == CRLSet::REVOKED) {
      errors->GetErrorsForCert(i)->AddError(
          pki::cert_errors::kCertificateRevoked);
      return CRLSet::REVOKED;
    }
    // The root has no issuer above it in the path, so issuer_hash is still empty on that round and
    // only its key and subject are checked.
    if (!is_root) {
      result = crl_set.CheckSerial(cert.tbs().serial_number.AsStringView(),
                                   issuer_hash);
      if (result == CRLSet::REVOKED) {
        errors->GetErrorsForCert(i)->AddError(
            pki::cert_errors::kCertificateRevoked);
        return CRLSet::REVOKED;
      }
    }
    // Only the target's own verdict can make the chain GOOD; an intermediate whose issuer is not
    // listed does not prevent it. For a path of one certificate the verdict is the one from
    // CheckSubject.
    if (result == CRLSet::GOOD && i == 0 && !crl_set.IsExpired(clock))
      return CRLSet::GOOD;
    issuer_hash = key_hash;
  }
  return CRLSet::UNKNOWN;
}

}  // namespace net
