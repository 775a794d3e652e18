#include "net/dns/record_rdata.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/base/scoped_verbose_for_testing.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_test_util.h"
#include "net/dns/https_record_rdata.h"
#include "net/dns/record_parsed.h"

namespace net {
namespace {

using test::HexBytes;
using test::ToHex;

std::string Join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string DescribeHttps(const HttpsRecordRdata& https) {
  if (https.IsAlias()) return "alias " + https.AsAliasForm()->alias_name();
  const ServiceFormHttpsRecordRdata& s = *https.AsServiceForm();
  std::ostringstream out;
  out << "service " << s.priority() << " '" << s.service_name() << "'";
  for (uint16_t key : s.mandatory_keys()) out << " m" << key;
  if (!s.alpn_ids().empty()) out << " alpn=" << Join(s.alpn_ids(), ',');
  if (!s.default_alpn()) out << " no-default-alpn";
  if (s.port()) out << " port=" << *s.port();
  for (const IPAddress& a : s.ipv4_hint()) out << " v4=" << a.ToString();
  if (!s.ech_config().empty()) {
    out << " ech="
        << ToHex(std::vector<uint8_t>(s.ech_config().begin(),
                                      s.ech_config().end()));
  }
  for (const IPAddress& a : s.ipv6_hint()) out << " v6=" << a.ToString();
  for (const auto& id : s.trust_anchor_ids()) out << " tai=" << ToHex(id);
  return out.str();
}

// A one-line summary of typed RDATA, or "none".
std::string Describe(const RecordRdata* rdata) {
  if (!rdata) return "none";
  switch (rdata->Type()) {
    case ARecordRdata::kType:
      return static_cast<const ARecordRdata*>(rdata)->address().ToString();
    case AaaaRecordRdata::kType:
      return static_cast<const AaaaRecordRdata*>(rdata)->address().ToString();
    case CnameRecordRdata::kType:
      return static_cast<const CnameRecordRdata*>(rdata)->cname();
    case PtrRecordRdata::kType:
      return static_cast<const PtrRecordRdata*>(rdata)->ptrdomain();
    case TxtRecordRdata::kType:
      return "[" + Join(static_cast<const TxtRecordRdata*>(rdata)->texts(),
                        '|') + "]";
    case SrvRecordRdata::kType: {
      const auto* srv = static_cast<const SrvRecordRdata*>(rdata);
      return std::to_string(srv->priority()) + " " +
             std::to_string(srv->weight()) + " " +
             std::to_string(srv->port()) + " " + srv->target();
    }
    case NsecRecordRdata::kType:
      return ToHex(static_cast<const NsecRecordRdata*>(rdata)->bitmap());
    case OptRecordRdata::kType: {
      std::string out;
      for (const auto& [code, opt] :
           static_cast<const OptRecordRdata*>(rdata)->opts()) {
        const std::string& data = opt->data();
        out += (out.empty() ? "" : " ") + std::to_string(code) + ":" +
               ToHex(std::vector<uint8_t>(data.begin(), data.end()));
      }
      return "opt{" + out + "}";
    }
    case HttpsRecordRdata::kType:
      return DescribeHttps(*static_cast<const HttpsRecordRdata*>(rdata));
  }
  return "unknown";
}

// Typed RDATA of `type` read from `rdata`, which stands alone as the packet.
std::unique_ptr<const RecordRdata> Parse(uint16_t type,
                                         const std::vector<uint8_t>& rdata) {
  DnsRecordParser parser(rdata, 0, 0);
  switch (type) {
    case ARecordRdata::kType:
      return ARecordRdata::Create(rdata, parser);
    case AaaaRecordRdata::kType:
      return AaaaRecordRdata::Create(rdata, parser);
    case CnameRecordRdata::kType:
      return CnameRecordRdata::Create(rdata, parser);
    case PtrRecordRdata::kType:
      return PtrRecordRdata::Create(rdata, parser);
    case TxtRecordRdata::kType:
      return TxtRecordRdata::Create(rdata, parser);
    case SrvRecordRdata::kType:
      return SrvRecordRdata::Create(rdata, parser);
    case NsecRecordRdata::kType:
      return NsecRecordRdata::Create(rdata, parser);
    case OptRecordRdata::kType:
      return OptRecordRdata::Create(rdata, parser);
    case HttpsRecordRdata::kType:
      return HttpsRecordRdata::Parse(rdata);
  }
  ADD_FAILURE() << "no reader for " << type;
  return nullptr;
}

// RDATA that dnslib writes reads as what dnslib meant.
TEST(RecordRdataOracleTest, DnslibFixtures) {
  struct Case {
    const char* record;  // The dnslib constructor.
    uint16_t type;
    std::string expected;
  } cases[] = {
      {"A('192.0.2.7')", 1, "192.0.2.7"},
      {"AAAA('2001:db8::9')", 28, "2001:db8::9"},
      {"CNAME('alias.example.')", 5, "alias.example"},
      {"PTR('host.example.')", 12, "host.example"},
      {"TXT(['a', 'bc'])", 16, "[a|bc]"},
      {"TXT([''])", 16, "[]"},
      {"TXT(['x' * 255, 'y'])", 16, "[" + std::string(255, 'x') + "|y]"},
      {"SRV(10, 20, 443, 'target.example.')", 33, "10 20 443 target.example"},
      {"SRV(0, 0, 0, '.')", 33, "0 0 0 "},
      {"NSEC('next.example.', ['A', 'AAAA', 'RRSIG'])", 47, "400000080002"},
      {"NSEC('n.', ['A'])", 47, "40"},
      {"NSEC('n.', ['HTTPS'])", 47, "0000000000000000" "40"},
      {"EDNSOption(12, b'\\0\\0\\0')", 41, "opt{12:000000}"},
      {"EDNSOption(15, b'\\x00\\x12blocked')", 41,
       "opt{15:0012626c6f636b6564}"},
      {"EDNSOption(99, b'')", 41, "opt{99:}"},
      {"HTTPS.fromZone(['0', 'pool.example.'])", 65, "alias pool.example"},
      {"HTTPS.fromZone(['0', '.'])", 65, "alias "},
      {"HTTPS.fromZone(['1', '.'])", 65, "service 1 ''"},
      {"HTTPS.fromZone(['2', 'svc.example.', 'alpn=h2,h3', 'port=8443',"
       " 'ipv4hint=1.2.3.4,5.6.7.8', 'ipv6hint=2001:db8::1'])",
       65,
       "service 2 'svc.example' alpn=h2,h3 port=8443 v4=1.2.3.4 v4=5.6.7.8 "
       "v6=2001:db8::1"},
      {"HTTPS.fromZone(['1', '.', 'mandatory=alpn,port', 'alpn=h3',"
       " 'no-default-alpn', 'port=443', 'echconfig=AQI='])",
       65, "service 1 '' m1 m3 alpn=h3 no-default-alpn port=443 ech=0102"},
      {"HTTPS.fromZone(['1', '.', 'key9=x', 'key13930=\\x02ab'])", 65,
       "service 1 '' tai=6162"},
  };
  std::string script = "from dnslib import *\nrecords = [\n";
  for (const Case& c : cases) script += std::string("    ") + c.record + ",\n";
  script += R"(]
for r in records:
    if isinstance(r, EDNSOption):
        b = DNSBuffer(); r.pack(b); print(b.data.hex())
        continue
    b = DNSBuffer(); r.pack(b); print(b.data.hex())
)";
  auto lines = test::RunDnsOracle(script, "");
  ASSERT_TRUE(lines);
  ASSERT_EQ(std::size(cases), lines->size());
  for (size_t i = 0; i < lines->size(); ++i) {
    std::vector<uint8_t> rdata = HexBytes((*lines)[i]);
    EXPECT_EQ(cases[i].expected, Describe(Parse(cases[i].type, rdata).get()))
        << cases[i].record << " = " << (*lines)[i];
  }
}

TEST(RecordRdataTest, MalformedBytes) {
  struct Case {
    uint16_t type;
    const char* hex;
    const char* expected;
  } cases[] = {
      {1, "01020304 05", "none"},
      {1, "010203", "none"},
      {28, "00", "none"},
      {16, "00", "[]"},
      {16, "03 6162", "none"},
      {16, "", "none"},
      {16, "01 61 00", "[a|]"},
      {33, "0001 0002 00", "none"},
      {33, "0001 0002 0003", "none"},
      {33, "0001 0002 0003 00", "1 2 3 "},
      {5, "", "none"},
      {5, "03 6162", "none"},
      {5, "01 61 00 ff", "a"},  // Bytes after the name are ignored.
      {47, "00 00 00", "none"},      // bitmap length 0
      {47, "00 00 21" "00", "none"},  // bitmap length 33
      {47, "00 01 01 40", "none"},   // window block 1
      {47, "00 00 01 40 00", "none"},  // a byte after the bitmap
      {47, "00 00 02 40", "none"},     // bitmap shorter than its length
      {47, "00 00 01 40", "40"},
      {41, "", "opt{}"},
      {41, "000c00", "none"},
      {41, "000c 0000", "opt{12:}"},
      {41, "000f 0001 00", "none"},
      {41, "000f 0003 0000ff", "none"},  // extra text not UTF-8
      {41, "0063 0002 00", "none"},
      {41, "0063 0000 0003", "none"},
      // Options are filed by code; several share a code.
      {41, "0063 0001 01 0008 0000 0063 0001 02", "opt{8: 99:01 99:02}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Describe(Parse(c.type, HexBytes(c.hex)).get()))
        << c.type << " " << c.hex;
  }
}

TEST(RecordRdataTest, HttpsEdgeCases) {
  struct Case {
    const char* name;
    const char* hex;
    const char* expected;
  } cases[] = {
      {"alias to root", "0000 00", "alias "},
      {"alias with bad param", "0000 00 0001 0005 00", "none"},
      {"service, no params", "0001 00", "service 1 ''"},
      {"too short", "0001", "none"},
      {"key 1 twice", "0001 00 0001 0003 02 6832 0001 0003 02 6833", "none"},
      {"3 before 1", "0001 00 0003 0002 01bb 0001 0003 02 6832", "none"},
      {"key 2 with a byte", "0001 00 0002 0001 00", "none"},
      {"port of 3 bytes", "0001 00 0003 0003 0001bb", "none"},
      {"ipv4hint of 6 bytes", "0001 00 0004 0006 010203040506", "none"},
      {"ipv4hint of 8 bytes", "0001 00 0004 0008 0102030405060708",
       "service 1 '' v4=1.2.3.4 v4=5.6.7.8"},
      {"ipv6hint of 15 bytes", "0001 00 0006 000f 000102030405060708090a0b0c0d0e",
       "none"},
      {"empty alpn id", "0001 00 0001 0004 02 6832 00", "none"},
      {"empty alpn", "0001 00 0001 0000", "none"},
      {"mandatory 1,3", "0001 00 0000 0004 0001 0003",
       "service 1 '' m1 m3"},
      {"mandatory holds 0", "0001 00 0000 0004 0000 0003", "none"},
      {"mandatory unsorted", "0001 00 0000 0004 0003 0001", "none"},
      {"mandatory odd", "0001 00 0000 0003 000100", "none"},
      {"empty ech", "0001 00 0005 0000", "service 1 ''"},
      {"key 9 then trust anchors",
       "0001 00 0006 0010 20010db8000000000000000000000001 0009 0001 ff"
       " 366a 0003 02 0102",
       "service 1 '' v6=2001:db8::1 tai=0102"},
      {"empty trust anchor", "0001 00 366a 0001 00", "none"},
      {"unknown key after trust anchors",
       "0001 00 366a 0002 01 aa ffff 0000", "service 1 '' tai=aa"},
      {"compressed target", "0001 c0 00", "none"},
      {"truncated param", "0001 00 0001 0003 02", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Describe(HttpsRecordRdata::Parse(HexBytes(c.hex))
                                       .get()))
        << c.name;
  }
}

TEST(RecordRdataTest, HttpsCompatibilityAndEquality) {
  auto mandatory = [](const char* keys_hex) {
    return HttpsRecordRdata::Parse(
        HexBytes(std::string("0001 00 0000 ") + keys_hex));
  };
  auto compatible = mandatory("0004 0001 0003");
  auto incompatible = mandatory("0004 0001 0007");
  ASSERT_TRUE(compatible && incompatible);
  EXPECT_TRUE(compatible->AsServiceForm()->IsCompatible());
  EXPECT_FALSE(incompatible->AsServiceForm()->IsCompatible());
  EXPECT_TRUE(mandatory("0002 366a")->AsServiceForm()->IsCompatible());
  EXPECT_FALSE(compatible->IsEqual(incompatible.get()));
  EXPECT_TRUE(compatible->IsEqual(mandatory("0004 0001 0003").get()));

  auto alias = HttpsRecordRdata::Parse(HexBytes("0000 01 61 00"));
  auto root_alias = HttpsRecordRdata::Parse(HexBytes("0000 00"));
  EXPECT_TRUE(alias->IsEqual(HttpsRecordRdata::Parse(HexBytes("0000 01 61 00"))
                                 .get()));
  EXPECT_FALSE(alias->IsEqual(root_alias.get()));
  EXPECT_FALSE(alias->IsEqual(compatible.get()));
  EXPECT_FALSE(compatible->IsEqual(alias.get()));
  EXPECT_EQ(65, alias->Type());
}

TEST(RecordRdataTest, HasValidSize) {
  struct Case {
    uint16_t type;
    size_t size;
    bool valid;
  } cases[] = {
      {1, 4, true},   {1, 5, false},  {28, 16, true}, {28, 4, false},
      {33, 6, true},  {33, 5, false}, {65, 3, true},  {65, 2, false},
      {5, 0, true},   {6, 0, true},   {12, 0, true},  {16, 0, true},
      {41, 0, true},  {47, 0, true},  {99, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(c.size);
    EXPECT_EQ(c.valid, RecordRdata::HasValidSize(data, c.type)) << c.type;
  }
}

TEST(RecordRdataTest, UnrecognizedTypeIsLoggedOnlyWhenVerbose) {
  std::vector<uint8_t> data;
  {
    ScopedLogCapture quiet;
    RecordRdata::HasValidSize(data, 99);
    EXPECT_TRUE(quiet.messages().empty());
  }
  ScopedVerbose verbose_level;
  ScopedLogCapture verbose;
  RecordRdata::HasValidSize(data, 99);
  RecordRdata::HasValidSize(data, 16);
  EXPECT_EQ(std::vector<std::string>{"Unrecognized RDATA type."},
            verbose.messages());
}

TEST(RecordRdataTest, NsecGetBit) {
  auto nsec = [](const char* bitmap_hex) {
    std::vector<uint8_t> bitmap = HexBytes(bitmap_hex);
    std::vector<uint8_t> rdata = {0, 0, static_cast<uint8_t>(bitmap.size())};
    rdata.insert(rdata.end(), bitmap.begin(), bitmap.end());
    DnsRecordParser parser(rdata, 0, 0);
    return NsecRecordRdata::Create(rdata, parser);
  };
  auto one_byte = nsec("40");
  EXPECT_TRUE(one_byte->GetBit(1));
  EXPECT_FALSE(one_byte->GetBit(0));
  EXPECT_FALSE(one_byte->GetBit(8));
  auto two_bytes = nsec("00 81");
  EXPECT_TRUE(two_bytes->GetBit(8));
  EXPECT_TRUE(two_bytes->GetBit(15));
  EXPECT_FALSE(two_bytes->GetBit(14));
}

TEST(RecordRdataTest, OptBuildingAndEquality) {
  OptRecordRdata first;
  first.AddOpt(std::make_unique<PaddingOpt>(size_t{2}));
  first.AddOpt(std::make_unique<EdeOpt>(0x0102, "why"));
  EXPECT_EQ(ToHex(HexBytes("000c 0002 0000 000f 0005 0102 776879")),
            ToHex(first.buf()));
  EXPECT_TRUE(first.ContainsOptCode(15));
  EXPECT_FALSE(first.ContainsOptCode(3));

  OptRecordRdata second;
  second.AddOpt(std::make_unique<EdeOpt>(0x0102, "why"));
  second.AddOpt(std::make_unique<PaddingOpt>(size_t{2}));
  // The same options in another order are another RDATA.
  EXPECT_FALSE(first.IsEqual(&second));
  auto reread = OptRecordRdata::Create(first.buf());
  ASSERT_TRUE(reread);
  EXPECT_TRUE(first.IsEqual(reread.get()));
  EXPECT_EQ("opt{12:0000 15:0102776879}", Describe(reread.get()));

  const auto& ede = static_cast<const EdeOpt&>(
      *reread->opts().find(15)->second);
  EXPECT_EQ(0x0102, ede.info_code());
  EXPECT_EQ("why", ede.extra_text());
  std::unique_ptr<EdeOpt> announce = EdeOpt::CreateStructuredErrorsSupported();
  EXPECT_EQ(std::string("\0\0", 2), announce->data());
}

TEST(RecordRdataTest, StructuredErrorText) {
  const std::string text =
      R"({"fdbs": [{"db": "blocklist", "id": "42"}, {"db": "x"}, 7,)"
      R"( {"db": "y", "id": "z"}]})";
  std::string data = std::string("\0\x11", 2) + text;
  std::vector<EdeOpt::Fdb> expected = {{"blocklist", "42"}, {"y", "z"}};
  {
    auto plain = EdeOpt::Create(data);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->fdbs().empty());
  }
  ScopedDnsFeatureForTesting structured(kUseStructuredDnsErrors, true);
  auto parsed = EdeOpt::Create(data);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(17, parsed->info_code());
  EXPECT_EQ(expected, parsed->fdbs());
  // Text that is not the structured form leaves the option valid.
  auto not_json = EdeOpt::Create(std::string("\0\x11{nope", 7));
  ASSERT_TRUE(not_json);
  EXPECT_TRUE(not_json->fdbs().empty());
}

TEST(ParsedRecordTest, CreateFrom) {
  std::vector<uint8_t> packet = HexBytes(
      "01 61 00 0006 0001 00000064 0003 000000"  // SOA, kept without data
      "c0 00 0001 0001 00000064 0005 0102030405"   // A of 5 bytes
      "c0 00 0001 0001 00000064 0004 01020304");   // fine
  const base::WallTime now = base::WallTime::FromMicroseconds(1234);
  DnsRecordParser parser(packet, 0, 3);
  auto soa = ParsedRecord::CreateFrom(&parser, now);
  ASSERT_TRUE(soa);
  EXPECT_EQ("a", soa->name());
  EXPECT_EQ(6, soa->type());
  EXPECT_EQ(100u, soa->ttl());
  EXPECT_EQ(now, soa->time_created());
  EXPECT_EQ(nullptr, soa->rdata());
  EXPECT_FALSE(ParsedRecord::CreateFrom(&parser, now));
  auto a = ParsedRecord::CreateFrom(&parser, now);
  ASSERT_TRUE(a);
  EXPECT_EQ("1.2.3.4", a->rdata<ARecordRdata>()->address().ToString());
}

TEST(ParsedRecordTest, CompressedNamesInRdata) {
  std::vector<uint8_t> packet = HexBytes(
      "07 6578616d706c65 00"                          // "example" at 0
      "c0 00 0005 0001 0000003c 0006 03 777777 c0 00"  // CNAME www.example
      "c0 00 0021 0001 0000003c 0008 0001 0002 0050 c0 00");  // SRV
  DnsRecordParser parser(packet, 9, 2);
  const base::WallTime now;
  auto cname = ParsedRecord::CreateFrom(&parser, now);
  ASSERT_TRUE(cname);
  EXPECT_EQ("www.example", cname->rdata<CnameRecordRdata>()->cname());
  auto srv = ParsedRecord::CreateFrom(&parser, now);
  ASSERT_TRUE(srv);
  EXPECT_EQ("1 2 80 example", Describe(srv->rdata()));
}

TEST(ParsedRecordTest, MulticastEqualityIgnoresCacheFlush) {
  std::vector<uint8_t> packet = HexBytes(
      "01 61 00 0001 0001 00000064 0004 01020304"
      "c0 00 0001 8001 00000001 0004 01020304"
      "c0 00 0001 8001 00000001 0004 01020305");
  DnsRecordParser parser(packet, 0, 3);
  const base::WallTime now;
  auto plain = ParsedRecord::CreateFrom(&parser, now);
  auto flushed = ParsedRecord::CreateFrom(&parser, now);
  auto other = ParsedRecord::CreateFrom(&parser, now);
  ASSERT_TRUE(plain && flushed && other);
  EXPECT_TRUE(plain->IsEqual(flushed.get(), true));
  EXPECT_FALSE(plain->IsEqual(flushed.get(), false));
  EXPECT_FALSE(flushed->IsEqual(other.get(), true));
}

}  // namespace
}  // namespace net
