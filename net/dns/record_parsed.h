// ParsedRecord: one resource record read from a message, with its RDATA in
// typed form for the types this program understands.

#ifndef NET_DNS_RECORD_PARSED_H_
#define NET_DNS_RECORD_PARSED_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/check.h"
#include "base/time/time.h"
#include "net/dns/record_rdata.h"

namespace net {

class DnsRecordParser;

class ParsedRecord {
 public:
  // Reads the parser's next record. Nothing when it cannot be read or its
  // RDATA is of a known type but malformed; a record of an unknown type is
  // kept without typed RDATA.
  static std::unique_ptr<ParsedRecord> CreateFrom(DnsRecordParser* parser,
                                                  base::WallTime time_created);

  ParsedRecord(std::string name, uint16_t type, uint16_t klass, uint32_t ttl,
               std::unique_ptr<const RecordRdata> rdata,
               base::WallTime time_created);
  ~ParsedRecord();
  ParsedRecord(const ParsedRecord&) = delete;
  ParsedRecord& operator=(const ParsedRecord&) = delete;

  const std::string& name() const { return name_; }
  uint16_t type() const { return type_; }
  uint16_t klass() const { return klass_; }
  uint32_t ttl() const { return ttl_; }
  base::WallTime time_created() const { return time_created_; }

  // The typed RDATA; null for a type without a reader.
  const RecordRdata* rdata() const { return rdata_.get(); }
  // The RDATA as its type; fatal unless the record has RDATA of that type.
  template <typename T>
  const T* rdata() const {
    CHECK(rdata_ && rdata_->Type() == T::kType);
    return static_cast<const T*>(rdata_.get());
  }

  // Same name, type, class and RDATA. For multicast records only the low 15
  // bits of the class count: the top one is the cache-flush flag.
  bool IsEqual(const ParsedRecord* other, bool is_mdns) const;

 private:
  std::string name_;
  uint16_t type_;
  uint16_t klass_;
  uint32_t ttl_;
  std::unique_ptr<const RecordRdata> rdata_;
  base::WallTime time_created_;
};

}  // namespace net

#endif  // NET_DNS_RECORD_PARSED_H_
