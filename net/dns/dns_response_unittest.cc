#include "net/dns/dns_response.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/base/scoped_verbose_for_testing.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_test_util.h"

namespace net {
namespace {

using test::HexBytes;
using test::ToHex;

constexpr char kAbort[] = "Abort parsing of noncompliant DNS record.";

std::vector<uint8_t> Wire(std::string_view dotted) {
  return DottedToDnsName(dotted, false).value();
}

DnsResponse ResponseOf(const std::vector<uint8_t>& bytes) {
  return DnsResponse(MakeNetBuffer<VectorNetBuffer>(std::vector(bytes)),
                     bytes.size());
}

TEST(DnsRecordParserTest, ReadNameFailures) {
  struct Case {
    const char* name;
    std::string packet;
    size_t position;
    std::string reason;  // Empty: the read succeeds.
  } cases[] = {
      {"pointer to itself", "00 c0 01", 1, " Detected loop in label pointers."},
      {"pointer to the packet length", "c0 02", 0,
       " Label pointer points outside packet."},
      {"truncated pointer", "01 61 c0", 0,
       " Truncated or missing label pointer."},
      {"label without root", "02 61 62", 0, " Truncated or missing label."},
      {"reserved label type", "41 61 00", 0, " Unhandled label type."},
      {"extended label type", "80 00", 0, " Unhandled label type."},
  };
  ScopedVerbose verbose;
  for (const Case& c : cases) {
    std::vector<uint8_t> packet = HexBytes(c.packet);
    DnsRecordParser parser(packet, 0, 0);
    std::string out;
    ScopedLogCapture capture;
    EXPECT_EQ(0u, parser.ReadName(c.position, &out)) << c.name;
    EXPECT_EQ(std::vector<std::string>{kAbort + c.reason},
              capture.messages())
        << c.name;
  }
}

TEST(DnsRecordParserTest, ReadNameIsSilentWithoutVerboseLogging) {
  std::vector<uint8_t> packet = HexBytes("00 c0 01");
  DnsRecordParser parser(packet, 0, 0);
  std::string out;
  ScopedLogCapture capture;
  EXPECT_EQ(0u, parser.ReadName(1, &out));
  EXPECT_TRUE(capture.messages().empty());
}

TEST(DnsRecordParserTest, ReadNameTooLong) {
  // Four 63-byte labels with their length bytes reach 256.
  std::vector<uint8_t> packet;
  for (int i = 0; i < 4; ++i) {
    packet.push_back(63);
    packet.insert(packet.end(), 63, 'a');
  }
  packet.push_back(0);
  DnsRecordParser parser(packet, 0, 0);
  ScopedVerbose verbose;
  ScopedLogCapture capture;
  EXPECT_EQ(0u, parser.ReadName(0, nullptr));
  EXPECT_EQ(std::vector<std::string>{std::string(kAbort) +
                                     " Name is too long."},
            capture.messages());
  // Labels of 255 bytes in all are read (with the root byte, 256).
  packet[3 * 64] = 62;
  packet.erase(packet.begin() + 3 * 64 + 1);
  EXPECT_EQ(256u, DnsRecordParser(packet, 0, 0).ReadName(0, nullptr));
}

TEST(DnsRecordParserTest, ReadNameFollowsPointers) {
  // "example.com" at 0, "www" + pointer to 0 at 13, pointer to 13 at 19.
  std::vector<uint8_t> packet = HexBytes(
      "07 6578616d706c65 03 636f6d 00"
      "03 777777 c0 00"
      "c0 0d");
  DnsRecordParser parser(packet, 0, 0);
  std::string out;
  EXPECT_EQ(13u, parser.ReadName(0, &out));
  EXPECT_EQ("example.com", out);
  // The consumed count stops after the first pointer.
  EXPECT_EQ(6u, parser.ReadName(13, &out));
  EXPECT_EQ("www.example.com", out);
  EXPECT_EQ(2u, parser.ReadName(19, &out));
  EXPECT_EQ("www.example.com", out);
  EXPECT_EQ(6u, parser.ReadName(13, nullptr));
  // At the very end of the packet nothing is read.
  EXPECT_EQ(0u, parser.ReadName(packet.size(), &out));
}

TEST(DnsRecordParserTest, ReadRecordsAndQuestion) {
  std::vector<uint8_t> packet = HexBytes(
      "01 61 00 0001 0001"                    // question a A IN
      "c0 00 0001 0001 0000012c 0004 01020304"  // a A 300 1.2.3.4
      "00 0010 0003 00000000 0002 0178"         // . TXT CH 0 "x"
      "00 0001 0001 00000000 0004 0102");       // truncated RDATA
  DnsRecordParser parser(packet, 0, 3);
  std::string name;
  uint16_t qtype = 0;
  ASSERT_TRUE(parser.ReadQuestion(name, qtype));
  EXPECT_EQ("a", name);
  EXPECT_EQ(1, qtype);
  DnsResourceRecord record;
  ASSERT_TRUE(parser.ReadRecord(&record));
  EXPECT_EQ("a", record.name);
  EXPECT_EQ(1, record.type);
  EXPECT_EQ(1, record.klass);
  EXPECT_EQ(300u, record.ttl);
  EXPECT_EQ("01020304", ToHex(record.rdata));
  ASSERT_TRUE(parser.ReadRecord(&record));
  EXPECT_EQ("", record.name);
  EXPECT_EQ(3, record.klass);
  EXPECT_FALSE(parser.ReadRecord(&record));

  // No more records than the counts allow.
  DnsRecordParser counted(packet, 7, 1);
  EXPECT_TRUE(counted.ReadRecord(&record));
  EXPECT_FALSE(counted.ReadRecord(&record));
}

TEST(DnsResourceRecordTest, CopiesKeepOwnedRdata) {
  DnsResourceRecord record;
  record.name = "a.b";
  record.SetOwnedRdata({1, 2, 3, 4});
  DnsResourceRecord copy(record);
  EXPECT_EQ(copy.owned_rdata.data(), copy.rdata.data());
  DnsResourceRecord moved(std::move(copy));
  EXPECT_EQ(moved.owned_rdata.data(), moved.rdata.data());
  EXPECT_EQ(4u, moved.rdata.size());
  // A record viewing a packet keeps the view.
  std::vector<uint8_t> packet = {9, 9};
  DnsResourceRecord viewing;
  viewing.rdata = packet;
  DnsResourceRecord view_copy = viewing;
  EXPECT_EQ(packet.data(), view_copy.rdata.data());
  // a.b: 5 name bytes, 10 fixed, 4 RDATA.
  EXPECT_EQ(19u, record.CalculateRecordSize());
  record.name = "a.b.";
  EXPECT_EQ(19u, record.CalculateRecordSize());
}

const char kAnswerToA[] =
    "0001 8180 0001 0001 0000 0000"
    "01 61 01 62 00 0001 0001"
    "c0 0c 0001 0001 00000e10 0004 7f000001";

TEST(DnsResponseTest, InitParse) {
  DnsQuery query(1, Wire("a.b"), 1);
  DnsResponse response = ResponseOf(HexBytes(kAnswerToA));
  ASSERT_TRUE(response.InitParse(response.io_buffer_size(), query));
  EXPECT_TRUE(response.IsValid());
  EXPECT_EQ(1, response.id());
  EXPECT_EQ(0x8180, response.flags());
  EXPECT_EQ(0, response.rcode());
  EXPECT_EQ(1u, response.answer_count());
  EXPECT_EQ(std::vector<std::string>{"a.b"}, response.dotted_qnames());
  EXPECT_EQ("a.b", response.GetSingleDottedName());
  DnsRecordParser parser = response.Parser();
  DnsResourceRecord record;
  ASSERT_TRUE(parser.ReadRecord(&record));
  EXPECT_EQ("a.b", record.name);
  EXPECT_EQ(3600u, record.ttl);
}

TEST(DnsResponseTest, InitParseRefusals) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool id_available;
  };
  std::vector<uint8_t> good = HexBytes(kAnswerToA);
  auto with = [&](size_t offset, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[offset] = value;
    return bytes;
  };
  Case cases[] = {
      {"other id", with(1, 2), true},
      {"not a response", with(2, 0x01), true},
      {"two questions", with(5, 2), true},
      {"question in other case", with(13, 'A'), true},
      {"other qtype", with(18, 28), true},
      {"other class", with(20, 3), true},
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 20),
       false},
  };
  DnsQuery query(1, Wire("a.b"), 1);
  for (const Case& c : cases) {
    DnsResponse response = ResponseOf(c.bytes);
    EXPECT_FALSE(response.InitParse(c.bytes.size(), query)) << c.name;
    EXPECT_FALSE(response.IsValid()) << c.name;
    EXPECT_EQ(c.id_available, response.id().has_value()) << c.name;
  }
  // More bytes than the buffer holds.
  DnsResponse response = ResponseOf(good);
  EXPECT_FALSE(response.InitParse(good.size() + 1, query));
}

TEST(DnsResponseTest, FlagsAndRcode) {
  std::vector<uint8_t> bytes = HexBytes(kAnswerToA);
  bytes[3] = 0x83;  // NXDOMAIN
  DnsResponse response = ResponseOf(bytes);
  ASSERT_TRUE(response.InitParseWithoutQuery(bytes.size()));
  EXPECT_EQ(0x8180, response.flags());
  EXPECT_EQ(3, response.rcode());
}

TEST(DnsResponseTest, PartialQuestions) {
  // Two questions; the second breaks off.
  std::vector<uint8_t> bytes = HexBytes(
      "0000 8000 0002 0000 0000 0000"
      "01 61 00 0001 0001"
      "05 62");
  for (bool discard : {true, false}) {
    ScopedDnsFeatureForTesting feature(kDnsResponseDiscardPartialQuestions,
                                       discard);
    DnsResponse response = ResponseOf(bytes);
    EXPECT_FALSE(response.InitParseWithoutQuery(bytes.size()));
    EXPECT_FALSE(response.IsValid());
    EXPECT_EQ(discard ? 0u : 1u, response.dotted_qnames().size());
    EXPECT_EQ(discard ? 0u : 1u, response.qtypes().size());
  }
}

TEST(DnsResponseTest, InitParseWithoutQueryReadsEveryQuestion) {
  std::vector<uint8_t> bytes = HexBytes(
      "0000 8400 0002 0000 0000 0000"
      "01 61 00 0001 0001"
      "01 62 c0 0c 001c 0001");
  DnsResponse response = ResponseOf(bytes);
  ASSERT_TRUE(response.InitParseWithoutQuery(bytes.size()));
  EXPECT_EQ((std::vector<std::string>{"a", "b.a"}), response.dotted_qnames());
  EXPECT_EQ((std::vector<uint16_t>{1, 28}), response.qtypes());
  EXPECT_TRUE(response.Parser().AtEnd());
  EXPECT_FALSE(ResponseOf(HexBytes("0000 0000 0000 0000 0000 0000"))
                   .InitParseWithoutQuery(12));
}

DnsResourceRecord Record(std::string name, uint16_t type,
                         std::vector<uint8_t> rdata, uint32_t ttl = 60) {
  DnsResourceRecord record;
  record.name = std::move(name);
  record.type = type;
  record.klass = kDnsClassIN;
  record.ttl = ttl;
  record.SetOwnedRdata(std::move(rdata));
  return record;
}

TEST(DnsResponseTest, WriterBytes) {
  std::optional<DnsQuery> query(std::in_place, 5, Wire("a.b"), 1);
  DnsResourceRecord opt;
  opt.type = kDnsTypeOPT;
  opt.klass = kDnsEdnsUdpPayloadSize;
  opt.SetOwnedRdata({});
  DnsResponse response(5, true, {Record("a.b", 1, {1, 2, 3, 4})}, {}, {opt},
                       query, 3);
  ASSERT_TRUE(response.IsValid());
  EXPECT_EQ(ToHex(HexBytes("0005 8403 0001 0001 0000 0001"
                           "0161016200 0001 0001"
                           "0161016200 0001 0001 0000003c 0004 01020304"
                           "00 0029 1000 00000000 0000")),
            ToHex(response.io_buffer()->span()));
  EXPECT_EQ(3, response.rcode());
  EXPECT_EQ(1u, response.additional_answer_count());
}

TEST(DnsResponseTest, WriterValidation) {
  std::optional<DnsQuery> aaaa(std::in_place, 5, Wire("a.b"), 28);
  const std::vector<uint8_t> v4 = {1, 2, 3, 4};
  struct Case {
    const char* name;
    std::vector<DnsResourceRecord> answers;
    std::vector<DnsResourceRecord> additional;
    bool validate_names_as_internet_hostnames;
    bool valid;
    std::vector<std::string> log;
  } cases[] = {
      {"A answer to AAAA", {Record("a.b", 1, v4)}, {}, true, false,
       {"Mismatched answer resource record type and qtype."}},
      {"CNAME answer", {Record("a.b", 5, Wire("c.d"))}, {}, true, true, {}},
      {"A of 3 bytes", {}, {Record("x.y", 1, {1, 2, 3})}, true, false, {}},
      {"name with space", {}, {Record("a b", 16, {0})}, true, false,
       {"Invalid dotted name (as Internet hostname)."}},
      {"name with space, DNS name", {}, {Record("a b", 16, {0})}, false,
       true, {}},
      {"empty label", {}, {Record("a..b", 16, {0})}, false, false,
       {"Invalid dotted name (as DNS name)."}},
  };
  ScopedVerbose verbose;
  for (const Case& c : cases) {
    ScopedLogCapture capture;
    DnsResponse response(5, false, c.answers, {}, c.additional, aaaa, 0,
                         true, c.validate_names_as_internet_hostnames);
    EXPECT_EQ(c.valid, response.IsValid()) << c.name;
    EXPECT_EQ(c.valid, response.io_buffer() != nullptr) << c.name;
    EXPECT_EQ(c.log, capture.messages()) << c.name;
  }
  // Without validation the mismatched answer is written.
  DnsResponse unchecked(5, false, {Record("a.b", 1, v4)}, {}, {}, aaaa, 0,
                        false);
  EXPECT_TRUE(unchecked.IsValid());
  // A response id other than the query's is refused.
  DnsResponse other_id(6, false, {}, {}, {}, aaaa);
  EXPECT_FALSE(other_id.IsValid());
}

TEST(DnsResponseTest, WriterWithoutQuery) {
  DnsResponse response(0, true, {Record("printer.local", 12, Wire("p.local"))},
                       {}, {}, std::nullopt);
  ASSERT_TRUE(response.IsValid());
  EXPECT_TRUE(response.dotted_qnames().empty());
  DnsRecordParser parser = response.Parser();
  DnsResourceRecord record;
  ASSERT_TRUE(parser.ReadRecord(&record));
  EXPECT_EQ("printer.local", record.name);
}

TEST(DnsResponseTest, EmptyNoDataResponse) {
  DnsResponse response =
      DnsResponse::CreateEmptyNoDataResponse(9, true, Wire("x.test"), 65);
  ASSERT_TRUE(response.IsValid());
  EXPECT_EQ(9, response.id());
  EXPECT_EQ(0x8400, response.flags());
  EXPECT_EQ(0u, response.answer_count());
  EXPECT_EQ(std::vector<uint16_t>{65}, response.qtypes());
  EXPECT_EQ("x.test", response.GetSingleDottedName());
}

// Responses dnspython writes (with name compression) read record by record
// as dnspython reads them.
TEST(DnsResponseOracleTest, WeReadDnspythonResponses) {
  static constexpr char kScript[] = R"(
import dns.message, dns.rrset
q = dns.message.make_query('www.example.com', 'A', id=4321)
r = dns.message.make_response(q)
r.answer.append(dns.rrset.from_text('www.example.com.', 300, 'IN', 'CNAME',
                                    'web.example.com.'))
r.answer.append(dns.rrset.from_text('web.example.com.', 60, 'IN', 'A',
                                    '192.0.2.1', '192.0.2.2'))
r.authority.append(dns.rrset.from_text('example.com.', 900, 'IN', 'SOA',
    'ns.example.com. hostmaster.example.com. 1 2 3 4 5'))
r.additional.append(dns.rrset.from_text('ns.example.com.', 30, 'IN', 'AAAA',
                                        '2001:db8::1'))
print(q.to_wire().hex())
print(r.to_wire().hex())
for section in (r.answer, r.authority, r.additional):
    for rrset in section:
        for rd in rrset:
            print(rrset.name.to_text(True), rrset.rdtype, rrset.rdclass,
                  rrset.ttl, rd.to_wire().hex())
)";
  auto lines = test::RunDnsOracle(kScript, "");
  ASSERT_TRUE(lines);
  ASSERT_EQ(7u, lines->size());
  std::vector<uint8_t> query_bytes = HexBytes((*lines)[0]);
  DnsQuery query(MakeNetBuffer<VectorNetBuffer>(std::vector(query_bytes)));
  ASSERT_TRUE(query.Parse(query_bytes.size()));
  DnsResponse response = ResponseOf(HexBytes((*lines)[1]));
  ASSERT_TRUE(response.InitParse(response.io_buffer_size(), query));
  DnsRecordParser parser = response.Parser();
  // dnspython keeps the records of one set unordered: compare sorted.
  std::vector<std::string> expected(lines->begin() + 2, lines->end());
  std::vector<std::string> read;
  for (size_t i = 2; i < lines->size(); ++i) {
    DnsResourceRecord record;
    ASSERT_TRUE(parser.ReadRecord(&record)) << (*lines)[i];
    std::string ours = record.name + " " + std::to_string(record.type) + " " +
                       std::to_string(record.klass) + " " +
                       std::to_string(record.ttl) + " ";
    // Names inside RDATA may be compressed; compare those in full form.
    if (record.type == 5 || record.type == 6) {
      std::string target;
      size_t offset = parser.OffsetOf(record.rdata);
      size_t used = parser.ReadName(offset, &target);
      ASSERT_NE(0u, used);
      std::vector<uint8_t> full = Wire(target);
      if (record.type == 6) {
        std::string mailbox;
        size_t used2 = parser.ReadName(offset + used, &mailbox);
        ASSERT_NE(0u, used2);
        std::vector<uint8_t> second = Wire(mailbox);
        full.insert(full.end(), second.begin(), second.end());
        full.insert(full.end(), record.rdata.begin() + used + used2,
                    record.rdata.end());
      }
      ours += ToHex(full);
    } else {
      ours += ToHex(record.rdata);
    }
    read.push_back(ours);
  }
  std::sort(expected.begin(), expected.end());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(expected, read);
  DnsResourceRecord extra;
  EXPECT_FALSE(parser.ReadRecord(&extra));
}

// dnspython reads what our writer writes.
TEST(DnsResponseOracleTest, DnspythonReadsOurResponses) {
  std::optional<DnsQuery> query(std::in_place, 77, Wire("svc.test"), 33);
  std::vector<uint8_t> srv = HexBytes("0001 0002 01bb");
  std::vector<uint8_t> target = Wire("host.test");
  srv.insert(srv.end(), target.begin(), target.end());
  DnsResponse response(77, true,
                       {Record("svc.test", 33, srv, 120),
                        Record("svc.test", 5, Wire("other.test"), 7)},
                       {}, {Record("host.test", 1, {10, 0, 0, 1}, 9)}, query);
  ASSERT_TRUE(response.IsValid());
  static constexpr char kScript[] = R"(
import sys, dns.message
m = dns.message.from_wire(bytes.fromhex(sys.stdin.read().strip()))
print(m.id, m.flags, m.question[0].name.to_text(True), m.question[0].rdtype)
for section in (m.answer, m.additional):
    for rrset in section:
        for rd in rrset:
            print(rrset.name.to_text(True), rrset.rdtype, rrset.ttl,
                  rd.to_text())
)";
  auto lines =
      test::RunDnsOracle(kScript, ToHex(response.io_buffer()->span()));
  ASSERT_TRUE(lines);
  EXPECT_EQ((std::vector<std::string>{
                "77 33792 svc.test 33",
                "svc.test 33 120 1 2 443 host.test.",
                "svc.test 5 7 other.test.",
                "host.test 1 9 10.0.0.1",
            }),
            *lines);
}

}  // namespace
}  // namespace net
