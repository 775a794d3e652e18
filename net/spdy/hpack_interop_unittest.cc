// Our HPACK encoder and decoder against Debian's python3-hpack, an
// independent implementation: each header list of a sequence is encoded by
// us and decoded there, encoded there and decoded by us, and after every
// block both sides' dynamic tables must hold the same entries. The
// sequences cover Huffman and plain literals, eviction and table size
// updates.

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "gtest/gtest.h"
#include "net/spdy/hpack_decoder.h"
#include "net/spdy/hpack_encoder.h"

namespace net {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Reads commands from stdin, one per line, tokens hex-coded with an "x"
// prefix so that empty strings stay tokens:
//   case NAME             fresh encoder and decoder
//   size N                the other side's HEADER_TABLE_SIZE becomes N
//                         (this encoder's table, this decoder's limit)
//   limit N               only this decoder's announced limit becomes N
//   block OURS COUNT N V  decode OURS, then encode the COUNT fields
// and answers each block with the lines "decoded", "dtable", "theirs" and
// "etable".
constexpr char kOracle[] = R"py(
import binascii, sys
from hpack import Decoder, Encoder

def h(b):
    return 'x' + binascii.hexlify(b).decode()

def u(t):
    return binascii.unhexlify(t[1:])

def fields(pairs):
    return ' '.join(h(n) + ' ' + h(v) for n, v in pairs)

enc = dec = None
for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    if parts[0] == 'case':
        enc, dec = Encoder(), Decoder()
    elif parts[0] == 'size':
        enc.header_table_size = int(parts[1])
        dec.max_allowed_table_size = int(parts[1])
    elif parts[0] == 'limit':
        dec.max_allowed_table_size = int(parts[1])
    elif parts[0] == 'block':
        count = int(parts[2])
        pairs = [(u(parts[3 + 2 * i]), u(parts[4 + 2 * i]))
                 for i in range(count)]
        try:
            got = dec.decode(u(parts[1]), raw=True)
            print('decoded', len(got), fields(got))
        except Exception as e:
            print('decoded error', type(e).__name__)
        table = dec.header_table
        print('dtable', table._current_size, len(table.dynamic_entries),
              fields(table.dynamic_entries))
        print('theirs', h(enc.encode(pairs, huffman=True)))
        table = enc.header_table
        print('etable', table._current_size, len(table.dynamic_entries),
              fields(table.dynamic_entries))
    sys.stdout.flush()
)py";

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "x";
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string Unhex(std::string_view token) {
  std::string out;
  for (size_t i = 1; i + 1 < token.size(); i += 2)
    out.push_back(static_cast<char>(
        std::stoi(std::string(token.substr(i, 2)), nullptr, 16)));
  return out;
}

// "COUNT N V ..." after the first word of a line.
Fields ReadFields(std::istringstream& in) {
  size_t count = 0;
  in >> count;
  Fields fields;
  for (size_t i = 0; i < count; ++i) {
    std::string name, value;
    in >> name >> value;
    fields.emplace_back(Unhex(name), Unhex(value));
  }
  return fields;
}

struct TableState {
  size_t size = 0;
  Fields entries;  // newest first
  bool operator==(const TableState&) const = default;
};

TableState ReadTable(std::istringstream& in) {
  TableState state;
  in >> state.size;
  state.entries = ReadFields(in);
  return state;
}

TableState OurTable(const HpackHeaderTable& table) {
  return {table.size(),
          Fields(table.dynamic_entries().begin(), table.dynamic_entries().end())};
}

class Collector : public HpackHeaderHandler {
 public:
  void OnHeader(std::string_view name, std::string_view value) override {
    fields.emplace_back(std::string(name), std::string(value));
  }
  Fields fields;
};

// One step of a sequence: table-size settings, then a header list.
struct Step {
  std::vector<uint32_t> sizes;     // both directions, in order
  std::vector<uint32_t> limits;    // our encoder and their decoder only
  Fields fields;
};

struct Sequence {
  const char* name;
  HpackEncoder::Huffman huffman;
  HpackEncoder::Indexing indexing;
  std::vector<Step> steps;
};

Fields Request(const std::string& path, Fields extra = {}) {
  Fields fields = {{":method", "GET"},
                   {":scheme", "https"},
                   {":authority", "www.example.com"},
                   {":path", path}};
  fields.insert(fields.end(), extra.begin(), extra.end());
  return fields;
}

// Fields of `count` entries named "x-N" with values of `length` bytes:
// each costs length + 35 bytes of table space.
Fields Bulky(int first, int count, size_t length) {
  Fields fields;
  for (int i = first; i < first + count; ++i)
    fields.emplace_back("x-" + std::to_string(i),
                        std::string(length, static_cast<char>('a' + i % 26)));
  return fields;
}

std::vector<Sequence> Sequences() {
  std::string high_bytes;
  for (int c = 0x80; c <= 0xFF; ++c) high_bytes.push_back(static_cast<char>(c));
  std::string every_printable;
  for (int c = 0x20; c < 0x7F; ++c) every_printable.push_back(static_cast<char>(c));
  return {
      {"requests, Huffman",
       HpackEncoder::Huffman::kWhenNotLonger,
       HpackEncoder::Indexing::kAll,
       {{{}, {}, Request("/")},
        {{}, {}, Request("/", {{"cache-control", "no-cache"}})},
        {{}, {}, Request("/index.html", {{"custom-key", "custom-value"}})},
        {{}, {}, Request("/index.html", {{"custom-key", "custom-value"}})}}},
      {"requests, plain literals",
       HpackEncoder::Huffman::kNever,
       HpackEncoder::Indexing::kAll,
       {{{}, {}, Request("/")},
        {{}, {}, Request("/a", {{"user-agent", every_printable}})},
        {{}, {}, Request("/a", {{"user-agent", every_printable}})}}},
      {"responses with odd values",
       HpackEncoder::Huffman::kWhenNotLonger,
       HpackEncoder::Indexing::kAll,
       {{{}, {}, {{":status", "200"}, {"x-empty", ""}, {"x-high", high_bytes}}},
        {{}, {}, {{":status", "404"}, {"x-long", std::string(300, 'z')},
                  {std::string(130, 'n'), "long name"}}},
        {{}, {}, {{":status", "200"}, {"x-high", high_bytes},
                  {"x-long", std::string(300, 'z')}}}}},
      {"eviction in a small table",
       HpackEncoder::Huffman::kWhenNotLonger,
       HpackEncoder::Indexing::kAll,
       {{{256}, {}, Bulky(0, 3, 40)},
        {{}, {}, Bulky(3, 4, 40)},
        {{}, {}, Bulky(1, 6, 40)},
        // Larger than the whole table: it empties it and is not added.
        {{}, {}, {{"x-huge", std::string(300, 'h')}, {"x-0", "a"}}}}},
      {"size updates",
       HpackEncoder::Huffman::kWhenNotLonger,
       HpackEncoder::Indexing::kAll,
       {{{}, {}, Bulky(0, 5, 20)},
        // Shrinking evicts what no longer fits.
        {{100}, {}, Bulky(5, 2, 10)},
        {{0}, {}, Bulky(0, 2, 10)},
        {{4096}, {}, Bulky(0, 3, 10)},
        // Two settings between blocks: lowest, then the final one.
        {{}, {64, 2048}, Bulky(3, 3, 10)},
        {{}, {}, Bulky(3, 3, 10)}}},
      {"credentials are never indexed",
       HpackEncoder::Huffman::kWhenNotLonger,
       HpackEncoder::Indexing::kDefault,
       {{{}, {}, Request("/", {{"authorization", "Basic dXNlcjpwdw=="},
                                {"cookie", "a=b"}})},
        {{}, {}, Request("/", {{"authorization", "Basic dXNlcjpwdw=="},
                                {"cookie", "a=b"}})}}},
  };
}

TEST(HpackInteropTest, AgainstPythonHpack) {
  const std::vector<Sequence> sequences = Sequences();
  std::string input;
  std::vector<std::vector<std::string>> ours(sequences.size());
  for (size_t s = 0; s < sequences.size(); ++s) {
    const Sequence& sequence = sequences[s];
    HpackEncoder encoder;
    encoder.set_huffman(sequence.huffman);
    encoder.set_indexing(sequence.indexing);
    input += std::string("case ") + std::to_string(s) + "\n";
    for (const Step& step : sequence.steps) {
      for (uint32_t size : step.sizes) {
        encoder.ApplyHeaderTableSizeSetting(size);
        input += "size " + std::to_string(size) + "\n";
      }
      for (uint32_t limit : step.limits) {
        encoder.ApplyHeaderTableSizeSetting(limit);
        input += "limit " + std::to_string(limit) + "\n";
      }
      Http2HeaderBlock block;
      for (const auto& [name, value] : step.fields) block.Insert(name, value);
      ours[s].push_back(encoder.EncodeHeaderBlock(block));
      input += "block " + Hex(ours[s].back()) + " " +
               std::to_string(step.fields.size());
      for (const auto& [name, value] : step.fields)
        input += " " + Hex(name) + " " + Hex(value);
      input += "\n";
    }
  }
  std::optional<std::string> output =
      base::testing_oracle::RunScript(ZV_H2_PYTHON3, kOracle, input);
  ASSERT_TRUE(output) << "python3 with Debian's python3-hpack is needed";
  std::istringstream lines(*output);

  for (size_t s = 0; s < sequences.size(); ++s) {
    const Sequence& sequence = sequences[s];
    SCOPED_TRACE(sequence.name);
    // Replays our side to compare the tables block by block.
    HpackEncoder encoder;
    encoder.set_huffman(sequence.huffman);
    encoder.set_indexing(sequence.indexing);
    HpackDecoder decoder;
    for (size_t b = 0; b < sequence.steps.size(); ++b) {
      const Step& step = sequence.steps[b];
      SCOPED_TRACE("block " + std::to_string(b));
      for (uint32_t size : step.sizes) {
        encoder.ApplyHeaderTableSizeSetting(size);
        decoder.ApplyHeaderTableSizeSetting(size);
      }
      for (uint32_t limit : step.limits) encoder.ApplyHeaderTableSizeSetting(limit);
      Http2HeaderBlock block;
      for (const auto& [name, value] : step.fields) block.Insert(name, value);
      ASSERT_EQ(ours[s][b], encoder.EncodeHeaderBlock(block));

      std::string line, word;
      ASSERT_TRUE(std::getline(lines, line));
      std::istringstream decoded(line);
      decoded >> word;
      ASSERT_EQ("decoded", word);
      ASSERT_EQ(std::string::npos, line.find("decoded error")) << line;
      EXPECT_EQ(step.fields, ReadFields(decoded)) << "their decoding of ours";

      ASSERT_TRUE(std::getline(lines, line));
      std::istringstream dtable(line);
      dtable >> word;
      ASSERT_EQ("dtable", word);
      EXPECT_EQ(OurTable(encoder.table()), ReadTable(dtable))
          << "our encoder's table against their decoder's";

      ASSERT_TRUE(std::getline(lines, line));
      std::istringstream theirs(line);
      theirs >> word >> line;
      ASSERT_EQ("theirs", word);
      Collector collector;
      decoder.StartBlock(&collector);
      ASSERT_TRUE(decoder.HandleFragment(Unhex(line)));
      ASSERT_TRUE(decoder.EndBlock());
      EXPECT_EQ(step.fields, collector.fields) << "our decoding of theirs";

      ASSERT_TRUE(std::getline(lines, line));
      std::istringstream etable(line);
      etable >> word;
      ASSERT_EQ("etable", word);
      EXPECT_EQ(OurTable(decoder.table()), ReadTable(etable))
          << "our decoder's table against their encoder's";
    }
  }
}

}  // namespace
}  // namespace net
