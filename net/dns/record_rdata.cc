#include "net/dns/record_rdata.h"

#include <algorithm>

#include "base/check.h"
#include "base/json/json_reader.h"
#include "base/logging.h"
#include "base/strings/utf_validation.h"
#include "base/values.h"
#include "net/dns/dns_byte_reader.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_response.h"

namespace net {

namespace {

constexpr size_t kSrvFixedSize = 6;
constexpr size_t kMaxNsecBitmapLength = 32;
constexpr size_t kEdeJsonNestingLimit = 200;

// The name at the start of `data` (which lies in the parser's packet).
std::optional<std::string> ReadNameAt(std::span<const uint8_t> data,
                                      size_t offset_in_data,
                                      const DnsRecordParser& parser,
                                      size_t* consumed = nullptr) {
  if (data.size() <= offset_in_data) return std::nullopt;
  std::string name;
  const size_t size =
      parser.ReadName(parser.OffsetOf(data) + offset_in_data, &name);
  if (size == 0) return std::nullopt;
  if (consumed) *consumed = size;
  return name;
}

template <typename T>
const T* SameType(const RecordRdata* other) {
  if (!other || other->Type() != T::kType) return nullptr;
  return static_cast<const T*>(other);
}

std::string AsText(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

bool RecordRdata::HasValidSize(std::span<const uint8_t> data, uint16_t type) {
  switch (type) {
    case dns_protocol::kTypeA:
      return data.size() == IPAddress::kIPv4AddressSize;
    case dns_protocol::kTypeAAAA:
      return data.size() == IPAddress::kIPv6AddressSize;
    case dns_protocol::kTypeSRV:
      return data.size() >= kSrvFixedSize;
    case dns_protocol::kTypeHttps:
      return data.size() >= 3;  // Priority and at least the root name.
    case dns_protocol::kTypeCNAME:
    case dns_protocol::kTypeSOA:
    case dns_protocol::kTypePTR:
    case dns_protocol::kTypeTXT:
    case dns_protocol::kTypeOPT:
    case dns_protocol::kTypeNSEC:
      return true;
    default:
      VLOG(1) << "Unrecognized RDATA type.";
      return true;
  }
}

std::unique_ptr<ARecordRdata> ARecordRdata::Create(
    std::span<const uint8_t> data, const DnsRecordParser&) {
  if (data.size() != IPAddress::kIPv4AddressSize) return nullptr;
  auto rdata = std::make_unique<ARecordRdata>();
  rdata->address_ = IPAddress(data);
  return rdata;
}

bool ARecordRdata::IsEqual(const RecordRdata* other) const {
  const auto* a = SameType<ARecordRdata>(other);
  return a && a->address_ == address_;
}

std::unique_ptr<AaaaRecordRdata> AaaaRecordRdata::Create(
    std::span<const uint8_t> data, const DnsRecordParser&) {
  if (data.size() != IPAddress::kIPv6AddressSize) return nullptr;
  auto rdata = std::make_unique<AaaaRecordRdata>();
  rdata->address_ = IPAddress(data);
  return rdata;
}

bool AaaaRecordRdata::IsEqual(const RecordRdata* other) const {
  const auto* a = SameType<AaaaRecordRdata>(other);
  return a && a->address_ == address_;
}

std::unique_ptr<CnameRecordRdata> CnameRecordRdata::Create(
    std::span<const uint8_t> data, const DnsRecordParser& parser) {
  std::optional<std::string> name = ReadNameAt(data, 0, parser);
  if (!name) return nullptr;
  auto rdata = std::make_unique<CnameRecordRdata>();
  rdata->cname_ = std::move(*name);
  return rdata;
}

bool CnameRecordRdata::IsEqual(const RecordRdata* other) const {
  const auto* c = SameType<CnameRecordRdata>(other);
  return c && c->cname_ == cname_;
}

std::unique_ptr<PtrRecordRdata> PtrRecordRdata::Create(
    std::span<const uint8_t> data, const DnsRecordParser& parser) {
  std::optional<std::string> name = ReadNameAt(data, 0, parser);
  if (!name) return nullptr;
  auto rdata = std::make_unique<PtrRecordRdata>();
  rdata->ptrdomain_ = std::move(*name);
  return rdata;
}

bool PtrRecordRdata::IsEqual(const RecordRdata* other) const {
  const auto* p = SameType<PtrRecordRdata>(other);
  return p && p->ptrdomain_ == ptrdomain_;
}

std::unique_ptr<TxtRecordRdata> TxtRecordRdata::Create(
    std::span<const uint8_t> data, const DnsRecordParser&) {
  if (data.empty()) return nullptr;
  auto rdata = std::make_unique<TxtRecordRdata>();
  size_t i = 0;
  while (i < data.size()) {
    const size_t length = data[i];
    if (i + length >= data.size()) return nullptr;
    rdata->texts_.push_back(AsText(data.subspan(i + 1, length)));
    i += 1 + length;
  }
  return rdata;
}

bool TxtRecordRdata::IsEqual(const RecordRdata* other) const {
  const auto* t = SameType<TxtRecordRdata>(other);
  return t && t->texts_ == texts_;
}

std::unique_ptr<SrvRecordRdata> SrvRecordRdata::Create(
    std::span<const uint8_t> data, const DnsRecordParser& parser) {
  if (data.size() < kSrvFixedSize) return nullptr;
  auto rdata = std::make_unique<SrvRecordRdata>();
  rdata->priority_ = ReadU16At(data, 0);
  rdata->weight_ = ReadU16At(data, 2);
  rdata->port_ = ReadU16At(data, 4);
  std::optional<std::string> target =
      ReadNameAt(data, kSrvFixedSize, parser);
  if (!target) return nullptr;
  rdata->target_ = std::move(*target);
  return rdata;
}

bool SrvRecordRdata::IsEqual(const RecordRdata* other) const {
  const auto* s = SameType<SrvRecordRdata>(other);
  return s && s->priority_ == priority_ && s->weight_ == weight_ &&
         s->port_ == port_ && s->target_ == target_;
}

std::unique_ptr<NsecRecordRdata> NsecRecordRdata::Create(
    std::span<const uint8_t> data, const DnsRecordParser& parser) {
  size_t n = 0;
  if (!ReadNameAt(data, 0, parser, &n)) return nullptr;
  // Only window block 0 is understood: the types below 256.
  if (data.size() < n + 2 || data[n] != 0) return nullptr;
  const size_t length = data[n + 1];
  if (length < 1 || length > kMaxNsecBitmapLength ||
      data.size() != n + 2 + length) {
    return nullptr;
  }
  auto rdata = std::make_unique<NsecRecordRdata>();
  std::span<const uint8_t> bitmap = data.subspan(n + 2);
  rdata->bitmap_.assign(bitmap.begin(), bitmap.end());
  return rdata;
}

bool NsecRecordRdata::IsEqual(const RecordRdata* other) const {
  const auto* n = SameType<NsecRecordRdata>(other);
  return n && n->bitmap_ == bitmap_;
}

bool NsecRecordRdata::GetBit(int i) const {
  if (i < 0) return false;
  const size_t byte = static_cast<size_t>(i) / 8;
  if (bitmap_.size() < byte + 1) return false;
  return (bitmap_[byte] >> (7 - i % 8)) & 1;
}

PaddingOpt::PaddingOpt(std::string padding) : Opt(std::move(padding)) {}

PaddingOpt::PaddingOpt(size_t padding_size)
    : Opt(std::string(padding_size, '\0')) {}

namespace {
std::string EdeData(uint16_t info_code, std::string_view extra_text) {
  std::string data;
  data.push_back(static_cast<char>(info_code >> 8));
  data.push_back(static_cast<char>(info_code));
  data.append(extra_text);
  return data;
}
}  // namespace

EdeOpt::EdeOpt(uint16_t info_code, std::string extra_text)
    : Opt(EdeData(info_code, extra_text)),
      info_code_(info_code),
      extra_text_(std::move(extra_text)) {
  CHECK(base::ValidateUtf8(extra_text_));
  ParseStructuredText();
}

std::unique_ptr<EdeOpt> EdeOpt::Create(std::string_view data) {
  if (data.size() < 2) return nullptr;
  const auto info_code = static_cast<uint16_t>(
      (static_cast<uint8_t>(data[0]) << 8) | static_cast<uint8_t>(data[1]));
  std::string_view text = data.substr(2);
  if (!base::ValidateUtf8(text)) return nullptr;
  return std::make_unique<EdeOpt>(info_code, std::string(text));
}

std::unique_ptr<EdeOpt> EdeOpt::CreateStructuredErrorsSupported() {
  return std::make_unique<EdeOpt>(0, std::string());
}

void EdeOpt::ParseStructuredText() {
  if (!IsDnsFeatureEnabled(kUseStructuredDnsErrors)) return;
  // Text that is not the structured form is simply not structured.
  std::optional<base::Value> json = base::JsonReadValue(
      extra_text_, base::JSON_READ_STRICT, kEdeJsonNestingLimit);
  if (!json) return;
  const base::DictValue* dict = base::ValueGetIfDict(*json);
  const base::ListValue* list = dict ? base::DictFindList(*dict, "fdbs")
                                     : nullptr;
  if (!list) return;
  for (const base::Value& element : *list) {
    const base::DictValue* entry = base::ValueGetIfDict(element);
    if (!entry) continue;
    const std::string* db = base::DictFindString(*entry, "db");
    const std::string* id = base::DictFindString(*entry, "id");
    if (db && id && base::ValidateUtf8(*db) && base::ValidateUtf8(*id)) {
      fdbs_.push_back({*db, *id});
    }
  }
}

UnknownOpt::UnknownOpt(uint16_t code, std::string data)
    : Opt(std::move(data)), code_(code) {
  CHECK(code != PaddingOpt::kOptCode && code != EdeOpt::kOptCode);
}

OptRecordRdata::OptRecordRdata() = default;
OptRecordRdata::OptRecordRdata(OptRecordRdata&&) = default;
OptRecordRdata& OptRecordRdata::operator=(OptRecordRdata&&) = default;
OptRecordRdata::~OptRecordRdata() = default;

std::unique_ptr<OptRecordRdata> OptRecordRdata::Create(
    std::span<const uint8_t> data) {
  auto rdata = std::make_unique<OptRecordRdata>();
  rdata->buf_.assign(data.begin(), data.end());
  DnsByteReader reader(data);
  while (reader.remaining() > 0) {
    uint16_t code = 0;
    std::span<const uint8_t> payload;
    if (reader.remaining() < 4 || !reader.ReadU16(&code) ||
        !ReadU16LengthPrefixed(reader, &payload)) {
      return nullptr;
    }
    std::string bytes = AsText(payload);
    std::unique_ptr<Opt> opt;
    if (code == PaddingOpt::kOptCode) {
      opt = std::make_unique<PaddingOpt>(std::move(bytes));
    } else if (code == EdeOpt::kOptCode) {
      opt = EdeOpt::Create(bytes);
      if (!opt) return nullptr;
    } else {
      opt = std::make_unique<UnknownOpt>(code, std::move(bytes));
    }
    rdata->opts_.emplace(code, std::move(opt));
  }
  return rdata;
}

std::unique_ptr<OptRecordRdata> OptRecordRdata::Create(
    std::span<const uint8_t> data, const DnsRecordParser&) {
  return Create(data);
}

bool OptRecordRdata::IsEqual(const RecordRdata* other) const {
  const auto* o = SameType<OptRecordRdata>(other);
  return o && o->buf_ == buf_;
}

void OptRecordRdata::AddOpt(std::unique_ptr<Opt> opt) {
  CHECK(opt);
  const std::string& data = opt->data();
  AppendU16(buf_, opt->GetCode());
  AppendU16(buf_, static_cast<uint16_t>(data.size()));
  buf_.insert(buf_.end(), data.begin(), data.end());
  const uint16_t code = opt->GetCode();
  opts_.emplace(code, std::move(opt));
}

bool OptRecordRdata::ContainsOptCode(uint16_t code) const {
  return opts_.contains(code);
}

}  // namespace net
