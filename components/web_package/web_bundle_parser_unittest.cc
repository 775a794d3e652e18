/*
 * Drives the bundle parser over bytes held in memory and checks its answers, its error texts and
 * the reads it makes. A test builds a bundle and hands it to a Harness, which owns the parser and,
 * through it, a fake data source; a request then yields an Answer recording what the callback
 * delivered. Unless the source is deferred, the answer is in before the request call returns. The
 * Harness also keeps the log of reads and the reported contract violations. Error texts are
 * compared in full, so rewording one in the parser means changing the expectations here.
 */
#include "components/web_package/web_bundle_parser.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "components/web_package/test/bundle_builder.h"
#include "components/web_package/test/fake_data_source.h"
#include "gtest/gtest.h"

namespace web_package {
namespace {

using test::Append;
using test::BuildBundle;
using test::BuildIndex;
using test::BuildResponse;
using test::Bytes;
using test::FakeDataSource;
using test::Section;

// Records the outcome of one request. The three states a test can tell apart are unanswered,
// answered with a value and answered with an error; a request refused after Close stays in the
// first.
template <typename T>
struct Answer {
  bool answered = false;
  std::optional<T> value;
  std::optional<BundleParseError> error;

  base::SingleUseCallback<void(std::optional<T>,
                               std::optional<BundleParseError>)>
  Callback() {
    return base::BindSingleUse(
        [](Answer* self, std::optional<T> value,
           std::optional<BundleParseError> error) {
          // Checked before the flag is set, so a second run of the callback fails the test instead
          // of overwriting the first result unnoticed.
          EXPECT_FALSE(self->answered) << "answered twice";
          // Two booleans that differ mean exactly one of value and error is present; an answer
          // with both or with neither fails here.
          EXPECT_NE(value.has_value(), error.has_value());
          self->answered = true;
          self->value = std::move(value);
          self->error = std::move(error);
        },
        this);
  }
  // The placeholder stands in for a missing error, so a test that expects a message but got a
  // value, or no answer, fails on the comparison instead of reading an empty optional.
  std::string message() const { return error ? error->message : "(none)"; }
};

// Sets up one parser over one data source. The parser owns the source, while the log and the list
// of bad messages live here and are written through pointers.
struct Harness {
  explicit Harness(Bytes data, std::string base = "",
                   bool random_access = false, bool deferred = false) {
    auto source = std::make_unique<FakeDataSource>(std::move(data), &log,
                                                   random_access, deferred);
    // Taken before the move below, which leaves the local pointer empty. The member does not own
    // the source and is valid only as long as the parser lives.
    this->source = source.get();
    parser = std::make_unique<WebBundleParser>(
        std::move(source),
        base.empty() ? url::CanonicalURL() : url::CanonicalURL(base),
        base::BindReusable(
            [](std::vector<std::string>* out, std::string_view text) {
              // The text arrives as a view, so a string is built from it to outlive the call.
              out->emplace_back(text);
            },
            &bad_messages));
  }

  // The default of 0 names a fixed start. Passing nullopt instead leaves it to the parser to find
  // the start, from the trailing length if the source offers random access.
  Answer<BundleMetadata> Metadata(std::optional<uint64_t> offset = 0) {
    Answer<BundleMetadata> answer;
    parser->ParseMetadata(offset, answer.Callback());
    return answer;
  }
  Answer<BundleResponse> Response(uint64_t offset, uint64_t length) {
    Answer<BundleResponse> answer;
    parser->ParseResponse(offset, length, answer.Callback());
    return answer;
  }

  // Members are destroyed in reverse order, so the parser and the source it owns go first. The log
  // and bad_messages must stay declared above the parser, because both are reached by pointer
  // while it lives.
  FakeDataSource::Log log;
  FakeDataSource* source = nullptr;
  std::vector<std::string> bad_messages;
  std::unique_ptr<WebBundleParser> parser;
};

// Builds an index with a single entry. The offset 0 counts from the start of the responses
// section, not of the bundle; the parser turns it into a position in the data source.
Bytes IndexFor(const std::string& url, uint64_t length) {
  return BuildIndex({{url, {0, length}}});
}

// A bundle with one response at https://example.test/.
Bytes OneResponseBundle() {
  // Built ahead of the bundle because the index has to state the encoded size of the response, and
  // a length that disagrees with the payload is refused.
  const Bytes response = BuildResponse(
      {{":status", "200"}, {"content-type", "text/plain"}}, "hello");
  return BuildBundle({{"index", IndexFor("https://example.test/",
                                         response.size())},
                      {"responses", response}});
}

TEST(WebBundleParserTest, ParsesAHandMadeBundleAndItsResponse) {
  Harness h(OneResponseBundle());
  Answer<BundleMetadata> metadata = h.Metadata();
  ASSERT_TRUE(metadata.value) << metadata.message();
  EXPECT_EQ(metadata.value->version, BundleFormatVersion::kB2);
  EXPECT_FALSE(metadata.value->primary_url.has_value());
  ASSERT_EQ(metadata.value->requests.size(), 1u);
  // The range check on the size above keeps begin() dereferenceable; ASSERT_EQ leaves the test if
  // the map is empty.
  const auto& [url, location] = *metadata.value->requests.begin();
  EXPECT_EQ(url.spec(), "https://example.test/");
  // The location from the metadata is passed on unchanged, which works because it already counts
  // from the start of the data source.
  Answer<BundleResponse> response = h.Response(location.offset, location.length);
  ASSERT_TRUE(response.value) << response.message();
  EXPECT_EQ(response.value->response_code, 200);
  EXPECT_EQ(response.value->response_headers.at("content-type"), "text/plain");
  EXPECT_EQ(response.value->payload_length, 5u);
  // The first bundle was moved into the harness, so an equal one is built again to look up the
  // payload. Its offset counts from the start of the whole source, not of the response.
  const Bytes data = OneResponseBundle();
  EXPECT_EQ(std::string(data.begin() + response.value->payload_offset,
                        data.begin() + response.value->payload_offset + 5),
            "hello");
  // A finished request leaves the parser's set before its answer runs, so nothing may remain here.
  EXPECT_EQ(h.parser->requests_in_progress(), 0u);
}

// An answer may destroy the parser that gives it.
TEST(WebBundleParserTest, AnAnswerMayDestroyTheParser) {
  // The parser takes the finished request out of its set before running the answer and touches no
  // member afterwards. Without that order, the reset inside the callback would leave it working on
  // freed memory.
  Harness h(OneResponseBundle());
  bool answered = false;
  h.parser->ParseMetadata(
      0, base::BindSingleUse(
             [](Harness* h, bool* answered, std::optional<BundleMetadata> value,
                std::optional<BundleParseError>) {
               EXPECT_TRUE(value.has_value());
               *answered = true;
               // The destructor answers whatever is still in the set. This request has already
               // left it, so the callback is not run a second time from here.
               h->parser.reset();
             },
             &h, &answered));
  EXPECT_TRUE(answered);
  EXPECT_FALSE(h.parser);
}

// One bundle and the refusal it must get. A null message means that the metadata must parse, and
// the kind is then not looked at.
struct MetadataCase {
  const char* name;
  Bytes data;
  const char* message;
  // Most refusals are format errors, so only the rows about the version name another kind.
  BundleParseErrorKind kind = BundleParseErrorKind::kFormatError;
};

// Nine bytes: a CBOR byte string header and the eight bytes it announces. Rows that need a bundle
// cut off early are put together from this by hand.
const Bytes kMagic = {0x48, 0xf0, 0x9f, 0x8c, 0x90, 0xf0, 0x9f, 0x93, 0xa6};
// Five bytes, a header and a 4-byte version. This version is recognised and refused with a message
// of its own, unlike an unknown one.
const Bytes kB1 = {0x44, 0x62, 0x31, 0x00, 0x00};

// Feeds the parser bundles that are each broken in one place and checks which rule refuses them.
// Where a bundle breaks two rules, the row also fixes their order: 0x86 with b1 reports the
// version, and only 0x86 with b2 reports the array size.
TEST(WebBundleParserTest, MetadataRefusals) {
  // An entry of offset 0 and length 0 fits even an empty responses section, so this index never
  // causes a refusal itself. By contrast, [1, 0] starts beyond the end and is out of range
  // although it covers no bytes.
  const Bytes good_index = IndexFor("https://example.test/", 0);
  // Rows run roughly in the order of the format. The header 0x59 0x20 0x00 announces 0x2000, or
  // 8192, bytes that do not follow, so the size is refused before the content is missed. In the
  // next row 0x45 announces five bytes and one follows. The pair [2^63-1, 2] has an end beyond the
  // signed 64-bit range, which the range check must survive. In the signed location, 0x20 is CBOR
  // for -1. An empty critical array is accepted, hence the null message.
  std::vector<MetadataCase> cases = {
      {"empty", {}, "Missing CBOR array size byte."},
      {"0x84", BuildBundle({{"responses", {}}}, 0x84), "Wrong magic bytes."},
      {"magic cut short", {0x85, 0x48, 0xf0, 0x9f}, "Wrong magic bytes."},
      {"version cut short", Append(Append({0x85}, kMagic), {0x44, 0x62}),
       "Cannot read version bytes."},
      {"0x86 with b1", BuildBundle({{"responses", {}}}, 0x86, kB1),
       "Bundle format version is 'b1' which is no longer supported. "
       "Currently supported version is: 'b2'",
       BundleParseErrorKind::kVersionError},
      {"0x86 with b2", BuildBundle({{"responses", {}}}, 0x86),
       "Wrong CBOR array size of the top-level structure"},
      {"other version",
       BuildBundle({{"responses", {}}}, 0x85, {0x44, 0x62, 0x33, 0x00, 0x00}),
       "Version error: bundle format does not correspond to the specifed "
       "version. Currently supported version is: 'b2'",
       BundleParseErrorKind::kVersionError},
      {"section-lengths not a byte string",
       Append(Append(Append({0x85}, kMagic), {0x44, 0x62, 0x32, 0x00, 0x00}),
              {0x80}),
       "Cannot parse the size of section-lengths."},
      {"section-lengths of 8192",
       Append(Append(Append({0x85}, kMagic), {0x44, 0x62, 0x32, 0x00, 0x00}),
              {0x59, 0x20, 0x00}),
       "The section-lengths CBOR must be smaller than 8192 bytes."},
      {"section-lengths cut short",
       Append(Append(Append({0x85}, kMagic), {0x44, 0x62, 0x32, 0x00, 0x00}),
              {0x45, 0x82}),
       "Cannot read section-lengths."},
      {"duplicated section",
       BuildBundle({{"index", Bytes(10, 0)},
                    {"responses", Bytes(5, 0)},
                    {"index", Bytes(3, 0)}}),
       "Duplicated section."},
      {"responses not last",
       BuildBundle({{"responses", Bytes(5, 0)}, {"index", good_index}}),
       "Responses section is not the last in section-lengths."},
      {"no sections", BuildBundle({}),
       "Responses section is not the last in section-lengths."},
      {"empty index", BuildBundle({{"index", {0xa0}}, {"responses", {}}}),
       "Bundle must have an index section."},
      {"no index", BuildBundle({{"responses", {}}}),
       "Bundle must have an index section."},
      {"index not a map", BuildBundle({{"index", {0x80}}, {"responses", {}}}),
       "Index section must be a map."},
      {"index not CBOR", BuildBundle({{"index", {0xa1}}, {"responses", {}}}),
       "Error parsing section contents as CBOR: Prematurely terminated CBOR "
       "data byte array."},
      {"index key not text",
       BuildBundle({{"index", {0xa1, 0x01, 0x82, 0x00, 0x00}},
                    {"responses", {}}}),
       "Index section: key must be a string."},
      {"index value not array",
       BuildBundle({{"index", {0xa1, 0x61, 0x61, 0x00}}, {"responses", {}}}),
       "Index section: value must be an array."},
      {"index location of 3",
       BuildBundle({{"index", Append(test::Append({0xa1}, test::Cbor(cbor::CborValue("https://a.test/"))),
                                     {0x83, 0x00, 0x00, 0x00})},
                    {"responses", {}}}),
       "Index section: the size of a response array per URL should be "
       "exactly 2."},
      {"index location signed",
       BuildBundle({{"index", Append(test::Append({0xa1}, test::Cbor(cbor::CborValue("https://a.test/"))),
                                     {0x82, 0x20, 0x00})},
                    {"responses", {}}}),
       "Index section: offset and length values must be unsigned."},
      {"[1, 0] in an empty responses section",
       BuildBundle({{"index", BuildIndex({{"https://a.test/", {1, 0}}})},
                    {"responses", {}}}),
       "Index section: response out of range."},
      {"[2^63-1, 2]",
       BuildBundle({{"index", BuildIndex({{"https://a.test/",
                                           {INT64_MAX, 2}}})},
                    {"responses", {}}}),
       "Index section: response out of range."},
      {"fragment",
       BuildBundle({{"index", IndexFor("https://a.test/x#", 0)},
                    {"responses", {}}}),
       "Index section: exchange URL \"https://a.test/x#\" is not valid. "
       "(Relative URLs are not allowed in this context.)"},
      {"user name",
       BuildBundle({{"index", IndexFor("https://u@a.test/", 0)},
                    {"responses", {}}}),
       "Index section: exchange URL \"https://u@a.test/\" is not valid. "
       "(Relative URLs are not allowed in this context.)"},
      {"relative without base",
       BuildBundle({{"index", IndexFor("x.html", 0)}, {"responses", {}}}),
       "Index section: exchange URL \"x.html\" is not valid. (Relative URLs "
       "are not allowed in this context.)"},
      {"critical not an array",
       BuildBundle({{"critical", {0x01}}, {"index", good_index},
                    {"responses", {}}}),
       "Critical section must be an array."},
      {"critical names an unknown section",
       BuildBundle({{"critical", test::Cbor(cbor::CborValue(
                                     cbor::CborValue::ArrayValue()))},
                    {"index", good_index},
                    {"responses", {}}}),
       nullptr},
      {"primary not text",
       BuildBundle({{"index", good_index}, {"primary", {0x01}},
                    {"responses", {}}}),
       "Primary section must be a string."},
      {"primary invalid",
       BuildBundle({{"index", good_index},
                    {"primary", test::Cbor(cbor::CborValue("nope"))},
                    {"responses", {}}}),
       "Primary URL is not a valid exchange URL."},
  };
  {
    // The first name is a section the parser knows, so the refusal must come from the second. A
    // check that stopped after the first element would let this bundle through.
    cbor::CborValue::ArrayValue names;
    names.push_back(cbor::CborValue("index"));
    names.push_back(cbor::CborValue("manifest"));
    cases.push_back({"unknown critical",
                     BuildBundle({{"critical",
                                   test::Cbor(cbor::CborValue(std::move(names)))},
                                  {"index", good_index},
                                  {"responses", {}}}),
                     "Unknown critical section."});
    // An integer inside a well-formed array gets past the check on the section's type and reaches
    // the one on its elements.
    cbor::CborValue::ArrayValue mixed;
    mixed.push_back(cbor::CborValue(1));
    cases.push_back({"non-string critical",
                     BuildBundle({{"critical",
                                   test::Cbor(cbor::CborValue(std::move(mixed)))},
                                  {"index", good_index},
                                  {"responses", {}}}),
                     "Non-string element in the critical section."});
  }
  // Two pairs but a sections array of one.
  Bytes mismatch = BuildBundle({{"index", good_index}, {"responses", {}}});
  // Looks for the header of the two-element sections array, recognised by the one-pair map of the
  // index right behind it, and lowers its count to one. Writing the bound as i + 1 keeps the
  // look-ahead inside the data and avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < mismatch.size(); ++i) {
    if (mismatch[i] == 0x82 && mismatch[i + 1] == 0xa1) {
      mismatch[i] = 0x81;
      break;
    }
  }
  cases.push_back({"count mismatch", mismatch, "Unexpected number of sections."});

  for (const MetadataCase& c : cases) {
    // Adds the row's name to failures in this iteration; the rows share the checks below, so the
    // line alone would not tell them apart.
    SCOPED_TRACE(c.name);
    Harness h(c.data);
    Answer<BundleMetadata> answer = h.Metadata();
    // The source answers at once, so a missing answer means the request was lost. ASSERT ends the
    // whole test here, and later rows are then not run.
    ASSERT_TRUE(answer.answered);
    if (!c.message) {
      EXPECT_TRUE(answer.value) << answer.message();
      continue;
    }
    // Guards the dereferences below, since a bundle that parsed by mistake has no error to read.
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->message, c.message);
    EXPECT_EQ(answer.error->kind, c.kind);
  }
}

// The last segment of the base is replaced, so x.html under /dir/b becomes /dir/x.html. The
// primary URL resolves the same way, while the absolute key keeps its own address.
TEST(WebBundleParserTest, IndexKeysResolveAgainstTheBaseUrl) {
  const Bytes response = BuildResponse({{":status", "200"}}, "");
  Harness h(BuildBundle(
      {{"index", BuildIndex({{"x.html", {0, response.size()}},
                             {"./x.html", {0, 0}},
                             {"https://example.test/dir/y", {0, 0}}})},
       {"primary", test::Cbor(cbor::CborValue("z"))},
       {"responses", response}}),
      "https://example.test/dir/b");
  Answer<BundleMetadata> answer = h.Metadata();
  ASSERT_TRUE(answer.value) << answer.message();
  // Three keys give two entries, because x.html and ./x.html resolve to the same URL.
  ASSERT_EQ(answer.value->requests.size(), 2u);
  // "x.html" sorts before "./x.html" (shorter first) and keeps its entry.
  const BundleResponseLocation& x =
      answer.value->requests.at(url::CanonicalURL("https://example.test/dir/x.html"));
  EXPECT_EQ(x.length, response.size());
  EXPECT_EQ(answer.value->primary_url->spec(), "https://example.test/dir/z");
}

// Checks both limits at their edge, where an off-by-one would show: 8191 bytes of section-lengths
// pass, and so does a metadata section of exactly 1048576 bytes.
TEST(WebBundleParserTest, SizeLimitsOfSectionLengthsAndMetadataSections) {
  // Section-lengths of exactly 8191 bytes: a skipped section with a long name.
  const Bytes index = IndexFor("https://a.test/", 0);
  // The encoded size depends on the headers of the other entries too, so the name is lengthened
  // until the bundle itself shows the wanted size.
  for (size_t name_length = 8100; name_length < 8191; ++name_length) {
    // The parser does not know a section of this name, and skips it because no critical section
    // lists it.
    const Bytes bundle = BuildBundle({{std::string(name_length, 'q'), {}},
                                      {"index", index},
                                      {"responses", {}}});
    // The section-lengths header is 0x59 and two length bytes at offset 15.
    const size_t length = bundle[16] << 8 | bundle[17];
    // Offset 15 follows one byte of array header, nine of magic and five of version. The wanted
    // 8191 is 0x1fff, so the match has 0x1f at offset 16 and 0xff at offset 17.
    if (bundle[15] != 0x59 || length != 8191) continue;
    Harness h(bundle);
    Answer<BundleMetadata> answer = h.Metadata();
    EXPECT_TRUE(answer.value) << answer.message();
    break;
  }

  // A primary section of exactly 1 MiB is read; one byte more is not.
  for (size_t extra : {0, 1}) {
    // The limit covers the encoded section, header included. For extra 0 the text has 1048576 - 5
    // = 1048571 characters, and its five header bytes bring the section to exactly 1 MiB.
    const size_t text_length = (1 << 20) - 5 + extra;  // 0x7a and 4 bytes
    std::string url = "https://a.test/";
    // Fills the rest of the path, so the prefix counts towards the text length: 1048571 - 15 =
    // 1048556 letters in the first round.
    url += std::string(text_length - url.size(), 'p');
    const Bytes primary = test::Cbor(cbor::CborValue(url));
    // Confirms the assumed header size; with any other, the two rounds would no longer sit on
    // either side of the limit.
    ASSERT_EQ(primary.size(), (1u << 20) + extra);
    Harness h(BuildBundle({{"index", index}, {"primary", primary},
                           {"responses", {}}}));
    Answer<BundleMetadata> answer = h.Metadata();
    if (extra == 0) {
      ASSERT_TRUE(answer.value) << answer.message();
      EXPECT_EQ(answer.value->primary_url->spec(), url);
    } else {
      // If the bundle parsed, message() gives its placeholder and this comparison fails, so no
      // separate check for an error is needed.
      EXPECT_EQ(answer.message(),
                "Metadata sections larger than 1MB are not supported.");
    }
  }
}

// With no offset given, a random access source is read from its end: the last 8 bytes give the
// bundle's length, and the start is the source's size minus that length.
TEST(WebBundleParserTest, RandomAccessSourcesAreLocatedFromTheEnd) {
  const Bytes bundle = OneResponseBundle();
  // The 100 leading bytes do not belong to the bundle; they make its start differ from the start
  // of the source.
  const Bytes prefixed = Append(Bytes(100, 0xee), bundle);
  {
    Harness h(prefixed, "", /*random_access=*/true);
    Answer<BundleMetadata> answer = h.Metadata(std::nullopt);
    ASSERT_TRUE(answer.value) << answer.message();
    // The length must be read first, since nothing else tells where the bundle begins.
    EXPECT_EQ(h.log.reads[0].first, prefixed.size() - 8);
    EXPECT_EQ(h.log.reads[0].second, 8u);
    // The source's size minus the bundle's length leaves the 100 bytes of prefix.
    EXPECT_EQ(h.log.reads[1].first, 100u);
    // Locations include the prefix, so they can be passed to ParseResponse as they are.
    EXPECT_GE(answer.value->requests.begin()->second.offset, 100u);
  }
  {
    // Seven bytes are one too few to hold the 8-byte length.
    Harness h(Bytes(7, 0), "", true);
    EXPECT_EQ(h.Metadata(std::nullopt).message(), "Error reading bundle length.");
  }
  {
    Bytes lying = bundle;
    // Raises the second lowest byte of the big-endian length, which makes it at least 0xff00, or
    // 65280. That is more than this small source holds, so the start would lie before offset 0.
    lying[lying.size() - 2] = 0xff;
    Harness h(lying, "", true);
    EXPECT_EQ(h.Metadata(std::nullopt).message(), "Invalid bundle length.");
  }
  {
    // Not random access: read from offset 0, the trailing length unused.
    Harness h(bundle, "", false);
    EXPECT_TRUE(h.Metadata(std::nullopt).value);
    EXPECT_EQ(h.log.reads[0].first, 0u);
    EXPECT_EQ(h.log.reads[0].second, 24u);
  }
}

struct ResponseCase {
  const char* name;
  Bytes response;
  const char* message;  // null: parses
};

// Checks the rules for a single response, without any metadata being parsed first: ParseResponse
// relies only on the offset and length it is given.
TEST(WebBundleParserTest, ResponseChecks) {
  // The rows with 0x82 0x5a and 0x82 0x41 show two stages. The first announces 0x80000, or 524288,
  // bytes of headers that do not follow, and is refused on the number alone. The second delivers
  // its one byte, which opens a map of one pair and then ends. The extra byte row has an intact
  // response, but its payload header no longer accounts for all the bytes of the location.
  const std::vector<ResponseCase> cases = {
      {"status and type", BuildResponse({{":status", "200"}, {"content-type", "a/b"}}, "xy"), nullptr},
      {"empty payload needs no type", BuildResponse({{":status", "204"}}, ""), nullptr},
      {"extra byte", Append(BuildResponse({{":status", "200"}, {"content-type", "a/b"}}, "xy"), {0}),
       "Unexpected payload length."},
      {"two digits", BuildResponse({{":status", "20"}}, ""), ":status must be 3 ASCII decimal digits."},
      {"a letter", BuildResponse({{":status", "2a0"}}, ""), ":status must be 3 ASCII decimal digits."},
      {"second pseudo-header", BuildResponse({{":status", "200"}, {":path", "/"}}, ""),
       "Response headers map must have exactly one pseudo-header, :status."},
      {"no status", BuildResponse({{"content-type", "a/b"}}, ""),
       "Response headers map must have exactly one pseudo-header, :status."},
      {"upper-case name", BuildResponse({{":status", "200"}, {"X-Up", "1"}}, ""),
       "Cannot parse response headers."},
      {"bad value", BuildResponse({{":status", "200"}, {"x", "a\nb"}}, ""),
       "Cannot parse response headers."},
      {"no type", BuildResponse({{":status", "200"}}, "x"),
       "Non-empty response must have a content-type header."},
      {"not an array of two", {0x83, 0x40, 0x40, 0x40}, "Array size of response must be 2."},
      {"header map not bytes", {0x82, 0x01, 0x40}, "Cannot parse response header length."},
      {"header map too big", {0x82, 0x5a, 0x00, 0x08, 0x00, 0x00}, "Response header is too big."},
      {"header map not CBOR", {0x82, 0x41, 0xa1, 0x40}, "Cannot parse response headers."},
      {"payload not bytes", Append({0x82}, Append(test::ByteString(test::Cbor([] {
         // The header map is valid, so the refusal can only come from the integer 0x01 that
         // follows it where the payload's byte string belongs.
         cbor::CborMap m;
         // The type is given explicitly because a CborValue made from a string alone is a text
         // string, as the URL keys above are.
         m[cbor::CborValue(":status", cbor::CborValue::Type::kByteString)] =
             cbor::CborValue("200", cbor::CborValue::Type::kByteString);
         return cbor::CborValue(std::move(m));
       }())), {0x01})),
       "Cannot parse response payload length."},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Three bytes in front give the response an offset other than 0, so a position counted from
    // the response instead of the source would be wrong by 3.
    Bytes data = Append(Bytes(3, 0), c.response);
    Harness h(data);
    Answer<BundleResponse> answer = h.Response(3, c.response.size());
    ASSERT_TRUE(answer.answered);
    if (!c.message) {
      ASSERT_TRUE(answer.value) << answer.message();
      // The payload is the last part of the response, so it must end where the data ends.
      EXPECT_EQ(answer.value->payload_offset + answer.value->payload_length,
                data.size());
    } else {
      EXPECT_EQ(answer.message(), c.message);
    }
  }
  // A read that comes back short.
  Harness h(Bytes(10, 0));
  // Only 5 of the 20 bytes asked for exist after offset 5.
  EXPECT_EQ(h.Response(5, 20).message(), "Error reading response header.");
}

// Checks that a header map too long for the first read costs one more read, sized from the length
// in the map's header, and that this read stays within the response's location.
TEST(WebBundleParserTest, LongHeaderMapsNeedOneExactlySizedSecondRead) {
  // About 5000 bytes of header map.
  const Bytes response = BuildResponse(
      {{":status", "200"}, {"content-type", "a/b"}, {"x-long", std::string(4960, 'v')}},
      std::string(6000 - 5000 - 3, 'p'));
  // Everything before the payload's 3-byte header and the payload.
  const size_t head_bytes = response.size() - (6000 - 5000 - 3) - 3;
  // Takes off the one-byte array header and the map's 3-byte header, a marker and two length
  // bytes.
  const size_t map_length = head_bytes - 1 - 3;
  // The map must be well beyond the 4096 bytes of the first read, or no second read would be
  // needed and the test would check nothing.
  ASSERT_GT(map_length, 4990u);
  {
    Harness h(response);
    Answer<BundleResponse> answer = h.Response(0, response.size());
    ASSERT_TRUE(answer.value) << answer.message();
    // A parser that fetched the map piece by piece would log more reads than this.
    ASSERT_EQ(h.log.reads.size(), 2u);
    EXPECT_EQ(h.log.reads[0].second, 4096u);
    // Array header, byte string header, the map and room for a header.
    EXPECT_EQ(h.log.reads[1].second, 1 + 3 + map_length + 9);
  }
  {
    // The location says 4500 bytes: the second read asks 4500 and falls short.
    Harness h(response);
    Answer<BundleResponse> answer = h.Response(0, 4500);
    EXPECT_EQ(answer.message(), "Cannot read response headers.");
    ASSERT_EQ(h.log.reads.size(), 2u);
    // Bounded by the location's length, which is less than the map and its headers need. The bytes
    // exist in the source, but they lie outside the range the caller named.
    EXPECT_EQ(h.log.reads[1].second, 4500u);
  }
}

// Covers the ways a request can end without its data: the source goes away, the parser is closed,
// or the parser is destroyed. The deferred source keeps the read open, so the request is still in
// progress when that happens.
TEST(WebBundleParserTest, DisconnectAndClose) {
  {
    Harness h(OneResponseBundle(), "", false, /*deferred=*/true);
    Answer<BundleMetadata> answer = h.Metadata();
    // Makes sure the request really is waiting; otherwise the disconnect below would have nothing
    // to answer.
    EXPECT_FALSE(answer.answered);
    h.parser->OnDataSourceDisconnected();
    ASSERT_TRUE(answer.answered);
    // An internal error, not a format error: the loss of the source says nothing about the bundle.
    EXPECT_EQ(answer.error->kind, BundleParseErrorKind::kInternalError);
    EXPECT_EQ(answer.message(), "Data source disconnected.");
    // The late read answer is dropped.
    h.source->AnswerPending();
    // Requests after the disconnect are answered at once the same way.
    Answer<BundleResponse> later = h.Response(0, 10);
    // The parser drops the new request without starting it, and its destructor gives the answer.
    // No read is made.
    ASSERT_TRUE(later.answered);
    EXPECT_EQ(later.message(), "Data source disconnected.");
  }
  {
    Harness h(OneResponseBundle(), "", false, true);
    Answer<BundleMetadata> in_flight = h.Metadata();
    bool closed = false;
    // Requests in progress are dropped before the source is told to close, and the source then
    // runs this callback.
    h.parser->Close(base::BindSingleUse([](bool* c) { *c = true; }, &closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(h.log.closed);
    EXPECT_EQ(in_flight.message(), "Data source disconnected.");
    Answer<BundleMetadata> after = h.Metadata();
    // After Close the callback is not run at all. The request counts as a breach of the interface
    // and is reported through the bad message callback, here exactly once.
    EXPECT_FALSE(after.answered);
    EXPECT_EQ(h.bad_messages,
              std::vector<std::string>{
                  "Attempt to access the closed web bundle parser"});
  }
  {
    // Destroying the parser answers what is in flight.
    Harness h(OneResponseBundle(), "", false, true);
    Answer<BundleResponse> in_flight = h.Response(0, 10);
    // The destructor drops the requests while the data source still exists. From here on h.source
    // points to a destroyed object and must not be used.
    h.parser.reset();
    EXPECT_EQ(in_flight.message(), "Data source disconnected.");
  }
}

}  // namespace
}  // namespace web_package
