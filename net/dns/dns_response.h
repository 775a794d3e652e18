// DNS responses: the record reader DnsRecordParser (with compression
// pointers), the record value DnsResourceRecord and the message DnsResponse,
// parsed after every exchange and written for synthesised answers. Plain
// values used on one sequence.
//
// A noncompliant message never stops the process: reads fail and, at
// verbose level 1, say why. Misuse by a caller (a position outside the
// packet, a record written without its own RDATA) is a fatal check.

#ifndef NET_DNS_DNS_RESPONSE_H_
#define NET_DNS_DNS_RESPONSE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/base/net_buffer.h"

namespace net {

class DnsQuery;
struct DnsHeader;

inline constexpr size_t kDnsDefaultResponseBufferSize = 513;

// One resource record. `rdata` views the packet it was read from, or this
// record's own `owned_rdata` after SetOwnedRdata; a record read from a
// packet is valid only while that packet lives.
struct DnsResourceRecord {
  DnsResourceRecord();
  DnsResourceRecord(const DnsResourceRecord& other);
  DnsResourceRecord(DnsResourceRecord&& other);
  DnsResourceRecord& operator=(const DnsResourceRecord& other);
  DnsResourceRecord& operator=(DnsResourceRecord&& other);
  ~DnsResourceRecord();

  void SetOwnedRdata(std::vector<uint8_t> data);
  // The bytes the response writer uses for this record.
  size_t CalculateRecordSize() const;

  std::string name;  // Dotted.
  uint16_t type = 0;
  uint16_t klass = 0;
  uint32_t ttl = 0;
  std::vector<uint8_t> owned_rdata;
  std::span<const uint8_t> rdata;

 private:
  void AdoptViewFrom(const DnsResourceRecord& other);
};

// A cursor over the records of one message.
class DnsRecordParser {
 public:
  // An invalid parser (empty packet).
  DnsRecordParser();
  // `offset` (the first unread byte) must not exceed the packet.
  DnsRecordParser(std::span<const uint8_t> packet, size_t offset,
                  size_t num_records);

  bool IsValid() const { return !packet_.empty(); }
  bool AtEnd() const { return cur_ == packet_.size(); }
  size_t GetOffset() const { return cur_; }
  std::span<const uint8_t> packet() const { return packet_; }

  // The bytes the (possibly compressed) name at `position` occupies there,
  // 0 when it cannot be read; the dotted name goes to `out` when given.
  // `position` must lie within the packet.
  size_t ReadName(size_t position, std::string* out) const;
  // The offset of `view` in the packet; `view` must lie inside it.
  size_t OffsetOf(std::span<const uint8_t> view) const;

  // The next record of the answer, authority and additional sections, in
  // packet order; false at the end of the records or on a broken one.
  [[nodiscard]] bool ReadRecord(DnsResourceRecord* out);
  // One question; questions do not count towards the records.
  [[nodiscard]] bool ReadQuestion(std::string& out_dotted_name,
                                  uint16_t& out_qtype);

 private:
  std::span<const uint8_t> packet_;
  size_t num_records_ = 0;
  size_t num_records_parsed_ = 0;
  size_t cur_ = 0;
};

class DnsResponse {
 public:
  // An empty response over a fresh 513-byte buffer, one of `length` bytes,
  // or a given buffer of which `size` bytes are usable.
  DnsResponse();
  explicit DnsResponse(size_t length);
  DnsResponse(NetBufferRef<NetBuffer> buffer, size_t size);
  // Writes a response: header, the query's question when one is given, and
  // the records without compression. `rcode` must be below 16. When
  // anything fails (see the .cc) the response stays invalid and keeps no
  // buffer.
  DnsResponse(uint16_t id, bool is_authoritative,
              const std::vector<DnsResourceRecord>& answers,
              const std::vector<DnsResourceRecord>& authority_records,
              const std::vector<DnsResourceRecord>& additional_records,
              const std::optional<DnsQuery>& query, uint8_t rcode = 0,
              bool validate_records = true,
              bool validate_names_as_internet_hostnames = true);
  DnsResponse(DnsResponse&& other);
  DnsResponse& operator=(DnsResponse&& other);
  DnsResponse(const DnsResponse&) = delete;
  DnsResponse& operator=(const DnsResponse&) = delete;
  ~DnsResponse();

  // An empty NOERROR answer to the question (`qname` wire form).
  static DnsResponse CreateEmptyNoDataResponse(uint16_t id,
                                               bool is_authoritative,
                                               std::span<const uint8_t> qname,
                                               uint16_t qtype);

  // Parses the first `nbytes` bytes as the answer to `query`: same id, a
  // response, one question equal byte for byte to the query's.
  [[nodiscard]] bool InitParse(size_t nbytes, const DnsQuery& query);
  // Parses without a query, reading every question.
  [[nodiscard]] bool InitParseWithoutQuery(size_t nbytes);
  bool IsValid() const { return parser_.IsValid(); }

  // Valid after a parse passed its size checks.
  std::optional<uint16_t> id() const;
  // Valid after a successful parse.
  uint16_t flags() const;  // Without the RCODE bits.
  uint8_t rcode() const;
  size_t question_count() const;
  size_t answer_count() const;
  size_t authority_count() const;
  size_t additional_answer_count() const;
  const std::vector<std::string>& dotted_qnames() const {
    return dotted_qnames_;
  }
  const std::vector<uint16_t>& qtypes() const { return qtypes_; }
  // The first question's name; there must be one.
  const std::string& GetSingleDottedName() const;
  // A copy positioned after the question section.
  DnsRecordParser Parser() const { return parser_; }

  const NetBufferRef<NetBuffer>& io_buffer() const { return io_buffer_; }
  size_t io_buffer_size() const { return io_buffer_size_; }

 private:
  std::span<const uint8_t> bytes() const;
  // The message's header; the buffer holds at least kDnsHeaderSize bytes.
  DnsHeader Header() const;
  [[nodiscard]] bool WriteRecords(std::vector<uint8_t>& out,
                                  const std::vector<DnsResourceRecord>& records,
                                  bool validate_records,
                                  bool validate_names_as_internet_hostnames);

  NetBufferRef<NetBuffer> io_buffer_;
  size_t io_buffer_size_ = 0;
  DnsRecordParser parser_;
  bool id_available_ = false;
  std::vector<std::string> dotted_qnames_;
  std::vector<uint16_t> qtypes_;
};

}  // namespace net

#endif  // NET_DNS_DNS_RESPONSE_H_
