/*
 * Parses the wire data of an HTTPS record into an alias or a service object and compares such
 * objects. The priority in the first two bytes picks the form; a byte reader then moves once
 * through the name and the parameters, whose keys must ascend strictly. Parameters with known keys
 * are interpreted, the others are only checked for order and framing. A failure at any of these
 * steps makes the whole parse return null, so no partly filled record reaches a caller.
 */
#include "net/dns/https_record_rdata.h"

#include <algorithm>

#include "base/check.h"
#include "base/check_op.h"
#include "net/dns/dns_byte_reader.h"
#include "net/dns/dns_names_util.h"

namespace net {

namespace {

struct ServiceParam {
  uint16_t key = 0;
  // A view into the record's bytes, not a copy, so it must not be used after those bytes are gone.
  std::span<const uint8_t> value;
};

// The next parameter; its key must be above `previous_key` when there is
// one.
bool ReadNextServiceParam(DnsByteReader& reader,
                          std::optional<uint16_t> previous_key,
                          ServiceParam* out) {
  uint16_t key = 0;
  if (!reader.ReadU16(&key)) return false;
  // Demanding a strictly higher key rejects duplicates along with wrong order: after key 3, both
  // another 3 and a 1 fail.
  if (previous_key && key <= *previous_key) return false;
  std::span<const uint8_t> value;
  if (!ReadU16LengthPrefixed(reader, &value)) return false;
  *out = {key, value};
  return true;
}

// Reads a list of 16-bit keys, so the four bytes 0, 1, 0, 3 give keys 1 and 3. The caller must
// pass an empty vector, because the order check compares each key with the last one stored.
bool ParseMandatory(std::span<const uint8_t> value,
                    std::vector<uint16_t>* out) {
  // An even length lets the loop below stop exactly at the end of the value, with no odd byte left
  // unread.
  if (value.empty() || value.size() % 2 != 0) return false;
  DnsByteReader reader(value);
  uint16_t key = 0;
  while (reader.ReadU16(&key)) {
    // Key 0 never lists itself, and the list ascends strictly.
    if (key == 0 || (!out->empty() && key <= out->back())) return false;
    out->push_back(key);
  }
  return true;
}

// One or more non-empty strings, each with a one-byte length.
bool ParseIdList(std::span<const uint8_t> value,
                 std::vector<std::vector<uint8_t>>* out) {
  if (value.empty()) return false;
  DnsByteReader reader(value);
  while (reader.remaining() > 0) {
    std::span<const uint8_t> id;
    // A length running past the value and a length of zero both fail. The bytes 2, 'h', '2' give
    // the single id "h2".
    if (!ReadU8LengthPrefixed(reader, &id) || id.empty()) return false;
    out->emplace_back(id.begin(), id.end());
  }
  return true;
}

// Splits the value into addresses of `size` bytes, which must not be zero: 8 bytes with a size of
// 4 give two addresses, while 6 bytes are refused.
bool ParseAddresses(std::span<const uint8_t> value, size_t size,
                    std::vector<IPAddress>* out) {
  if (value.empty() || value.size() % size != 0) return false;
  for (size_t i = 0; i < value.size(); i += size) {
    out->emplace_back(value.subspan(i, size));
  }
  return true;
}

// Reads the parameters left, checking only their order and framing.
bool SkipParams(DnsByteReader& reader, std::optional<uint16_t> previous_key) {
  // Without a previous key the first parameter may have any key; from then on each key read
  // becomes the lower bound for the next.
  ServiceParam param;
  while (reader.remaining() > 0) {
    if (!ReadNextServiceParam(reader, previous_key, &param)) return false;
    previous_key = param.key;
  }
  return true;
}

}  // namespace

std::unique_ptr<HttpsRecordRdata> HttpsRecordRdata::Parse(
    std::span<const uint8_t> data) {
  if (!RecordRdata::HasValidSize(data, kType)) return nullptr;
  // Only peeks at the priority. Both parsers get the data from its start and read the priority
  // again themselves.
  if (ReadU16At(data, 0) == 0) return AliasFormHttpsRecordRdata::Parse(data);
  return ServiceFormHttpsRecordRdata::Parse(data);
}

std::unique_ptr<HttpsRecordRdata> HttpsRecordRdata::Create(
    std::span<const uint8_t> data, const DnsRecordParser&) {
  return Parse(data);
}

HttpsRecordRdata::~HttpsRecordRdata() = default;

bool HttpsRecordRdata::IsEqual(const RecordRdata* other) const {
  // The type test makes the cast below valid; the virtual overload then compares within the form.
  if (!other || other->Type() != kType) return false;
  return IsEqual(static_cast<const HttpsRecordRdata*>(other));
}

const AliasFormHttpsRecordRdata* HttpsRecordRdata::AsAliasForm() const {
  // A static_cast does no checking of its own, so this test is what keeps a service record from
  // being read as an alias.
  CHECK(IsAlias());
  return static_cast<const AliasFormHttpsRecordRdata*>(this);
}

const ServiceFormHttpsRecordRdata* HttpsRecordRdata::AsServiceForm() const {
  CHECK(!IsAlias());
  return static_cast<const ServiceFormHttpsRecordRdata*>(this);
}

AliasFormHttpsRecordRdata::AliasFormHttpsRecordRdata(std::string alias_name)
    : alias_name_(std::move(alias_name)) {}

std::unique_ptr<AliasFormHttpsRecordRdata> AliasFormHttpsRecordRdata::Parse(
    std::span<const uint8_t> data) {
  DnsByteReader reader(data);
  uint16_t priority = 0;
  if (!reader.ReadU16(&priority)) return nullptr;
  // Parse of the base class sends only priority 0 here; calling this directly with service-form
  // data is fatal rather than a null result.
  CHECK_EQ(priority, 0);
  std::optional<std::string> name = ReadDnsName(reader);
  if (!name) return nullptr;
  // Parameters of an alias mean nothing, but they must still be well formed.
  if (!SkipParams(reader, std::nullopt)) return nullptr;
  return std::make_unique<AliasFormHttpsRecordRdata>(std::move(*name));
}

bool AliasFormHttpsRecordRdata::IsEqual(const HttpsRecordRdata* other) const {
  // The form is tested before AsAliasForm, which would be fatal on a service record. Names are
  // compared byte for byte, so letter case counts.
  return other && other->IsAlias() &&
         other->AsAliasForm()->alias_name_ == alias_name_;
}

ServiceFormHttpsRecordRdata::ServiceFormHttpsRecordRdata(
    uint16_t priority, std::string service_name,
    std::vector<uint16_t> mandatory_keys, std::vector<std::string> alpn_ids,
    bool default_alpn, std::optional<uint16_t> port,
    std::vector<IPAddress> ipv4_hint, std::string ech_config,
    std::vector<IPAddress> ipv6_hint,
    std::vector<std::vector<uint8_t>> trust_anchor_ids)
    : priority_(priority),
      service_name_(std::move(service_name)),
      mandatory_keys_(std::move(mandatory_keys)),
      alpn_ids_(std::move(alpn_ids)),
      default_alpn_(default_alpn),
      port_(port),
      ipv4_hint_(std::move(ipv4_hint)),
      ech_config_(std::move(ech_config)),
      ipv6_hint_(std::move(ipv6_hint)),
      trust_anchor_ids_(std::move(trust_anchor_ids)) {
  // Priority 0 marks the alias form, so it can never belong to a service record.
  CHECK_NE(priority_, 0);
}

namespace {

// The fields of a service-form record while it is read.
struct ServiceFields {
  std::vector<uint16_t> mandatory_keys;
  std::vector<std::string> alpn_ids;
  // The default protocol applies unless key 2 is present, so an absent parameter must leave this
  // true.
  bool default_alpn = true;
  std::optional<uint16_t> port;
  std::vector<IPAddress> ipv4_hint;
  std::string ech_config;
  std::vector<IPAddress> ipv6_hint;
};

// Interprets one parameter of the keys 0-6.
bool InterpretParam(const ServiceParam& param, ServiceFields* fields) {
  switch (static_cast<HttpsServiceParamKey>(param.key)) {
    case HttpsServiceParamKey::kMandatory:
      return ParseMandatory(param.value, &fields->mandatory_keys);
    case HttpsServiceParamKey::kAlpn: {
      // The shared list parser yields byte vectors, as trust anchor ids need; protocol ids are
      // then converted to strings.
      std::vector<std::vector<uint8_t>> ids;
      if (!ParseIdList(param.value, &ids)) return false;
      for (const auto& id : ids) fields->alpn_ids.emplace_back(id.begin(),
                                                               id.end());
      return true;
    }
    case HttpsServiceParamKey::kNoDefaultAlpn:
      // Being present is the whole message of this key, so a value of any length is an error.
      // Setting the field first does no harm, as the caller drops all fields on failure.
      fields->default_alpn = false;
      return param.value.empty();
    case HttpsServiceParamKey::kPort:
      // The port is exactly one big-endian 16-bit number: the bytes 1 and 187 give 443.
      if (param.value.size() != 2) return false;
      fields->port = ReadU16At(param.value, 0);
      return true;
    case HttpsServiceParamKey::kIpv4Hint:
      return ParseAddresses(param.value, IPAddress::kIPv4AddressSize,
                            &fields->ipv4_hint);
    case HttpsServiceParamKey::kEch:
      // The bytes are stored as they are, without a look at their structure.
      fields->ech_config.assign(param.value.begin(), param.value.end());
      return true;
    case HttpsServiceParamKey::kIpv6Hint:
      return ParseAddresses(param.value, IPAddress::kIPv6AddressSize,
                            &fields->ipv6_hint);
    default:
      return true;
  }
}

}  // namespace

std::unique_ptr<ServiceFormHttpsRecordRdata>
ServiceFormHttpsRecordRdata::Parse(std::span<const uint8_t> data) {
  DnsByteReader reader(data);
  uint16_t priority = 0;
  if (!reader.ReadU16(&priority)) return nullptr;
  std::optional<std::string> service_name = ReadDnsName(reader);
  if (!service_name) return nullptr;

  ServiceFields fields;
  std::vector<std::vector<uint8_t>> trust_anchor_ids;
  // A record that ends after the name is valid and keeps the defaults of ServiceFields.
  if (reader.remaining() > 0) {
    ServiceParam param;
    if (!ReadNextServiceParam(reader, std::nullopt, &param)) return nullptr;
    // `param` holds the one parameter read ahead, and ascending keys let a single upward pass
    // match them all. With keys 1, 3 and 13930, turn 1 handles key 1 and reads 3, turn 3 handles
    // it and reads 13930, and turns 4 to 6 match nothing.
    for (uint16_t key = 0; key <= 6; ++key) {
      if (param.key != key) continue;
      if (!InterpretParam(param, &fields)) return nullptr;
      // When nothing is left, `param` keeps the key just handled; no later turn can match it again
      // because the loop only counts up.
      if (reader.remaining() > 0 &&
          !ReadNextServiceParam(reader, key, &param)) {
        return nullptr;
      }
    }
    const uint16_t trust_key =
        static_cast<uint16_t>(HttpsServiceParamKey::kTrustAnchorIds);
    // Passes over keys that are not interpreted, such as 7, until the trust anchor key or a higher
    // one is reached or the data ends.
    while (reader.remaining() > 0 && param.key < trust_key) {
      if (!ReadNextServiceParam(reader, param.key, &param)) return nullptr;
    }
    // The parameter held now may lie below, at or above the trust anchor key, so equality must be
    // tested before its value is read as ids.
    if (param.key == trust_key &&
        !ParseIdList(param.value, &trust_anchor_ids)) {
      return nullptr;
    }
    // What follows is not interpreted, yet a bad order or length there still rejects the whole
    // record.
    if (!SkipParams(reader, param.key)) return nullptr;
  }
  return std::make_unique<ServiceFormHttpsRecordRdata>(
      priority, std::move(*service_name), std::move(fields.mandatory_keys),
      std::move(fields.alpn_ids), fields.default_alpn, fields.port,
      std::move(fields.ipv4_hint), std::move(fields.ech_config),
      std::move(fields.ipv6_hint), std::move(trust_anchor_ids));
}

bool ServiceFormHttpsRecordRdata::IsEqual(
    const HttpsRecordRdata* other) const {
  // Testing the form first keeps AsServiceForm from being fatal on an alias.
  if (!other || other->IsAlias()) return false;
  const ServiceFormHttpsRecordRdata& o = *other->AsServiceForm();
  // Lists compare element by element, so the same protocol ids in another order make two records
  // unequal.
  return priority_ == o.priority_ && service_name_ == o.service_name_ &&
         mandatory_keys_ == o.mandatory_keys_ && alpn_ids_ == o.alpn_ids_ &&
         default_alpn_ == o.default_alpn_ && port_ == o.port_ &&
         ipv4_hint_ == o.ipv4_hint_ && ech_config_ == o.ech_config_ &&
         ipv6_hint_ == o.ipv6_hint_ &&
         trust_anchor_ids_ == o.trust_anchor_ids_;
}

bool ServiceFormHttpsRecordRdata::IsCompatible() const {
  return std::all_of(mandatory_keys_.begin(), mandatory_keys_.end(),
                     [](uint16_t key) {
                       // The binary search needs kSupportedKeys to stay sorted when a key is
                       // added. Mandatory keys 1 and 13930 pass, 1 and 7 do not, and an empty list
                       // is compatible.
                       return std::binary_search(std::begin(kSupportedKeys),
                                                 std::end(kSupportedKeys),
                                                 key);
                     });
}

}  // namespace net
