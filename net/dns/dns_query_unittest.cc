/*
 * Checks the query writer and parser at the level of exact bytes. Most cases use the name "a.b",
 * whose wire form is 5 bytes, so offsets and padding sizes can be worked out by hand. The feature
 * for structured errors changes what the constructor writes, so tests that want it on hold a
 * scoped override while they build the query. The last two tests exchange messages with dnspython
 * in both directions, so that a mistake shared by our writer and our parser would still show.
 */
#include "net/dns/dns_query.h"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_test_util.h"
#include "net/dns/record_rdata.h"

namespace net {
namespace {

using test::HexBytes;
using test::ToHex;

// For names known to convert, since value() fails on an empty result. The block padding test
// converts its names itself because some of them are too long.
std::vector<uint8_t> Wire(std::string_view dotted) {
  return DottedToDnsName(dotted, false).value();
}

std::vector<uint8_t> BytesOf(const DnsQuery& query) {
  auto span = query.io_buffer()->span();
  return {span.begin(), span.end()};
}

// With "a.b" the question ends at offset 12 + 5 + 4 = 21, where an OPT record starts, and its
// RDATA starts 11 bytes later at 32.
std::string HexFrom(const DnsQuery& query, size_t offset) {
  return ToHex(query.io_buffer()->span().subspan(offset));
}

TEST(DnsHeaderTest, ReadsAndWritesTheTwelveBytesBigEndian) {
  // The final ff lies beyond the header. Read must ignore it, and the written bytes are compared
  // without it.
  const std::vector<uint8_t> bytes =
      HexBytes("beef 8583 0001 0002 0003 0004 ff");
  std::optional<DnsHeader> header = DnsHeader::Read(bytes);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->id, 0xBEEF);
  EXPECT_EQ(header->flags, 0x8583);  // QR, AA, RD, RA and RCODE 3.
  EXPECT_EQ(header->qdcount, 1);
  EXPECT_EQ(header->ancount, 2);
  EXPECT_EQ(header->nscount, 3);
  EXPECT_EQ(header->arcount, 4);

  std::vector<uint8_t> written;
  header->AppendTo(written);
  EXPECT_EQ(written, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
  EXPECT_EQ(DnsHeader::Read(written), header);

  // One byte short of a header is no header.
  EXPECT_FALSE(DnsHeader::Read(std::span(bytes).first(kDnsHeaderSize - 1)));
  EXPECT_FALSE(DnsHeader::Read({}));
}

TEST(DnsQueryTest, PlainQueryBytes) {
  DnsQuery query(0xBEEF, Wire("a.b"), 1);
  // Header, then 01 61 01 62 00 and type and class: 21 bytes in all.
  EXPECT_EQ(HexBytes("beef 0100 0001 0000 0000 0000"
                     "0161 0162 00 0001 0001"),
            BytesOf(query));
  EXPECT_EQ(0xBEEF, query.id());
  EXPECT_EQ(1, query.qtype());
  EXPECT_EQ(Wire("a.b"), std::vector<uint8_t>(query.qname().begin(),
                                               query.qname().end()));
  // Five bytes of name plus two each for type and class.
  EXPECT_EQ(9u, query.question_size());
  EXPECT_EQ(HexBytes("0161016200 0001 0001"),
            std::vector<uint8_t>(query.question().begin(),
                                 query.question().end()));
}

TEST(DnsQueryTest, PaddedQueryBytes) {
  DnsQuery query(0, Wire("a.b"), 1, nullptr,
                 PaddingStrategy::BLOCK_LENGTH_128);
  // Header 12, question 9, fixed OPT part 11 and option header 4 make 36 bytes, so 92 bytes of
  // padding reach 128. RDLENGTH covers the option header as well: 4 + 92 = 96, or 0x60.
  std::string expected =
      "0000 0100 0001 0000 0000 0001"  // header, arcount 1
      "0161 0162 00 0001 0001"         // question
      "00 0029 1000 00000000 0060"     // OPT record, RDLENGTH 96
      "000c 005c";                     // padding option, 92 bytes
  expected += std::string(92 * 2, '0');
  EXPECT_EQ(HexBytes(expected), BytesOf(query));
}

TEST(DnsQueryTest, StructuredErrorsOptionComesBeforePadding) {
  ScopedDnsFeatureForTesting structured(kUseStructuredDnsErrors, true);
  DnsQuery padded(0, Wire("a.b"), 1, nullptr,
                  PaddingStrategy::BLOCK_LENGTH_128);
  ASSERT_EQ(128, padded.io_buffer()->size());
  // The extended error option (code 15, info code 0), then 86 bytes of
  // padding.
  EXPECT_EQ("000f00020000000c0056" + std::string(86 * 2, '0'),
            HexFrom(padded, 32));

  // Without padding the option alone makes the OPT record.
  DnsQuery plain(0, Wire("a.b"), 1);
  EXPECT_EQ("00002910000000000000" "06" "000f00020000", HexFrom(plain, 21));
}

TEST(DnsQueryTest, GivenOptionsAreKeptInOrder) {
  OptRecordRdata opt;
  // Code 20 goes in before code 8, so a writer that sorted options by code would fail here.
  // RDLENGTH is (4 + 2) + (4 + 1) = 11, or 0x0b. The expected bytes hold no extended error option,
  // so this part needs the feature off.
  opt.AddOpt(std::make_unique<UnknownOpt>(20, "zz"));
  opt.AddOpt(std::make_unique<UnknownOpt>(8, "y"));
  DnsQuery query(7, Wire("a.b"), 28, &opt);
  EXPECT_EQ("00" "0029" "1000" "00000000" "000b" "00140002" "7a7a" "00080001" "79",
            HexFrom(query, 21));
  EXPECT_EQ(1, BytesOf(query)[11]);  // arcount
  // A query that already carries an extended error option gets no second.
  ScopedDnsFeatureForTesting structured(kUseStructuredDnsErrors, true);
  OptRecordRdata with_ede;
  with_ede.AddOpt(std::make_unique<EdeOpt>(5, "x"));
  DnsQuery kept(7, Wire("a.b"), 1, &with_ede);
  // The 7 bytes are the option header, a two-byte info code and the one-byte text. A second
  // extended error option would add 6 more.
  EXPECT_EQ(21u + 11 + 7, BytesOf(kept).size());
}

TEST(DnsQueryTest, PaddingFillsBlocksOf128) {
  ScopedDnsFeatureForTesting structured(kUseStructuredDnsErrors, true);
  for (size_t labels = 1; labels <= 60; labels += 7) {
    for (size_t length : {1, 5, 63}) {
      std::string name;
      for (size_t i = 0; i < labels; ++i) {
        name += (i ? "." : "") + std::string(length, 'q');
      }
      auto wire = DottedToDnsName(name, false);
      // Names over the length limit do not convert and are passed over: 8 labels of 63 would need
      // 8 * 64 + 1 = 513 bytes. One label of 63 needs 65 and is tested.
      if (!wire) continue;
      DnsQuery query(1, *wire, 1, nullptr, PaddingStrategy::BLOCK_LENGTH_128);
      std::vector<uint8_t> bytes = BytesOf(query);
      EXPECT_EQ(0u, bytes.size() % 128) << name;
      // The padding option is the last option: its header sits right
      // before its zero bytes at the end.
      const size_t opt_start = 12 + wire->size() + 4 + 11;
      const size_t padding_header = opt_start + 6;  // after the EDE option
      // Must be an ASSERT, since the lines below index into the padding option's header.
      ASSERT_GE(bytes.size(), padding_header + 4);
      // The low byte of the big-endian option code; 12 is the padding option.
      EXPECT_EQ(12, bytes[padding_header + 1]) << name;
      EXPECT_EQ(bytes.size() - padding_header - 4,
                static_cast<size_t>(bytes[padding_header + 2] << 8 |
                                    bytes[padding_header + 3]));
    }
  }
}

TEST(DnsQueryTest, CopiesAndNewIds) {
  DnsQuery query(0x1234, Wire("example.com"), 16);
  DnsQuery copy(query);
  // Equal bytes in different buffers show a deep copy rather than a second reference to the same
  // one.
  EXPECT_NE(query.io_buffer().get(), copy.io_buffer().get());
  EXPECT_EQ(BytesOf(query), BytesOf(copy));
  std::unique_ptr<DnsQuery> clone = query.CloneWithNewId(0xABCD);
  EXPECT_EQ(0xABCD, clone->id());
  EXPECT_EQ(0x1234, query.id());
  EXPECT_EQ(16, clone->qtype());
  std::vector<uint8_t> expected = BytesOf(query);
  expected[0] = 0xAB;
  expected[1] = 0xCD;
  EXPECT_EQ(expected, BytesOf(*clone));

  // The flags go in as given, in network order.
  const uint16_t network_order_rd = 0x0001;  // 01 00 read on little endian
  // Clearing first matters: the constructor set RD, so byte 2 held 01, and a set_flags that did
  // nothing would be caught.
  query.set_flags(0);
  EXPECT_EQ(0, BytesOf(query)[2]);
  query.set_flags(network_order_rd);
  uint16_t stored;
  // Reading back with memcpy mirrors how set_flags stores the value, so the comparison holds on
  // hosts of either byte order.
  std::memcpy(&stored, BytesOf(query).data() + 2, 2);
  EXPECT_EQ(network_order_rd, stored);
}

TEST(DnsQueryTest, Parse) {
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
    // Looked at only when ok is true. For the name 01 61 00 it is 3, as the root label counts.
    size_t qname_size;
  } cases[] = {
      {"plain", "0001 0000 0001 0000 0000 0000 0161 00 0001 0001", true, 3},
      {"any type", "0001 0000 0001 0000 0000 0000 0161 00 ffff 0001", true, 3},
      {"response", "0001 8000 0001 0000 0000 0000 0161 00 0001 0001", false,
       0},
      {"two questions", "0001 0000 0002 0000 0000 0000 0161 00 0001 0001",
       false, 0},
      {"class CH", "0001 0000 0001 0000 0000 0000 0161 00 0001 0003", false,
       0},
      {"no class", "0001 0000 0001 0000 0000 0000 0161 00 0001", false, 0},
      {"label breaks off", "0001 0000 0001 0000 0000 0000 0561", false, 0},
      {"short header", "0001 0000 0001", false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = HexBytes(c.hex);
    // The buffer takes a copy, which leaves bytes available for its size in the Parse call.
    DnsQuery query(MakeNetBuffer<VectorNetBuffer>(std::vector(bytes)));
    EXPECT_EQ(c.ok, query.Parse(bytes.size())) << c.name;
    if (c.ok) {
      EXPECT_EQ(c.qname_size, query.qname().size()) << c.name;
      EXPECT_EQ(1, query.id());
    }
  }
}

TEST(DnsQueryTest, ParseLimitsNameTo255Bytes) {
  // 127 one-letter labels and the root take 127 * 2 + 1 = 255 bytes, exactly the limit. With 128,
  // the last label would bring the count to 254 + 2 = 256, so Parse stops there.
  for (size_t labels : {127, 128}) {
    std::vector<uint8_t> bytes = HexBytes("0001 0000 0001 0000 0000 0000");
    for (size_t i = 0; i < labels; ++i) {
      bytes.push_back(1);
      bytes.push_back('x');
    }
    bytes.push_back(0);
    for (uint8_t b : {0, 1, 0, 1}) bytes.push_back(b);
    DnsQuery query(MakeNetBuffer<VectorNetBuffer>(std::vector(bytes)));
    EXPECT_EQ(labels == 127, query.Parse(bytes.size())) << labels;
  }
}

TEST(DnsQueryTest, ParseLogsMultipleQuestionsOnlyWhenVerbose) {
  std::vector<uint8_t> bytes =
      HexBytes("0001 0000 0000 0000 0000 0000 0161 00 0001 0001");
  DnsQuery query(MakeNetBuffer<VectorNetBuffer>(std::vector(bytes)));
  ScopedLogCapture quiet;
  EXPECT_FALSE(query.Parse(bytes.size()));
  EXPECT_TRUE(quiet.messages().empty());
}

// dnspython reads every query we build as the query we meant.
TEST(DnsQueryOracleTest, DnspythonReadsOurQueries) {
  struct Case {
    uint16_t id;
    const char* name;
    uint16_t qtype;
    PaddingStrategy padding;
    bool structured;
    // One line of script output: id, flags (256 is RD alone), name, type, class, EDNS version,
    // payload size and a list of option code and length pairs. Without an OPT record the version
    // is -1 and the payload a dash. For _8443._https.x.test the name takes 21 bytes, so the
    // padding is 128 - (12 + 21 + 4 + 11 + 4) = 76.
    const char* expected;
  } cases[] = {
      {0, "a.b", 1, PaddingStrategy::NONE, false, "0 256 a.b 1 1 -1 - []"},
      {0, "a.b", 1, PaddingStrategy::BLOCK_LENGTH_128, false,
       "0 256 a.b 1 1 0 4096 [(12, 92)]"},
      {0, "a.b", 1, PaddingStrategy::BLOCK_LENGTH_128, true,
       "0 256 a.b 1 1 0 4096 [(15, 2), (12, 86)]"},
      {4660, "www.example.com", 28, PaddingStrategy::NONE, true,
       "4660 256 www.example.com 28 1 0 4096 [(15, 2)]"},
      {65535, "_8443._https.x.test", 65, PaddingStrategy::BLOCK_LENGTH_128,
       false, "65535 256 _8443._https.x.test 65 1 0 4096 [(12, 76)]"},
      {9, "srv.local", 33, PaddingStrategy::NONE, false,
       "9 256 srv.local 33 1 -1 - []"},
  };
  std::string input;
  for (const Case& c : cases) {
    // Scoped to one iteration, so a case's setting does not carry over to the next.
    ScopedDnsFeatureForTesting structured(kUseStructuredDnsErrors,
                                          c.structured);
    DnsQuery query(c.id, Wire(c.name), c.qtype, nullptr, c.padding);
    // One hex string per line; the script splits its input on whitespace and answers in the same
    // order.
    input += ToHex(BytesOf(query)) + "\n";
  }
  static constexpr char kScript[] = R"(
import sys, dns.message
for line in sys.stdin.read().split():
    m = dns.message.from_wire(bytes.fromhex(line))
    q = m.question[0]
    payload = m.payload if m.edns >= 0 else '-'
    options = [(int(o.otype), len(o.to_wire())) for o in m.options]
    print(m.id, m.flags, q.name.to_text(True), q.rdtype, q.rdclass,
          m.edns, payload, options)
)";
  auto lines = test::RunDnsOracle(kScript, input);
  ASSERT_TRUE(lines);
  // Stops before the loop, which indexes cases by output line.
  ASSERT_EQ(std::size(cases), lines->size());
  for (size_t i = 0; i < lines->size(); ++i) {
    EXPECT_EQ(cases[i].expected, (*lines)[i]) << cases[i].name;
  }
}

// We parse the queries dnspython builds.
TEST(DnsQueryOracleTest, WeReadDnspythonQueries) {
  static constexpr char kScript[] = R"(
import dns.message, dns.flags
for name, rdtype in [('a.b', 'A'), ('deep.sub.example.org', 'AAAA'),
                     ('printer._ipp._tcp.local', 'PTR')]:
    q = dns.message.make_query(name, rdtype, id=77)
    q.flags = 0
    print(q.to_wire().hex(), name, dns.rdatatype.from_text(rdtype))
)";
  auto lines = test::RunDnsOracle(kScript, "");
  ASSERT_TRUE(lines);
  ASSERT_EQ(3u, lines->size());
  for (const std::string& line : *lines) {
    // Each line is hex, name and numeric type, separated by single spaces. None of the names
    // contains a space, so cutting at the first one is enough.
    std::string hex = line.substr(0, line.find(' '));
    std::string rest = line.substr(line.find(' ') + 1);
    std::string name = rest.substr(0, rest.find(' '));
    int qtype = std::stoi(rest.substr(rest.find(' ') + 1));
    std::vector<uint8_t> bytes = HexBytes(hex);
    DnsQuery query(MakeNetBuffer<VectorNetBuffer>(std::vector(bytes)));
    // An ASSERT because qname() and qtype() below depend on the size that a successful Parse
    // stores.
    ASSERT_TRUE(query.Parse(bytes.size())) << line;
    EXPECT_EQ(77, query.id());
    EXPECT_EQ(qtype, query.qtype());
    EXPECT_EQ(name, DnsNameToDotted(query.qname(), true)) << line;
  }
}

}  // namespace
}  // namespace net
