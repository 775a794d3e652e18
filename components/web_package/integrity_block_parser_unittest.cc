/*
 * Tests integrity block parsing on blocks assembled here from CBOR values, then whole bundles
 * produced by a Node script. The helpers build one piece each, so a refusal case can replace a
 * single part of an otherwise well-formed block and expect the exact message. The script-made
 * bundles go further: the reported block size becomes the metadata offset, and the metadata's
 * locations lead to the responses and their payloads.
 */
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/values.h"
#include <algorithm>
#include "components/cbor/reader.h"
#include "components/web_package/test/bundle_builder.h"
#include "components/web_package/test/fake_data_source.h"
#include "components/web_package/web_bundle_parser.h"
#include "gtest/gtest.h"

namespace web_package {
namespace {

using cbor::CborMap;
using cbor::CborValue;
using test::Append;
using test::Bytes;
using test::Cbor;

// What the parser's callback delivered. `answered` tells a callback that never ran from one that
// passed neither a block nor an error.
struct Result {
  bool answered = false;
  std::optional<BundleIntegrityBlock> block;
  std::optional<BundleParseError> error;
  std::string message() const { return error ? error->message : "(none)"; }
};

// Runs one parse over `data`. The callback writes to a local through a raw pointer, so the answer
// has to arrive before this returns; `answered` is checked for that reason. The parser's reusable
// callback must not run at all, and fails the test if it does.
Result ParseBlock(Bytes data) {
  Result result;
  WebBundleParser parser(
      std::make_unique<test::FakeDataSource>(std::move(data), nullptr),
      url::CanonicalURL(),
      base::BindReusable([](std::string_view) { ADD_FAILURE(); }));
  parser.ParseIntegrityBlock(base::BindSingleUse(
      [](Result* r, std::optional<BundleIntegrityBlock> block,
         std::optional<BundleParseError> error) {
        r->answered = true;
        r->block = std::move(block);
        r->error = std::move(error);
      },
      &result));
  EXPECT_TRUE(result.answered);
  return result;
}

// A valid 56-character Ed25519 identifier.
constexpr char kEd25519Id[] =
    "4tkrnsmftl4ggvvdkfth3piainqragus2qbhf7rlz2a3wo3rh4wqaaic";

CborValue BytesValue(const Bytes& bytes) {
  return CborValue(std::span<const uint8_t>(bytes));
}

// The smallest attribute map used here: just the identifier, as text.
CborValue Attributes(const std::string& id) {
  CborMap map;
  map[CborValue("webBundleId")] = CborValue(id);
  return CborValue(std::move(map));
}

// Builds the pair [attribute map, signature]. A null `key_name` leaves the map empty, which the
// parser reports as an unknown signature type.
CborValue Entry(const char* key_name, Bytes key, Bytes signature) {
  CborMap map;
  if (key_name) map[CborValue(key_name)] = BytesValue(key);
  CborValue::ArrayValue entry;
  entry.push_back(CborValue(std::move(map)));
  entry.push_back(BytesValue(signature));
  return CborValue(std::move(entry));
}

// Encodes the four-element array of magic, version, attributes and stack. The default magic and
// version are the accepted ones; the refusal cases override them one at a time.
Bytes Block(CborValue attributes, std::vector<CborValue> entries,
            Bytes magic = {0xf0, 0x9f, 0x96, 0x8b, 0xf0, 0x9f, 0x93, 0xa6},
            Bytes version = {0x32, 0x62, 0x00, 0x00}) {
  CborValue::ArrayValue stack;
  for (CborValue& e : entries) stack.push_back(std::move(e));
  CborValue::ArrayValue block;
  block.push_back(BytesValue(magic));
  block.push_back(BytesValue(version));
  block.push_back(std::move(attributes));
  block.push_back(CborValue(std::move(stack)));
  return Cbor(CborValue(std::move(block)));
}

// Moves the entry into a vector, where a braced list would have to copy it.
std::vector<CborValue> One(CborValue entry) {
  std::vector<CborValue> v;
  v.push_back(std::move(entry));
  return v;
}

// Key and signature are filler of the right lengths, 32 and 64 bytes. That is enough to be
// accepted, so a parsed block says nothing about whether its signature verifies.
CborValue Ed25519Entry() {
  return Entry("ed25519PublicKey", Bytes(32, 1), Bytes(64, 2));
}

TEST(IntegrityBlockParserTest, AcceptsABlockAndKeepsAttributeBytes) {
  CborMap attributes;
  attributes[CborValue("webBundleId")] = CborValue(kEd25519Id);
  attributes[CborValue("extra")] = CborValue(42);
  std::vector<CborValue> stack;
  stack.push_back(Ed25519Entry());
  stack.push_back(Entry(nullptr, {}, Bytes(3, 0)));  // unknown, not first
  // The original map is moved into the block below, so a clone is encoded separately to get the
  // attribute bytes to expect.
  CborMap copy;
  for (const auto& [k, v] : attributes) copy[k.Clone()] = v.Clone();
  const Bytes attributes_bytes = Cbor(CborValue(std::move(copy)));
  const Bytes block = Block(CborValue(std::move(attributes)), std::move(stack));
  // The bundle proper follows; it is not read.
  Result result = ParseBlock(Append(block, {0x85, 0x00, 0x01}));
  ASSERT_TRUE(result.block) << result.message();
  // The size leaves out the three bytes appended after the block.
  EXPECT_EQ(result.block->size, block.size());
  EXPECT_EQ(result.block->attributes.web_bundle_id, kEd25519Id);
  EXPECT_EQ(result.block->attributes.cbor, attributes_bytes);
  ASSERT_EQ(result.block->signature_stack.size(), 2u);
  const auto* ed =
      std::get_if<SignatureInfoEd25519>(&result.block->signature_stack[0].signature_info);
  ASSERT_TRUE(ed);
  EXPECT_EQ(ed->public_key.bytes()[0], 1);
  EXPECT_TRUE(std::holds_alternative<SignatureInfoUnknown>(
      result.block->signature_stack[1].signature_info));
  // 0xa0 is an empty CBOR map, the attributes of the entry made without a key.
  EXPECT_EQ(result.block->signature_stack[1].attributes_cbor, Bytes{0xa0});
}

// Each case pairs an input with the exact message and error kind it must produce. Where a check
// sits behind others, the rest of the block is well formed, so that the intended check is the one
// that answers.
TEST(IntegrityBlockParserTest, Refusals) {
  // A key the parser accepts, in 33-byte compressed form, so the short-signature case fails on the
  // signature and not on the key.
  const Bytes ecdsa_key = {0x03, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42,
                           0x47, 0xf8, 0xbc, 0xe6, 0xe5, 0x63, 0xa4, 0x40,
                           0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33,
                           0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2,
                           0x96};
  // x = 1 is not the x coordinate of a point on P-256.
  Bytes off_curve(33, 0);
  // 0x02 marks a compressed point, and the remaining 32 bytes are x in big-endian order, so the
  // final byte makes x = 1.
  off_curve[0] = 0x02;
  off_curve[32] = 0x01;
  struct Case {
    const char* name;
    Bytes data;
    std::string message;
    // Format error is the default; only the version case sets another kind.
    BundleParseErrorKind kind = BundleParseErrorKind::kFormatError;
  };
  std::vector<Case> cases;
  // The header bytes promise an array of four and an 8-byte string, then the data ends.
  cases.push_back({"truncated", {0x84, 0x48}, "Error parsing integrity block as CBOR: Prematurely terminated CBOR data byte array."});
  cases.push_back({"empty", {}, "Error parsing integrity block as CBOR: Prematurely terminated CBOR data byte array."});
  // Complete CBOR, but a map, so decoding succeeds and the type check refuses it.
  cases.push_back({"not an array", {0xa0}, "Integrity block is not a CBOR array."});
  // An array header for five followed by five zeros: also complete CBOR, so only the element count
  // is wrong.
  cases.push_back({"five items", {0x85, 0x00, 0x00, 0x00, 0x00, 0x00}, "Invalid integrity block array length: expected 4, got 5."});
  cases.push_back({"magic", Block(Attributes(kEd25519Id), One(Ed25519Entry()), Bytes(8, 0)), "Unexpected magic bytes."});
  // Only the last version byte differs from the default, and the result is a version error, not a
  // format error.
  cases.push_back({"version", Block(Attributes(kEd25519Id), One(Ed25519Entry()), {0xf0, 0x9f, 0x96, 0x8b, 0xf0, 0x9f, 0x93, 0xa6}, {0x32, 0x62, 0x00, 0x01}),
                   "Unexpected version bytes.", BundleParseErrorKind::kVersionError});
  {
    CborMap bad;
    // The identifier has the right characters but is tagged as a byte string, which is treated
    // like a missing one.
    bad[CborValue("webBundleId")] = CborValue(kEd25519Id, CborValue::Type::kByteString);
    cases.push_back({"id as bytes", Block(CborValue(std::move(bad)), One(Ed25519Entry())),
                     "`webBundleId` integrity block attribute is missing or malformed."});
  }
  cases.push_back({"no id", Block(CborValue(CborMap()), One(Ed25519Entry())),
                   "`webBundleId` integrity block attribute is missing or malformed."});
  // 56 + 1 characters falls between the two permitted lengths, 56 and 58.
  cases.push_back({"57 characters", Block(Attributes(std::string(kEd25519Id) + "a"), One(Ed25519Entry())),
                   "The signed web bundle ID must be exactly 56 characters long (for Ed25519) or 58 characters long (for ECDSA P-256), but was 57 characters long."});
  cases.push_back({"attributes not a map", Block(CborValue(1), One(Ed25519Entry())), "Integrity block attributes must be a map."});
  cases.push_back({"empty stack", Block(Attributes(kEd25519Id), {}), "The signature stack must contain at least one signature."});
  // An unknown type is accepted further down the stack, as the first test shows, but not as the
  // first entry.
  cases.push_back({"unknown first", Block(Attributes(kEd25519Id), One(Entry(nullptr, {}, {}))),
                   "Unknown cipher type of the first signature."});
  cases.push_back({"31-byte key", Block(Attributes(kEd25519Id), One(Entry("ed25519PublicKey", Bytes(31, 1), Bytes(64, 2)))),
                   "The Ed25519 public key does not have the correct length. Expected 32 bytes, but received 31 bytes."});
  cases.push_back({"63-byte signature", Block(Attributes(kEd25519Id), One(Entry("ed25519PublicKey", Bytes(32, 1), Bytes(63, 2)))),
                   "The signature has the wrong length. Expected 64, but got 63 bytes."});
  cases.push_back({"ecdsa off curve", Block(Attributes(kEd25519Id), One(Entry("ecdsaP256SHA256PublicKey", off_curve, Bytes(70, 2)))),
                   "Unable to parse a valid ECDSA P-256 key from the given bytes."});
  // 63 is one below the lower bound of 64. Unlike the Ed25519 length, which is fixed, this one is
  // a range.
  cases.push_back({"ecdsa short signature", Block(Attributes(kEd25519Id), One(Entry("ecdsaP256SHA256PublicKey", ecdsa_key, Bytes(63, 2)))),
                   "The ECDSA P-256 SHA-256 signature does not have the correct length. Expected from 64 to 72 bytes, but received 63 bytes."});
  {
    // Both keys, the ECDSA one malformed.
    CborMap map;
    map[CborValue("ed25519PublicKey")] = BytesValue(Bytes(32, 1));
    // The integer is not a usable key, yet the expected message is about multiple keys: having
    // both names is refused ahead of the malformed value.
    map[CborValue("ecdsaP256SHA256PublicKey")] = CborValue(5);
    CborValue::ArrayValue entry;
    entry.push_back(CborValue(std::move(map)));
    entry.push_back(BytesValue(Bytes(64, 0)));
    cases.push_back({"both keys", Block(Attributes(kEd25519Id), One(CborValue(std::move(entry)))),
                     "Multiple key types for one signature."});
  }
  {
    CborMap map;
    // The attribute name is right but its value is text where bytes are needed.
    map[CborValue("ed25519PublicKey")] = CborValue("text");
    CborValue::ArrayValue entry;
    entry.push_back(CborValue(std::move(map)));
    entry.push_back(BytesValue(Bytes(64, 0)));
    cases.push_back({"key as text", Block(Attributes(kEd25519Id), One(CborValue(std::move(entry)))), "Invalid ED25519 key."});
  }
  {
    CborValue::ArrayValue entry;
    entry.push_back(CborValue(1));
    cases.push_back({"entry of one", Block(Attributes(kEd25519Id), One(CborValue(std::move(entry)))),
                     "Each signature stack entry must contain exactly two elements."});
    CborValue::ArrayValue malformed;
    // Two elements, so the count passes and the text in the signature's place is what gets
    // refused.
    malformed.push_back(CborValue(CborMap()));
    malformed.push_back(CborValue("sig"));
    cases.push_back({"signature as text", Block(Attributes(kEd25519Id), One(CborValue(std::move(malformed)))),
                     "Malformed signature stack entry."});
  }
  {
    CborValue::ArrayValue block;
    block.push_back(BytesValue({0xf0, 0x9f, 0x96, 0x8b, 0xf0, 0x9f, 0x93, 0xa6}));
    block.push_back(BytesValue({0x32, 0x62, 0x00, 0x00}));
    block.push_back(Attributes(kEd25519Id));
    // A map stands where the array of signatures belongs; the other three elements are valid.
    block.push_back(CborValue(CborMap()));
    cases.push_back({"stack not an array", Cbor(CborValue(std::move(block))), "Signature stack must be an array."});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result result = ParseBlock(c.data);
    // Fatal because the lines below dereference the error. It ends the whole test, so later cases
    // do not run after a case that gives no error.
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, c.message);
    EXPECT_EQ(result.error->kind, c.kind);
  }
}

// The padding alone is 1 << 20 = 1,048,576 bytes, so the encoded block exceeds one mebibyte. All
// of it is supplied, yet the expected message is the one for data that ends too early.
TEST(IntegrityBlockParserTest, ABlockLongerThanOneMebibyteIsTruncated) {
  CborMap attributes;
  attributes[CborValue("webBundleId")] = CborValue(kEd25519Id);
  attributes[CborValue("padding")] = BytesValue(Bytes(1 << 20, 0));
  Result result = ParseBlock(Block(CborValue(std::move(attributes)), One(Ed25519Entry())));
  EXPECT_EQ(result.message(), "Error parsing integrity block as CBOR: Prematurely terminated CBOR data byte array.");
}

// Bundles made by the npm packages wbn and wbn-sign, written at run time.
class NpmBundlesTest : public ::testing::Test {
 protected:
  // Creates a scratch directory, has the script fill it with bundles and loads the manifest
  // describing them. Needs `node` on the path. A failed assertion here skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/zv_wbn_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    // Stored before anything else can fail, so that TearDown can remove the directory.
    dir_ = pattern;
    const std::string script =
        std::string(std::getenv("AR_SOURCE_ROOT") ? std::getenv("AR_SOURCE_ROOT") : ".") +
        "/components/web_package/test/make_bundles.mjs";
    const std::string command = "node '" + script + "' '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::optional<base::DictValue> manifest =
        base::JsonReadDict(ReadText("manifest.json"), 0);
    ASSERT_TRUE(manifest.has_value());
    manifest_ = std::move(*manifest);
  }
  void TearDown() override {
    // `dir_` stays empty when no directory was created, and then there is nothing to remove.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Reads in binary mode so that bundle bytes arrive unchanged. A file that cannot be opened gives
  // an empty string.
  std::string ReadText(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Bytes ReadBytes(const std::string& name) {
    const std::string text = ReadText(name);
    return Bytes(text.begin(), text.end());
  }

  std::string dir_;
  base::DictValue manifest_;
};

// Compares the parser's answers with the manifest for one unsigned and two signed bundles, then
// reads each bundle's contents with both kinds of data source.
TEST_F(NpmBundlesTest, ParsesMetadataResponsesAndIntegrityBlocks) {
  for (const char* name : {"plain.wbn", "ed25519.swbn", "ecdsa.swbn"}) {
    SCOPED_TRACE(name);
    const Bytes data = ReadBytes(name);
    const base::DictValue& info = *base::DictFindDict(manifest_, name);
    const uint64_t block_length =
        static_cast<uint64_t>(*base::DictFindInt(info, "integrityBlockLength"));
    // Where the bundle proper starts: 0 for the unsigned file, the integrity block's size for a
    // signed one.
    std::optional<uint64_t> metadata_offset = 0;
    if (block_length > 0) {
      Result block = ParseBlock(data);
      ASSERT_TRUE(block.block) << block.message();
      EXPECT_EQ(block.block->size, block_length);
      EXPECT_EQ(block.block->attributes.web_bundle_id, *base::DictFindString(info, "webBundleId"));
      ASSERT_EQ(block.block->signature_stack.size(), 1u);
      const SignatureInfo& signature = block.block->signature_stack[0].signature_info;
      Bytes key;
      if (std::string(name) == "ed25519.swbn") {
        ASSERT_TRUE(std::holds_alternative<SignatureInfoEd25519>(signature));
        const auto& k = std::get<SignatureInfoEd25519>(signature).public_key.bytes();
        key.assign(k.begin(), k.end());
      } else {
        ASSERT_TRUE(std::holds_alternative<SignatureInfoEcdsaP256Sha256>(signature));
        const auto& k = std::get<SignatureInfoEcdsaP256Sha256>(signature).public_key.bytes();
        key.assign(k.begin(), k.end());
      }
      EXPECT_EQ(test::Append({}, key), test::Append({}, [&] {
                  Bytes expected;
                  const std::string& hex = *base::DictFindString(info, "publicKey");
                  // Two hex digits make one byte: "1f" becomes 31.
                  for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    expected.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                  return expected;
                }()));
      // The attribute bytes are the block's own.
      const Bytes& attributes = block.block->attributes.cbor;
      // std::search returns the end of the range when nothing is found, so inequality means the
      // attribute bytes occur verbatim inside the block.
      EXPECT_NE(std::search(data.begin(), data.begin() + block_length,
                            attributes.begin(), attributes.end()),
                data.begin() + block_length);
      // Takes the parser's own figure, so the metadata parse below also depends on it being right.
      metadata_offset = block.block->size;
    }
    // Without random access the parser is told the offset. With it no offset is passed, and the
    // parser must find the start of a signed bundle behind its integrity block by itself.
    for (bool random_access : {false, true}) {
      auto source = std::make_unique<test::FakeDataSource>(data, nullptr, random_access);
      WebBundleParser parser(std::move(source), url::CanonicalURL(),
                             base::BindReusable([](std::string_view) { ADD_FAILURE(); }));
      std::optional<BundleMetadata> metadata;
      parser.ParseMetadata(random_access ? std::nullopt : metadata_offset,
                           base::BindSingleUse(
                               [](std::optional<BundleMetadata>* out, std::optional<BundleMetadata> m,
                                  std::optional<BundleParseError> e) {
                                 // The message is evaluated only when the expectation fails, that
                                 // is, when `e` holds an error, so the dereference does not touch
                                 // an empty optional.
                                 EXPECT_FALSE(e) << e->message;
                                 *out = std::move(m);
                               },
                               &metadata));
      ASSERT_TRUE(metadata);
      EXPECT_EQ(metadata->primary_url->spec(), "https://example.test/");
      ASSERT_EQ(metadata->requests.size(), 3u);
      const struct {
        const char* url;
        int code;
        const char* type;
        const char* payload;
      } expected[] = {
          {"https://example.test/", 200, "text/html", "<p>hello</p>"},
          {"https://example.test/style.css", 200, "text/css", "p { color: red }"},
          {"https://example.test/missing", 404, "text/plain", "not here"},
      };
      for (const auto& e : expected) {
        SCOPED_TRACE(e.url);
        // Locations come from the metadata just parsed, so a wrong offset there shows up as a
        // failed response parse here.
        const BundleResponseLocation& location =
            metadata->requests.at(url::CanonicalURL(e.url));
        std::optional<BundleResponse> response;
        // The same parser serves the metadata and then each response in turn.
        parser.ParseResponse(location.offset, location.length,
                             base::BindSingleUse(
                                 [](std::optional<BundleResponse>* out, std::optional<BundleResponse> r,
                                    std::optional<BundleParseError> err) {
                                   EXPECT_FALSE(err) << err->message;
                                   *out = std::move(r);
                                 },
                                 &response));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->response_code, e.code);
        EXPECT_EQ(response->response_headers.at("content-type"), e.type);
        // The payload offset counts from the start of the whole file, integrity block included, so
        // it indexes `data` directly.
        EXPECT_EQ(std::string(data.begin() + response->payload_offset,
                              data.begin() + response->payload_offset + response->payload_length),
                  e.payload);
      }
    }
  }
}

}  // namespace
}  // namespace web_package
