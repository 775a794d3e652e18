// DnsQuery: one DNS query message (header, one question, optionally an OPT
// record) in a reference-counted buffer that a socket or an HTTP upload can
// hold. Written by the client; parsed when a multicast query arrives.
// Immutable after construction except through set_flags.

#ifndef NET_DNS_DNS_QUERY_H_
#define NET_DNS_DNS_QUERY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "net/base/net_buffer.h"

namespace net {

class OptRecordRdata;

inline constexpr size_t kDnsHeaderSize = 12;
inline constexpr uint16_t kDnsClassIN = 1;
inline constexpr uint16_t kDnsTypeCNAME = 5;
inline constexpr uint16_t kDnsTypeOPT = 41;
inline constexpr uint16_t kDnsFlagQR = 0x8000;
inline constexpr uint16_t kDnsFlagAA = 0x0400;
inline constexpr uint16_t kDnsFlagRD = 0x0100;
inline constexpr uint16_t kDnsRcodeMask = 0x000F;
// The UDP payload size the OPT record advertises.
inline constexpr uint16_t kDnsEdnsUdpPayloadSize = 4096;
// The OPT record without its RDATA: root name, type, class, TTL, RDLENGTH.
inline constexpr size_t kDnsOptRecordFixedSize = 11;

// The fixed header that begins every DNS message, fields in host order.
// Flag bits are those of kDnsFlag* and kDnsRcodeMask.
struct DnsHeader {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t qdcount = 0;
  uint16_t ancount = 0;
  uint16_t nscount = 0;
  uint16_t arcount = 0;

  // The header at the start of `message`; nothing when the message is
  // shorter than kDnsHeaderSize.
  static std::optional<DnsHeader> Read(std::span<const uint8_t> message);
  // Appends the kDnsHeaderSize bytes of the header, big-endian.
  void AppendTo(std::vector<uint8_t>& out) const;

  friend bool operator==(const DnsHeader&, const DnsHeader&) = default;
};

// How a query is padded to hide the length of its name.
enum class PaddingStrategy : int32_t {
  NONE = 0,
  // The whole message becomes a multiple of 128 bytes.
  BLOCK_LENGTH_128 = 1,
};

class DnsQuery {
 public:
  // Writes a query with flags RD, for `qname` (a well-formed non-empty wire
  // name). An OPT record is added when `opt_rdata` is given, padding is
  // asked for, or structured DNS errors are enabled.
  DnsQuery(uint16_t id, std::span<const uint8_t> qname, uint16_t qtype,
           const OptRecordRdata* opt_rdata = nullptr,
           PaddingStrategy padding = PaddingStrategy::NONE);
  // Wraps a received buffer for Parse.
  explicit DnsQuery(NetBufferRef<NetBuffer> buffer);
  // A copy in a buffer of its own.
  DnsQuery(const DnsQuery& other);
  DnsQuery& operator=(const DnsQuery& other);
  ~DnsQuery();

  std::unique_ptr<DnsQuery> CloneWithNewId(uint16_t id) const;

  // Reads the header and the one question from the first `valid_bytes`
  // bytes (at most the buffer size). False for a response, a count of
  // questions other than one, a name that breaks off or runs over 255
  // bytes, or a class other than IN.
  [[nodiscard]] bool Parse(size_t valid_bytes);

  uint16_t id() const;
  std::span<const uint8_t> qname() const;
  uint16_t qtype() const;
  // qname, type and class.
  std::span<const uint8_t> question() const;
  size_t question_size() const { return qname_size_ + 4; }
  const NetBufferRef<NetBuffer>& io_buffer() const { return io_buffer_; }

  // Stores `flags` into the header as given: the caller passes network
  // byte order.
  void set_flags(uint16_t flags);

 private:
  std::span<const uint8_t> bytes() const;

  size_t qname_size_ = 0;
  NetBufferRef<NetBuffer> io_buffer_;
};

}  // namespace net

#endif  // NET_DNS_DNS_QUERY_H_
