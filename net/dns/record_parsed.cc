#include "net/dns/record_parsed.h"

#include "net/dns/dns_response.h"
#include "net/dns/https_record_rdata.h"

namespace net {

namespace {

constexpr uint16_t kMdnsClassMask = 0x7FFF;

// The typed RDATA of `record`; `known` says whether its type has a reader.
std::unique_ptr<const RecordRdata> ParseRdata(const DnsResourceRecord& record,
                                              const DnsRecordParser& parser,
                                              bool* known) {
  *known = true;
  switch (record.type) {
    case ARecordRdata::kType:
      return ARecordRdata::Create(record.rdata, parser);
    case CnameRecordRdata::kType:
      return CnameRecordRdata::Create(record.rdata, parser);
    case PtrRecordRdata::kType:
      return PtrRecordRdata::Create(record.rdata, parser);
    case TxtRecordRdata::kType:
      return TxtRecordRdata::Create(record.rdata, parser);
    case AaaaRecordRdata::kType:
      return AaaaRecordRdata::Create(record.rdata, parser);
    case SrvRecordRdata::kType:
      return SrvRecordRdata::Create(record.rdata, parser);
    case OptRecordRdata::kType:
      return OptRecordRdata::Create(record.rdata, parser);
    case NsecRecordRdata::kType:
      return NsecRecordRdata::Create(record.rdata, parser);
    case HttpsRecordRdata::kType:
      return HttpsRecordRdata::Create(record.rdata, parser);
    default:
      *known = false;
      return nullptr;
  }
}

}  // namespace

std::unique_ptr<ParsedRecord> ParsedRecord::CreateFrom(
    DnsRecordParser* parser, base::WallTime time_created) {
  DnsResourceRecord record;
  if (!parser->ReadRecord(&record)) return nullptr;
  bool known = false;
  std::unique_ptr<const RecordRdata> rdata =
      ParseRdata(record, *parser, &known);
  // A malformed record of a known type is never kept.
  if (known && !rdata) return nullptr;
  return std::make_unique<ParsedRecord>(std::move(record.name), record.type,
                                        record.klass, record.ttl,
                                        std::move(rdata), time_created);
}

ParsedRecord::ParsedRecord(std::string name, uint16_t type, uint16_t klass,
                           uint32_t ttl,
                           std::unique_ptr<const RecordRdata> rdata,
                           base::WallTime time_created)
    : name_(std::move(name)),
      type_(type),
      klass_(klass),
      ttl_(ttl),
      rdata_(std::move(rdata)),
      time_created_(time_created) {}

ParsedRecord::~ParsedRecord() = default;

bool ParsedRecord::IsEqual(const ParsedRecord* other, bool is_mdns) const {
  const uint16_t mask = is_mdns ? kMdnsClassMask : 0xFFFF;
  if (name_ != other->name_ || type_ != other->type_ ||
      (klass_ & mask) != (other->klass_ & mask)) {
    return false;
  }
  if (!rdata_ || !other->rdata_) return !rdata_ && !other->rdata_;
  return rdata_->IsEqual(other->rdata_.get());
}

}  // namespace net
