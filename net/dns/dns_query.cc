/*
 * Builds DNS queries as wire bytes and reads received ones in place. The writing constructor first
 * settles the OPT data, since its presence and size decide arcount and the padding, then lays out
 * header, question and OPT record in a vector and copies that into one reference-counted buffer.
 * The accessors keep no decoded fields: they index into that buffer with the fixed header size and
 * qname_size_, so for a wrapped buffer they describe the question only after Parse has returned
 * true.
 */
#include "net/dns/dns_query.h"

#include <cstring>
#include <optional>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/logging.h"
#include "net/dns/dns_byte_reader.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/record_rdata.h"

namespace net {

namespace {

constexpr size_t kPaddingBlock = 128;

// The OPT RDATA the query carries, or nothing when it carries no OPT record.
std::optional<OptRecordRdata> MakeOptRdata(const OptRecordRdata* given,
                                           PaddingStrategy padding,
                                           size_t qname_size) {
  CHECK(padding == PaddingStrategy::NONE ||
        padding == PaddingStrategy::BLOCK_LENGTH_128);
  const bool structured = IsDnsFeatureEnabled(kUseStructuredDnsErrors);
  const bool pad = padding == PaddingStrategy::BLOCK_LENGTH_128;
  if (!structured && !given && !pad) return std::nullopt;

  OptRecordRdata rdata;
  // The options are copied by parsing their wire form again, which leaves the caller's object
  // untouched. Given but empty data still yields an OPT record, with RDLENGTH 0.
  if (given) {
    std::unique_ptr<OptRecordRdata> copy = OptRecordRdata::Create(given->buf());
    CHECK(copy);
    rdata = std::move(*copy);
  }
  // An extended error option supplied by the caller wins, so this step adds no second one.
  if (structured && !rdata.ContainsOptCode(EdeOpt::kOptCode)) {
    rdata.AddOpt(EdeOpt::CreateStructuredErrorsSupported());
  }
  if (pad) {
    // Padding comes last, so that it sees every other option's size.
    const size_t unpadded = kDnsHeaderSize + qname_size + 4 +
                            kDnsOptRecordFixedSize + rdata.buf().size();
    const size_t option_header = 4;
    // The option's own code and length bytes count towards the block. For a five-byte name and no
    // other options, unpadded is 12 + 5 + 4 + 11 + 0 = 32, and 128 - 36 gives 92. The outer
    // remainder turns 128 into 0 when the message already ends on a block boundary; the option is
    // then added with no content.
    const size_t padding_size =
        (kPaddingBlock - (unpadded + option_header) % kPaddingBlock) %
        kPaddingBlock;
    rdata.AddOpt(std::make_unique<PaddingOpt>(padding_size));
  }
  return rdata;
}

void AppendOptRecord(std::vector<uint8_t>& out, const OptRecordRdata& rdata) {
  out.push_back(0);  // The root name.
  AppendU16(out, kDnsTypeOPT);
  AppendU16(out, kDnsEdnsUdpPayloadSize);
  AppendU32(out, 0);  // Extended RCODE, version 0, no flags (DO off).
  AppendU16(out, static_cast<uint16_t>(rdata.buf().size()));
  out.insert(out.end(), rdata.buf().begin(), rdata.buf().end());
}

NetBufferRef<NetBuffer> BufferWith(std::span<const uint8_t> bytes) {
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(bytes.size());
  // An empty span may have a null data pointer, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(buffer->data(), bytes.data(), bytes.size());
  return buffer;
}

}  // namespace

std::optional<DnsHeader> DnsHeader::Read(std::span<const uint8_t> message) {
  DnsByteReader reader(message);
  DnsHeader header;
  if (!reader.ReadU16(&header.id) || !reader.ReadU16(&header.flags) ||
      !reader.ReadU16(&header.qdcount) || !reader.ReadU16(&header.ancount) ||
      !reader.ReadU16(&header.nscount) || !reader.ReadU16(&header.arcount)) {
    return std::nullopt;
  }
  return header;
}

void DnsHeader::AppendTo(std::vector<uint8_t>& out) const {
  // The order must match Read, because the wire format identifies these fields by position alone.
  for (uint16_t field : {id, flags, qdcount, ancount, nscount, arcount}) {
    AppendU16(out, field);
  }
}

DnsQuery::DnsQuery(uint16_t id, std::span<const uint8_t> qname, uint16_t qtype,
                   const OptRecordRdata* opt_rdata, PaddingStrategy padding)
    : qname_size_(qname.size()) {
  CHECK(!qname.empty());
  std::optional<OptRecordRdata> opt = MakeOptRdata(opt_rdata, padding,
                                                   qname_size_);
  std::vector<uint8_t> message;
  message.reserve(kDnsHeaderSize + qname_size_ + 4 +
                  (opt ? kDnsOptRecordFixedSize + opt->buf().size() : 0));
  DnsHeader header;
  header.id = id;
  header.flags = kDnsFlagRD;
  header.qdcount = 1;
  header.arcount = opt ? 1 : 0;
  header.AppendTo(message);
  message.insert(message.end(), qname.begin(), qname.end());
  AppendU16(message, qtype);
  AppendU16(message, kDnsClassIN);
  // The answer and authority counts stay 0, so the OPT record directly follows the question.
  if (opt) AppendOptRecord(message, *opt);
  io_buffer_ = BufferWith(message);
}

DnsQuery::DnsQuery(NetBufferRef<NetBuffer> buffer)
    : io_buffer_(std::move(buffer)) {}

DnsQuery::DnsQuery(const DnsQuery& other)
    : qname_size_(other.qname_size_), io_buffer_(BufferWith(other.bytes())) {}

DnsQuery& DnsQuery::operator=(const DnsQuery& other) {
  if (this == &other) return *this;
  qname_size_ = other.qname_size_;
  io_buffer_ = BufferWith(other.bytes());
  return *this;
}

DnsQuery::~DnsQuery() = default;

// The copy constructor gives the clone its own buffer, so overwriting the first two bytes leaves
// this query's id alone.
std::unique_ptr<DnsQuery> DnsQuery::CloneWithNewId(uint16_t id) const {
  auto copy = std::make_unique<DnsQuery>(*this);
  WriteU16At(copy->io_buffer_->span(), 0, id);
  return copy;
}

bool DnsQuery::Parse(size_t valid_bytes) {
  if (!io_buffer_ || io_buffer_->size() == 0) return false;
  CHECK_LE(valid_bytes, static_cast<size_t>(io_buffer_->size()));
  const std::optional<DnsHeader> header =
      DnsHeader::Read(bytes().first(valid_bytes));
  if (!header) return false;
  DnsByteReader reader(bytes().first(valid_bytes).subspan(kDnsHeaderSize));
  if (header->flags & kDnsFlagQR) return false;
  if (header->qdcount != 1) {
    VLOG(1) << "Not supporting parsing a DNS query with multiple (or zero) "
               "questions.";
    return false;
  }
  // Labels are taken as plain lengths: a multicast query names its question
  // in full.
  size_t name_size = 0;
  uint8_t length = 0;
  // The root label's zero length ends the loop and is counted: 01 61 00 gives a name_size of 3. A
  // byte such as 0xC0 is read as the length 192, not as a compression pointer.
  do {
    if (!reader.ReadU8(&length)) return false;
    // The extra 1 is the length byte itself, so the limit covers the whole wire name, root label
    // included.
    if (name_size + length + 1 > kMaxNameLength) return false;
    if (!reader.Skip(length)) return false;
    name_size += length + 1u;
  } while (length != 0);
  uint16_t qtype = 0, qclass = 0;
  if (!reader.ReadU16(&qtype) || !reader.ReadU16(&qclass) ||
      qclass != kDnsClassIN) {
    return false;
  }
  // Stored only on success, so a failed Parse leaves the former size in place. Records after the
  // question are not looked at.
  qname_size_ = name_size;
  return true;
}

uint16_t DnsQuery::id() const { return ReadU16At(bytes(), 0); }

std::span<const uint8_t> DnsQuery::qname() const {
  return bytes().subspan(kDnsHeaderSize, qname_size_);
}

uint16_t DnsQuery::qtype() const {
  return ReadU16At(bytes(), kDnsHeaderSize + qname_size_);
}

std::span<const uint8_t> DnsQuery::question() const {
  return bytes().subspan(kDnsHeaderSize, question_size());
}

void DnsQuery::set_flags(uint16_t flags) {
  // Offset 2 is just past the id. Copying the raw bytes keeps the order the caller chose.
  std::memcpy(io_buffer_->data() + 2, &flags, sizeof(flags));
}

std::span<const uint8_t> DnsQuery::bytes() const {
  if (!io_buffer_) return {};
  return io_buffer_->span();
}

}  // namespace net
