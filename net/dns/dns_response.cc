/*
 * Reads DNS messages from a buffer and builds synthesised ones. Both routes end in the same parse:
 * the writing constructor serialises header, question and records, then runs InitParse or
 * InitParseWithoutQuery on its own bytes, which check the header and place parser_ behind the
 * question section. Callers take a copy of that cursor and pull records one at a time, while
 * ReadName resolves compressed names against the whole packet. Records read this way view
 * io_buffer_, so the buffer must outlive them and the parser copies.
 */
#include "net/dns/dns_response.h"

#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/logging.h"
#include "net/dns/dns_byte_reader.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/record_rdata.h"

namespace net {

namespace {

// The top two bits of a length byte tell a plain label (00) from a compression pointer (11). A
// pointer's other 14 bits are an offset from the start of the message.
constexpr uint8_t kLabelTypeMask = 0xC0;
constexpr uint8_t kLabelPointer = 0xC0;
constexpr uint16_t kPointerOffsetMask = 0x3FFF;
// A dotted name read from a packet never exceeds this.
constexpr size_t kMaxDottedNameLength = 254;

// Returns 0, the failure value of ReadName, so that a parse step can log its reason and give up in
// one statement.
size_t Noncompliant(const char* reason) {
  VLOG(1) << "Abort parsing of noncompliant DNS record." << reason;
  return 0;
}

}  // namespace

DnsResourceRecord::DnsResourceRecord() = default;

// The copied vector has its own heap block, so copying the span as it is would leave rdata
// pointing into other. owned_rdata has to be filled before AdoptViewFrom runs.
DnsResourceRecord::DnsResourceRecord(const DnsResourceRecord& other)
    : name(other.name),
      type(other.type),
      klass(other.klass),
      ttl(other.ttl),
      owned_rdata(other.owned_rdata) {
  AdoptViewFrom(other);
}

DnsResourceRecord::DnsResourceRecord(DnsResourceRecord&& other)
    : name(std::move(other.name)),
      type(other.type),
      klass(other.klass),
      ttl(other.ttl),
      owned_rdata(std::move(other.owned_rdata)) {
  // A moved vector keeps its heap block, so a view into it stays right.
  rdata = other.rdata;
  if (!owned_rdata.empty()) rdata = owned_rdata;
}

DnsResourceRecord& DnsResourceRecord::operator=(
    const DnsResourceRecord& other) {
  if (this == &other) return *this;
  name = other.name;
  type = other.type;
  klass = other.klass;
  ttl = other.ttl;
  owned_rdata = other.owned_rdata;
  AdoptViewFrom(other);
  return *this;
}

DnsResourceRecord& DnsResourceRecord::operator=(DnsResourceRecord&& other) {
  name = std::move(other.name);
  type = other.type;
  klass = other.klass;
  ttl = other.ttl;
  owned_rdata = std::move(other.owned_rdata);
  rdata = other.rdata;
  if (!owned_rdata.empty()) rdata = owned_rdata;
  return *this;
}

DnsResourceRecord::~DnsResourceRecord() = default;

// Expects owned_rdata to be copied already. With owned bytes the span covers them; without, both
// records go on viewing the same packet bytes.
void DnsResourceRecord::AdoptViewFrom(const DnsResourceRecord& other) {
  if (!owned_rdata.empty()) {
    rdata = owned_rdata;
  } else {
    rdata = other.rdata;
  }
}

void DnsResourceRecord::SetOwnedRdata(std::vector<uint8_t> data) {
  owned_rdata = std::move(data);
  // Set after the move, since assigning the vector can free the block that the previous span
  // pointed into.
  rdata = owned_rdata;
}

// Has to agree with what WriteRecords appends: the writing constructor adds up these sizes and
// drops the response when the bytes written come to a different total.
size_t DnsResourceRecord::CalculateRecordSize() const {
  if (type == kDnsTypeOPT) {
    CHECK(name.empty());
    return kDnsOptRecordFixedSize + rdata.size();
  }
  // Length bytes of the labels, and the root byte unless the name already
  // ends in a dot that stands for it.
  const size_t name_size =
      name.size() + ((!name.empty() && name.back() == '.') ? 1 : 2);
  // The 10 bytes are type 2, class 2, TTL 4 and RDATA length 2. For example, "example.com" has 11
  // characters and takes 13 bytes as a name (1+7+1+3+1), as does "example.com." with 12; with 4
  // bytes of RDATA the record takes 27.
  return name_size + 10 + rdata.size();
}

DnsRecordParser::DnsRecordParser() = default;

DnsRecordParser::DnsRecordParser(std::span<const uint8_t> packet,
                                 size_t offset, size_t num_records)
    : packet_(packet), num_records_(num_records), cur_(offset) {
  CHECK_LE(offset, packet.size());
}

// An empty view at the very end of the packet passes the check and gives packet_.size().
size_t DnsRecordParser::OffsetOf(std::span<const uint8_t> view) const {
  CHECK(view.data() >= packet_.data() &&
        view.data() + view.size() <= packet_.data() + packet_.size());
  return static_cast<size_t>(view.data() - packet_.data());
}

// Walks the labels and follows pointers through the packet, while consumed remembers what the name
// occupies at position itself, up to the root byte or the first pointer. A label "www" followed by
// a pointer takes 4 + 2 = 6 bytes, however long the name it points to. After a return of 0, out
// may hold part of a name.
size_t DnsRecordParser::ReadName(size_t position, std::string* out) const {
  CHECK_LE(position, packet_.size());
  // Truncated input can leave a cursor exactly at the end, so this is an ordinary failure, while a
  // position beyond the end is a fatal check.
  if (position == packet_.size()) return 0;
  if (out) {
    out->clear();
    out->reserve(kMaxDottedNameLength);
  }
  const size_t size = packet_.size();
  size_t p = position;
  size_t consumed = 0;  // Set at the first pointer.
  size_t name_length = 0;
  size_t jump_counter = 0;
  while (true) {
    const uint8_t byte = packet_[p];
    if (byte == 0) return consumed ? consumed : p - position + 1;
    switch (byte & kLabelTypeMask) {
      case 0x00: {
        if (name_length + byte + 1 >= kMaxNameLength + 1) {
          return Noncompliant(" Name is too long.");
        }
        // The name needs at least its root byte after the label.
        if (p + byte + 1 >= size) {
          return Noncompliant(" Truncated or missing label.");
        }
        name_length += byte + 1u;
        jump_counter += byte + 1u;
        if (out) {
          if (!out->empty()) out->push_back('.');
          out->append(reinterpret_cast<const char*>(&packet_[p + 1]), byte);
        }
        // The truncation check above keeps the new p inside the packet, so the read at the top of
        // the loop needs no bounds test.
        p += byte + 1u;
        break;
      }
      case kLabelPointer: {
        if (size - p < 2) {
          return Noncompliant(" Truncated or missing label pointer.");
        }
        // Only the first pointer ends the name at position; later ones lie elsewhere. Without out
        // just the size is wanted, so the pointer's target is neither followed nor checked.
        if (!consumed) {
          consumed = p - position + 2;
          if (!out) return consumed;
        }
        // jump_counter adds up the bytes visited. Once it exceeds the packet size, some byte was
        // read twice. In a 40-byte packet, a pointer to itself adds 2 per pass and is refused on
        // the 21st, at 42.
        jump_counter += 2;
        if (jump_counter > size) {
          return Noncompliant(" Detected loop in label pointers.");
        }
        // The bytes C0 0C give offset 12, the first byte after the 12-byte header.
        const size_t target = ReadU16At(packet_, p) & kPointerOffsetMask;
        if (target >= size) {
          return Noncompliant(" Label pointer points outside packet.");
        }
        p = target;
        break;
      }
      default:
        return Noncompliant(" Unhandled label type.");
    }
  }
}

// cur_ and the record count advance only after the whole record was read. A failed call therefore
// leaves the cursor on the broken record, and out may already hold its name and some of the fixed
// fields. Bytes beyond the announced number of records are not read as records.
bool DnsRecordParser::ReadRecord(DnsResourceRecord* out) {
  CHECK(IsValid());
  if (num_records_parsed_ >= num_records_) return false;
  const size_t name_size = ReadName(cur_, &out->name);
  if (name_size == 0) return false;
  DnsByteReader reader(packet_.subspan(cur_ + name_size));
  uint16_t rdlength = 0;
  if (!reader.ReadU16(&out->type) || !reader.ReadU16(&out->klass) ||
      !reader.ReadU32(&out->ttl) || !reader.ReadU16(&rdlength)) {
    return false;
  }
  auto rdata = reader.Read(rdlength);
  if (!rdata) return false;
  out->rdata = *rdata;
  cur_ += name_size + 10 + rdlength;
  ++num_records_parsed_;
  return true;
}

// The name goes to a local first, so both outputs keep their values when the question is cut
// short.
bool DnsRecordParser::ReadQuestion(std::string& out_dotted_name,
                                   uint16_t& out_qtype) {
  CHECK(IsValid());
  std::string name;
  const size_t name_size = ReadName(cur_, &name);
  if (name_size == 0) return false;
  // The subtraction cannot wrap, because ReadName reports no more bytes than remain after cur_.
  // The 4 bytes are the type and the class.
  if (packet_.size() - cur_ - name_size < 4) return false;
  out_dotted_name = std::move(name);
  out_qtype = ReadU16At(packet_, cur_ + name_size);
  cur_ += name_size + 4;  // The class is not checked.
  return true;
}

DnsResponse::DnsResponse() : DnsResponse(kDnsDefaultResponseBufferSize) {}

DnsResponse::DnsResponse(size_t length)
    : io_buffer_(SizedNetBuffer::Create(length)), io_buffer_size_(length) {}

DnsResponse::DnsResponse(NetBufferRef<NetBuffer> buffer, size_t size)
    : io_buffer_(std::move(buffer)), io_buffer_size_(size) {}

DnsResponse::DnsResponse(
    uint16_t id, bool is_authoritative,
    const std::vector<DnsResourceRecord>& answers,
    const std::vector<DnsResourceRecord>& authority_records,
    const std::vector<DnsResourceRecord>& additional_records,
    const std::optional<DnsQuery>& query, uint8_t rcode, bool validate_records,
    bool validate_names_as_internet_hostnames) {
  CHECK_LT(rcode, 16);
  size_t size = kDnsHeaderSize + (query ? query->question_size() : 0);
  for (const auto* list : {&answers, &authority_records, &additional_records}) {
    for (const DnsResourceRecord& record : *list) {
      size += record.CalculateRecordSize();
    }
  }
  std::vector<uint8_t> out;
  out.reserve(size);
  DnsHeader header;
  header.id = id;
  header.flags = static_cast<uint16_t>(
      kDnsFlagQR | (is_authoritative ? kDnsFlagAA : 0) | rcode);
  header.qdcount = query ? 1 : 0;
  header.ancount = static_cast<uint16_t>(answers.size());
  header.nscount = static_cast<uint16_t>(authority_records.size());
  header.arcount = static_cast<uint16_t>(additional_records.size());
  header.AppendTo(out);
  if (query) {
    out.insert(out.end(), query->question().begin(), query->question().end());
  }

  bool success = true;
  // A CNAME is accepted for every qtype, since an answer may reach its records through aliases.
  // The other two lists are not compared with the qtype.
  if (validate_records && query) {
    for (const DnsResourceRecord& answer : answers) {
      if (answer.type != query->qtype() && answer.type != kDnsTypeCNAME) {
        VLOG(1) << "Mismatched answer resource record type and qtype.";
        success = false;
      }
    }
  }
  // Every list is written even after a failure, so that each problem is
  // logged.
  for (const auto* list : {&answers, &authority_records, &additional_records}) {
    success &= WriteRecords(out, *list, validate_records,
                            validate_names_as_internet_hostnames);
  }
  if (query && query->id() != id) success = false;
  // A skipped record makes the output shorter than the computed size. The members still have their
  // defaults here, so IsValid() is false.
  if (!success || out.size() != size) return;

  // Both members must be set before parsing: InitParse compares nbytes with io_buffer_size_, and
  // bytes() reads through io_buffer_.
  io_buffer_size_ = size;
  io_buffer_ = MakeNetBuffer<VectorNetBuffer>(std::move(out));
  const bool parsed = query ? InitParse(size, *query)
                            : InitParseWithoutQuery(size);
  if (!parsed) {
    // Only a record the writer could not express makes its own output
    // unparsable; such a response is as good as none.
    io_buffer_ = nullptr;
    io_buffer_size_ = 0;
    parser_ = DnsRecordParser();
  }
}

DnsResponse::DnsResponse(DnsResponse&& other) = default;
DnsResponse& DnsResponse::operator=(DnsResponse&& other) = default;
DnsResponse::~DnsResponse() = default;

bool DnsResponse::WriteRecords(std::vector<uint8_t>& out,
                               const std::vector<DnsResourceRecord>& records,
                               bool validate_records,
                               bool validate_names_as_internet_hostnames) {
  bool success = true;
  for (const DnsResourceRecord& record : records) {
    // The size was computed from rdata but owned_rdata is what gets written, so the two must be
    // the same bytes. A record that still views a packet needs SetOwnedRdata before it comes here.
    CHECK(record.rdata.data() == record.owned_rdata.data() &&
          record.rdata.size() == record.owned_rdata.size());
    if (validate_records &&
        !RecordRdata::HasValidSize(record.owned_rdata, record.type)) {
      success = false;
      continue;
    }
    std::vector<uint8_t> name;
    if (record.type == kDnsTypeOPT) {
      CHECK(record.name.empty());
      // The root name is a single zero byte and does not go through DottedToDnsName.
      name.push_back(0);
    } else {
      auto wire = DottedToDnsName(record.name,
                                  validate_names_as_internet_hostnames);
      if (!wire) {
        VLOG(1) << "Invalid dotted name (as "
                << (validate_names_as_internet_hostnames ? "Internet hostname)."
                                                         : "DNS name).");
        success = false;
        continue;
      }
      name = std::move(*wire);
    }
    out.insert(out.end(), name.begin(), name.end());
    AppendU16(out, record.type);
    AppendU16(out, record.klass);
    AppendU32(out, record.ttl);
    AppendU16(out, static_cast<uint16_t>(record.owned_rdata.size()));
    out.insert(out.end(), record.owned_rdata.begin(),
               record.owned_rdata.end());
  }
  return success;
}

DnsResponse DnsResponse::CreateEmptyNoDataResponse(
    uint16_t id, bool is_authoritative, std::span<const uint8_t> qname,
    uint16_t qtype) {
  // Built with the response's own id, because the constructor refuses a query whose id differs.
  std::optional<DnsQuery> query(std::in_place, id, qname, qtype);
  return DnsResponse(id, is_authoritative, {}, {}, {}, query, 0, true, true);
}

bool DnsResponse::InitParse(size_t nbytes, const DnsQuery& query) {
  const std::span<const uint8_t> question = query.question();
  // Comes first, because the header read and the memcmp below rely on nbytes covering the header
  // and the question.
  if (nbytes < kDnsHeaderSize + question.size() || nbytes > io_buffer_size_) {
    return false;
  }
  // Set before the header tests, so that id() can report the id even of a message that is refused
  // for a wrong one.
  id_available_ = true;
  const DnsHeader header = Header();
  if (header.id != query.id() || !(header.flags & kDnsFlagQR) ||
      header.qdcount != 1) {
    return false;
  }
  // Byte for byte: a server that changes the letter case of the name is not
  // answering this query.
  if (std::memcmp(bytes().data() + kDnsHeaderSize, question.data(),
                  question.size()) != 0) {
    return false;
  }
  std::optional<std::string> dotted = DnsNameToDotted(query.qname(), false);
  if (!dotted) return false;
  dotted_qnames_.push_back(std::move(*dotted));
  qtypes_.push_back(query.qtype());
  // The parser sees only nbytes, so leftover bytes of a larger buffer are not taken for records.
  // Its limit spans three sections: counts of 2, 1 and 1 allow four successful ReadRecord calls.
  parser_ = DnsRecordParser(bytes().first(nbytes),
                            kDnsHeaderSize + question.size(),
                            answer_count() + authority_count() +
                                additional_answer_count());
  return true;
}

bool DnsResponse::InitParseWithoutQuery(size_t nbytes) {
  if (nbytes < kDnsHeaderSize || nbytes > io_buffer_size_) return false;
  id_available_ = true;
  if (!(Header().flags & kDnsFlagQR)) return false;
  // Starts right behind the header; each ReadQuestion moves it on, and after the loop it stands at
  // the first record.
  parser_ = DnsRecordParser(bytes().first(nbytes), kDnsHeaderSize,
                            answer_count() + authority_count() +
                                additional_answer_count());
  const bool discard_partial =
      IsDnsFeatureEnabled(kDnsResponseDiscardPartialQuestions);
  std::vector<std::string> names;
  std::vector<uint16_t> types;
  // With the feature on, questions collect in locals and replace the members after the last one
  // was read. With it off they are appended to the members directly, and those read before a
  // broken question stay there.
  std::vector<std::string>& name_sink = discard_partial ? names : dotted_qnames_;
  std::vector<uint16_t>& type_sink = discard_partial ? types : qtypes_;
  for (size_t i = 0; i < question_count(); ++i) {
    std::string name;
    uint16_t qtype = 0;
    if (!parser_.ReadQuestion(name, qtype)) {
      // parser_ became valid before the questions were read, so it has to be emptied for IsValid()
      // to report the failure.
      parser_ = DnsRecordParser();
      return false;
    }
    name_sink.push_back(std::move(name));
    type_sink.push_back(qtype);
  }
  if (discard_partial) {
    dotted_qnames_ = std::move(names);
    qtypes_ = std::move(types);
  }
  return true;
}

std::optional<uint16_t> DnsResponse::id() const {
  if (!id_available_) return std::nullopt;
  return Header().id;
}

uint16_t DnsResponse::flags() const {
  return Header().flags & ~kDnsRcodeMask;
}

uint8_t DnsResponse::rcode() const {
  return static_cast<uint8_t>(Header().flags & kDnsRcodeMask);
}

size_t DnsResponse::question_count() const {
  return Header().qdcount;
}
size_t DnsResponse::answer_count() const { return Header().ancount; }
size_t DnsResponse::authority_count() const {
  return Header().nscount;
}
size_t DnsResponse::additional_answer_count() const {
  return Header().arcount;
}

const std::string& DnsResponse::GetSingleDottedName() const {
  CHECK(!dotted_qnames_.empty());
  return dotted_qnames_.front();
}

// Covers the usable size of the buffer, which can be more than the bytes a parse was told about;
// the parses narrow it with first(nbytes).
std::span<const uint8_t> DnsResponse::bytes() const {
  if (!io_buffer_) return {};
  return io_buffer_->span().first(io_buffer_size_);
}

// Decodes the header from the buffer on each call, so the flag and count accessors keep no copies.
// A buffer too short for a header is a fatal check.
DnsHeader DnsResponse::Header() const {
  std::optional<DnsHeader> header = DnsHeader::Read(bytes());
  CHECK(header.has_value());
  return *header;
}

}  // namespace net
