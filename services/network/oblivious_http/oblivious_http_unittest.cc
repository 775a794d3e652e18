/*
 * Tests binary HTTP encoding, key configuration parsing, HPKE use and the request rules of the
 * oblivious HTTP client, largely by comparing them with JavaScript implementations run under Node.
 * Small helpers convert hex, build key configurations and start the Node scripts. The round-trip
 * tests exchange files with a gateway process through a temporary directory, so keys must be made
 * before they are parsed, the request written before the gateway answers, and the answer produced
 * before it is read. The remaining tests feed hand-made bytes or boundary values straight to the
 * parsers and step functions.
 */
#include <openssl/aead.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/hpke.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/json_reader.h"
#include "base/strings/python_oracle_for_testing.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "services/network/oblivious_http/binary_http.h"
#include "services/network/oblivious_http/oblivious_http_client.h"
#include "services/network/oblivious_http/request_steps.h"

namespace network {
namespace {

// Reads the bytes as unsigned char because a plain char may be signed, and shifting a negative
// value would give a negative index into kDigits. Byte 0xC8 yields digits 12 and 8, so "c8".
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Takes two digits at a time and drops an odd one at the end. Writing the bound as i + 1 also
// keeps an empty input from underflowing. Spaces must be removed first: std::stoi skips leading
// whitespace, so "01 4067" would be cut into "01", " 4", "06" and give 01 04 06 rather than fail.
// A pair with no digits at all makes std::stoi throw.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The span borrows the string's storage. Passing a temporary, as in Span(Unhex(x)), works within
// the statement that makes the call, because the temporary lives until that statement ends; a span
// kept in a variable needs a named string behind it.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Falls back to the current directory, so without AR_SOURCE_ROOT the tests that start Node must
// run from the top of the source tree.
std::string Root() {
  const char* root = std::getenv("AR_SOURCE_ROOT");
  return root ? root : ".";
}

// Runs the gateway script through the shell and returns its standard output. The arguments are
// spliced into the command line as they are, so callers quote paths themselves. If the pipe cannot
// be opened the result is empty and nothing is reported here; callers notice through a wrong line
// count or an empty file.
std::string Node(const std::string& args) {
  const std::string command = "node '" + Root() +
                              "/services/network/oblivious_http/test/gateway.mjs' " + args;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  // Reached after the output has been read to its end, so the child is not cut off while still
  // writing. EXPECT is used because gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns a string.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

TEST(BinaryHttpTest, RequestBytesEqualThoseOfBhttpJs) {
  struct Case {
    std::string method, url, scheme, authority, path, body;
    std::vector<std::pair<std::string, std::string>> headers;  // sorted names
  };
  // The second case has lengths above 63, which no longer fit a one-byte variable-length integer:
  // the 100-byte body is announced as 4064 and the 300-byte header value as 412c. The first case
  // stays within one-byte lengths and has an empty body.
  const std::vector<Case> cases = {
      {"GET", "https://example.test/", "https", "example.test", "/", "",
       {{"date", "Mon, 28 Dec 2026 14:00:00 GMT"}, {"host", "example.test"}}},
      {"POST", "https://example.test:8443/submit", "https", "example.test:8443",
       "/submit", std::string(100, 'b'),
       {{"content-length", "100"}, {"content-type", "text/plain"},
        {"host", "example.test:8443"}, {"x-long", std::string(300, 'v')}}},
  };
  // The JSON is assembled without escaping, so the strings in the cases must not contain quotes,
  // backslashes or control characters.
  std::string input = "{\"requests\":[";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (i) input += ",";
    input += "{\"method\":\"" + c.method + "\",\"url\":\"" + c.url + "\",\"body\":\"" +
             c.body + "\",\"headers\":[";
    for (size_t h = 0; h < c.headers.size(); ++h) {
      if (h) input += ",";
      input += "[\"" + c.headers[h].first + "\",\"" + c.headers[h].second + "\"]";
    }
    input += "]}";
  }
  input += "],\"responses\":[]}";
  std::optional<std::string> output = base::testing_oracle::RunScript(
      "node", std::string("import('") + Root() +
                  "/services/network/oblivious_http/test/bhttp_oracle.mjs');",
      input);
  ASSERT_TRUE(output.has_value());
  const std::vector<std::string> lines = base::testing_oracle::Lines(*output);
  // The script's output holds one line of hex per request, in input order. The count must be right
  // before lines[i] is used below, hence ASSERT.
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    BinaryHttpRequest request({c.method, c.scheme, c.authority, c.path});
    // Fields are added in the order listed, and the whole encoding is compared byte for byte, so a
    // case with its headers in another order would not match.
    for (const auto& [name, value] : c.headers) request.AddHeaderField(name, value);
    request.set_body(c.body);
    std::optional<std::string> encoded = request.EncodeAsKnownLength();
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(Hex(*encoded), lines[i]) << c.url;
  }
}

TEST(BinaryHttpTest, DecodesResponsesOfBhttpJsAndRefusesMalformedOnes) {
  std::optional<std::string> output = base::testing_oracle::RunScript(
      "node", std::string("import('") + Root() +
                  "/services/network/oblivious_http/test/bhttp_oracle.mjs');",
      "{\"requests\":[],\"responses\":[{\"status\":404,\"headers\":[[\"x-a\",\"1\"]],"
      "\"body\":\"nope\"},{\"status\":204,\"headers\":[]}]}");
  ASSERT_TRUE(output.has_value());
  const std::vector<std::string> lines = base::testing_oracle::Lines(*output);
  ASSERT_EQ(lines.size(), 2u);
  std::optional<BinaryHttpResponse> response =
      BinaryHttpResponse::Create(Span(Unhex(lines[0])));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status_code(), 404);
  EXPECT_EQ(response->body(), "nope");
  // Guards the call to back(), which is undefined on an empty vector. Looking at the last field
  // alone leaves room for others ahead of it.
  ASSERT_FALSE(response->header_fields().empty());
  EXPECT_EQ(response->header_fields().back(), (BinaryHttpField{"x-a", "1"}));
  response = BinaryHttpResponse::Create(Span(Unhex(lines[1])));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status_code(), 204);

  // Hand-made: an informational 103 skipped; content cut off; padding.
  const struct {
    // Spaces separate the parts: framing indicator, status, header section length, content length,
    // content, trailer length, padding. A status takes two bytes whose top bits 01 mark the size,
    // so 40c8 is 200, 4067 is 103 and 4258 is 600. Ending right after the headers is accepted as
    // an empty body. Refused are nonzero padding, a request's framing indicator 00, a status of
    // 600, and a header or content length that promises more bytes than follow.
    const char* hex;
    bool ok;
    int status;
    const char* body;
  } cases[] = {
      {"01 4067 00 40c8 00 02 6869 00", true, 200, "hi"},
      {"01 40c8 00", true, 200, ""},
      {"01 40c8 00 02 6869 00 0000", true, 200, "hi"},
      {"01 40c8 00 02 6869 00 0001", false, 0, ""},
      {"00 40c8 00 00 00", false, 0, ""},
      {"01 40c8 05 0161", false, 0, ""},
      {"01 4258 00 00 00", false, 0, ""},
      {"01 40c8 00 05 6869", false, 0, ""},
  };
  for (const auto& c : cases) {
    std::string hex = c.hex;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    std::optional<BinaryHttpResponse> r = BinaryHttpResponse::Create(Span(Unhex(hex)));
    EXPECT_EQ(r.has_value(), c.ok) << c.hex;
    // Status and body are compared only for cases meant to decode; the placeholder values of the
    // refused cases are never looked at.
    if (r && c.ok) {
      EXPECT_EQ(r->status_code(), c.status);
      EXPECT_EQ(r->body(), c.body);
    }
  }
}

// One key configuration; `suites` holds (KDF, AEAD) pairs.
std::string KeyConfigWithSuites(
    uint8_t key_id, const std::string& public_key, uint16_t kem,
    const std::vector<std::pair<uint16_t, uint16_t>>& suites) {
  // The layout is key id (1 byte), KEM (2), public key, length of the suite list in bytes (2),
  // then 4 bytes per suite, with numbers in big-endian order. The sizes are not checked, which
  // lets the tests build malformed configurations such as one with a 31-byte key.
  std::string config;
  config.push_back(static_cast<char>(key_id));
  config.push_back(static_cast<char>(kem >> 8));
  config.push_back(static_cast<char>(kem));
  config += public_key;
  const size_t suites_length = 4 * suites.size();
  config.push_back(static_cast<char>(suites_length >> 8));
  config.push_back(static_cast<char>(suites_length));
  for (const auto& [kdf, aead] : suites) {
    config.push_back(static_cast<char>(kdf >> 8));
    config.push_back(static_cast<char>(kdf));
    config.push_back(static_cast<char>(aead >> 8));
    config.push_back(static_cast<char>(aead));
  }
  // The length prefix does not count itself. With a 32-byte key and one suite the content is 1 + 2
  // + 32 + 2 + 4 = 41 bytes, so the prefix is 0029 and the result has 43 bytes. Several results
  // can be joined directly to form a concatenated list.
  std::string framed;
  framed.push_back(static_cast<char>(config.size() >> 8));
  framed.push_back(static_cast<char>(config.size()));
  return framed + config;
}

// The default values form a configuration the parser accepts, so a test can alter one argument and
// know that this argument caused the refusal.
std::string KeyConfig(uint8_t key_id, const std::string& public_key,
                      uint16_t kem = 0x20, uint16_t kdf = 1, uint16_t aead = 1) {
  return KeyConfigWithSuites(key_id, public_key, kem, {{kdf, aead}});
}

TEST(ObliviousHttpKeyConfigsTest, ParsesAndPrefersTheHighestKeyId) {
  const std::string a(32, 'a'), b(32, 'b');
  std::optional<ObliviousHttpKeyConfigs> configs =
      ObliviousHttpKeyConfigs::ParseConcatenatedKeys(Span(KeyConfig(1, a) + KeyConfig(9, b)));
  ASSERT_TRUE(configs.has_value());
  EXPECT_EQ(configs->NumKeys(), 2u);
  EXPECT_EQ(configs->PreferredConfig().key_id, 9);
  EXPECT_EQ(configs->GetPublicKeyForId(1), a);
  EXPECT_FALSE(configs->GetPublicKeyForId(2).has_value());
  // In order: no input; a prefix announcing 41 bytes with only 18 behind it; a key one byte short;
  // another KEM; another KDF; two AEADs that cannot be used; and an empty suite list. With the
  // short key, a reader taking 32 bytes swallows the first byte of the suite length and then reads
  // 0400, or 1024, with 3 bytes left.
  for (const std::string& bad :
       {std::string(), KeyConfig(1, a).substr(0, 20), KeyConfig(1, std::string(31, 'a')),
        KeyConfig(1, a, 0x10), KeyConfig(1, a, 0x20, 2), KeyConfig(1, a, 0x20, 1, 4),
        KeyConfig(1, a, 0x20, 1, 0xFFFF),
        KeyConfigWithSuites(1, a, 0x20, {})}) {
    EXPECT_FALSE(ObliviousHttpKeyConfigs::ParseConcatenatedKeys(Span(bad)).has_value())
        << Hex(bad);
  }
  // Suites this side cannot use (an unassigned AEAD, the export-only one,
  // another KDF) beside one it can are passed over, first or last; the
  // usable one is the configuration's.
  for (const auto& suites : std::vector<std::vector<std::pair<uint16_t, uint16_t>>>{
           {{1, 4}, {1, 1}}, {{1, 1}, {1, 0xFFFF}}, {{2, 1}, {1, 4}, {3, 2}, {1, 1}}}) {
    std::optional<ObliviousHttpKeyConfigs> mixed =
        ObliviousHttpKeyConfigs::ParseConcatenatedKeys(
            Span(KeyConfigWithSuites(4, a, 0x20, suites)));
    ASSERT_TRUE(mixed.has_value());
    // Unusable suites are removed from the parsed configuration, not merely skipped when choosing,
    // so a caller may take suites[0] without testing it again.
    ASSERT_EQ(mixed->PreferredConfig().suites.size(), 1u);
    EXPECT_EQ(mixed->PreferredConfig().suites[0].aead_id, 1);
    EXPECT_EQ(mixed->PreferredConfig().suites[0].kdf_id, 1);
  }
  // AES-256-GCM and ChaCha20-Poly1305 are usable alone; of several usable
  // suites the gateway's first is the one a request names.
  for (const auto& [suites, first] :
       std::vector<std::pair<std::vector<std::pair<uint16_t, uint16_t>>, uint16_t>>{
           {{{1, 2}}, 2}, {{{1, 3}}, 3}, {{{1, 3}, {1, 1}}, 3}}) {
    std::optional<ObliviousHttpKeyConfigs> usable =
        ObliviousHttpKeyConfigs::ParseConcatenatedKeys(
            Span(KeyConfigWithSuites(5, a, 0x20, suites)));
    ASSERT_TRUE(usable.has_value());
    EXPECT_EQ(usable->PreferredConfig().suites.size(), suites.size());
    EXPECT_EQ(usable->PreferredConfig().suites[0].aead_id, first);
  }
}

// The HPKE steps with the ephemeral key of RFC 9180's first test case: the
// encapsulated key is the case's pkEm, and the sealed text and the export
// agree with the independent implementation in @hpke/core.
TEST(ObliviousHttpClientTest, HpkeStepsAgreeWithHpkeCore) {
  const std::string pk_r = Unhex("3948cfe0ad1ddb695d780e59077195da6c56506b207329794b1ff5eb2600b3d6");
  // Stays as hex because it is only passed on to the Node command, whereas the BoringSSL call
  // below takes sk_e as bytes.
  const std::string ikm_e = "7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234";
  // With X25519 the test seed is the ephemeral private key itself.
  const std::string sk_e = Unhex("52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736");
  const std::string info = Unhex("4f6465206f6e2061204772656369616e2055726e");
  const std::string plaintext = "Beauty is truth, truth beauty";

  bssl::ScopedEVP_HPKE_CTX ctx;
  uint8_t enc[EVP_HPKE_MAX_ENC_LENGTH];
  size_t enc_length = 0;
  ASSERT_TRUE(EVP_HPKE_CTX_setup_sender_with_seed_for_testing(
      ctx.get(), enc, &enc_length, sizeof(enc), EVP_hpke_x25519_hkdf_sha256(),
      EVP_hpke_hkdf_sha256(), EVP_hpke_aes_128_gcm(), Span(pk_r).data(), pk_r.size(),
      Span(info).data(), info.size(), Span(sk_e).data(), sk_e.size()));
  const std::string enc_text(reinterpret_cast<char*>(enc), enc_length);
  EXPECT_EQ(Hex(enc_text), "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431");
  // Leaves room for the 16-byte AES-GCM tag after the ciphertext: 29 bytes of text become 45. The
  // sealing call is given this size as its limit and reports what it wrote in sealed_length.
  std::string sealed(plaintext.size() + 16, '\0');
  size_t sealed_length = 0;
  ASSERT_TRUE(EVP_HPKE_CTX_seal(ctx.get(), reinterpret_cast<uint8_t*>(sealed.data()),
                                &sealed_length, sealed.size(), Span(plaintext).data(),
                                plaintext.size(), nullptr, 0));
  // Exported with an empty context, and the text above is sealed without associated data; the
  // other side has to use the same empty values for the lines to agree.
  uint8_t exported[32];
  ASSERT_TRUE(EVP_HPKE_CTX_export(ctx.get(), exported, sizeof(exported), nullptr, 0));

  const std::vector<std::string> lines = base::testing_oracle::Lines(
      Node("seal " + Hex(pk_r) + " " + ikm_e + " " + Hex(info) + " " + Hex(plaintext)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Hex(enc_text));
  EXPECT_EQ(lines[1], Hex(sealed.substr(0, sealed_length)));
  EXPECT_EQ(lines[2], Hex(std::string(reinterpret_cast<char*>(exported), 32)));
}

// A file that cannot be opened yields an empty string, not an error. After a failed Node run this
// shows up later, for instance when ParseConcatenatedKeys refuses empty input.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A request through a gateway made of @hpke/core and bhttp-js: the gateway
// sees the inner request and answers 404 inside the encapsulation.
TEST(ObliviousHttpClientTest, RoundTripThroughANodeGateway) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/zv_ohttp_XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  Node("keys '" + dir + "'");
  std::optional<ObliviousHttpKeyConfigs> configs =
      ObliviousHttpKeyConfigs::ParseConcatenatedKeys(Span(ReadFile(dir + "/key_config")));
  ASSERT_TRUE(configs.has_value());
  const OhttpKeyConfig& config = configs->PreferredConfig();
  std::optional<ObliviousHttpClient> client =
      ObliviousHttpClient::Create(*configs->GetPublicKeyForId(config.key_id), config);
  ASSERT_TRUE(client.has_value());

  ObliviousRequestBody body{"name=value", "application/x-www-form-urlencoded"};
  BinaryHttpRequest inner = BuildInnerRequest(
      url::CanonicalURL("https://resource.test:8443/form"), "POST", body,
      "Mon, 28 Dec 2026 14:00:00 GMT", {{"X-Token", "t"}});
  std::optional<std::string> plaintext = inner.EncodeAsKnownLength();
  ASSERT_TRUE(plaintext.has_value());
  std::optional<ObliviousHttpRequest> request = client->CreateObliviousHttpRequest(*plaintext);
  ASSERT_TRUE(request.has_value());
  {
    // The inner block closes the stream, and so flushes the file, before the gateway process is
    // started to read it.
    std::ofstream out(dir + "/request", std::ios::binary);
    out << request->encapsulated;
  }
  Node("answer '" + dir + "' 404");

  std::optional<base::DictValue> seen = base::JsonReadDict(ReadFile(dir + "/seen.json"), 0);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*base::DictFindString(*seen, "method"), "POST");
  EXPECT_EQ(*base::DictFindString(*seen, "url"), "https://resource.test:8443/form");
  EXPECT_EQ(*base::DictFindString(*seen, "body"), "name=value");

  std::optional<std::string> opened =
      client->DecryptObliviousHttpResponse(ReadFile(dir + "/response"), request->context);
  ASSERT_TRUE(opened.has_value());
  std::optional<BinaryHttpResponse> response = BinaryHttpResponse::Create(Span(*opened));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status_code(), 404);
  EXPECT_EQ(response->body(), "gateway says 404");
  // The status line in this text reads 200 Success although the inner response is a 404. The inner
  // status therefore has to be taken from status_code(), not from the header text.
  std::optional<std::string> header_text = InnerResponseHeaderText(*response);
  ASSERT_TRUE(header_text.has_value());
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(header_text->rfind("HTTP/1.1 200 Success\r\n", 0), 0u);
  EXPECT_NE(header_text->find("x-gateway: node\r\n"), std::string::npos);

  // Another request's context cannot open this response; nor can a
  // damaged response be opened.
  std::optional<ObliviousHttpRequest> other = client->CreateObliviousHttpRequest("x");
  EXPECT_FALSE(client->DecryptObliviousHttpResponse(ReadFile(dir + "/response"), other->context));
  std::string damaged = ReadFile(dir + "/response");
  // The last byte belongs to the AEAD tag, so a single flipped bit is enough to make
  // authentication fail.
  damaged.back() ^= 1;
  EXPECT_FALSE(client->DecryptObliviousHttpResponse(damaged, request->context));

  // The response record opens the same bytes without the client, and
  // refuses what the client refuses: an empty context, another request's
  // context, an altered ciphertext, and a response shorter than its nonce
  // and tag.
  const std::string response_bytes = ReadFile(dir + "/response");
  std::optional<ObliviousHttpResponse> record =
      ObliviousHttpResponse::CreateClientObliviousResponse(response_bytes,
                                                           request->context);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->GetPlaintextData(), *opened);
  EXPECT_FALSE(ObliviousHttpResponse::CreateClientObliviousResponse(
      response_bytes, ObliviousHttpRequestContext()));
  EXPECT_FALSE(ObliviousHttpResponse::CreateClientObliviousResponse(
      response_bytes, other->context));
  EXPECT_FALSE(ObliviousHttpResponse::CreateClientObliviousResponse(
      damaged, request->context));
  // 16 nonce bytes and a 16-byte tag are the least a response holds.
  for (size_t cut : {size_t{0}, size_t{31}, size_t{32}}) {
    EXPECT_FALSE(ObliviousHttpResponse::CreateClientObliviousResponse(
        response_bytes.substr(0, cut), request->context))
        << cut;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Every AEAD a key configuration may name: the request names the suite,
// is sealed with its AEAD, and the response comes back under a nonce of
// max(Nk, Nn) bytes and that AEAD's key.
TEST(ObliviousHttpClientTest, EveryAeadRoundTripsThroughANodeGateway) {
  const struct {
    const char* name;
    // Also written as the last digit of the expected request header. For id 2 that header is 07
    // 0020 0001 0002: the gateway's key id 7, then KEM, KDF and AEAD. Appending a decimal number
    // works as long as ids stay below 10.
    uint16_t aead_id;
    // The larger of key and nonce size: AES-128-GCM has 16 and 12, the other two 32 and 12. With
    // the 16-byte tag the shortest responses are 32 and 48 bytes, so the cut below, at nonce + 15,
    // leaves 31 or 47, one byte too few.
    size_t response_nonce;
  } kAeads[] = {{"aes128", 1, 16}, {"aes256", 2, 32}, {"chacha20", 3, 32}};
  for (const auto& aead : kAeads) {
    SCOPED_TRACE(aead.name);
    char pattern[] = "/tmp/zv_ohttp_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string dir = pattern;
    Node("keys '" + dir + "' " + aead.name);
    std::optional<ObliviousHttpKeyConfigs> configs =
        ObliviousHttpKeyConfigs::ParseConcatenatedKeys(Span(ReadFile(dir + "/key_config")));
    ASSERT_TRUE(configs.has_value());
    const OhttpKeyConfig& config = configs->PreferredConfig();
    std::optional<ObliviousHttpClient> client =
        ObliviousHttpClient::Create(*configs->GetPublicKeyForId(config.key_id), config);
    ASSERT_TRUE(client.has_value());
    BinaryHttpRequest inner = BuildInnerRequest(
        url::CanonicalURL("https://resource.test/a"), "GET", std::nullopt,
        "Mon, 28 Dec 2026 14:00:00 GMT", {});
    std::optional<std::string> plaintext = inner.EncodeAsKnownLength();
    ASSERT_TRUE(plaintext.has_value());
    std::optional<ObliviousHttpRequest> request =
        client->CreateObliviousHttpRequest(*plaintext);
    ASSERT_TRUE(request.has_value());
    // key id, KEM, KDF, AEAD
    EXPECT_EQ(Hex(request->encapsulated.substr(0, 7)),
              "0700200001000" + std::to_string(aead.aead_id));
    {
      std::ofstream out(dir + "/request", std::ios::binary);
      out << request->encapsulated;
    }
    Node("answer '" + dir + "' 201");
    const std::string response_bytes = ReadFile(dir + "/response");
    std::optional<std::string> opened =
        client->DecryptObliviousHttpResponse(response_bytes, request->context);
    ASSERT_TRUE(opened.has_value());
    std::optional<BinaryHttpResponse> response = BinaryHttpResponse::Create(Span(*opened));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status_code(), 201);
    EXPECT_EQ(response->body(), "gateway says 201");
    // The least a response holds is its nonce and a 16-byte tag.
    EXPECT_FALSE(ObliviousHttpResponse::CreateClientObliviousResponse(
        response_bytes.substr(0, aead.response_nonce + 15), request->context));
    std::system(("rm -rf '" + dir + "'").c_str());
  }
}

// CheckObliviousRequest returns the error text, or nullopt if the request is acceptable. In the
// first call both URLs are bad and the relay's message is expected, which fixes the order of those
// two checks. Methods are tested by length, 16 characters being the most allowed, so an unknown
// name passes.
TEST(ObliviousRequestStepsTest, Limits) {
  const url::CanonicalURL relay("https://relay.test/"), resource("https://resource.test/");
  EXPECT_EQ(CheckObliviousRequest(url::CanonicalURL("http://relay.test/"),
                                  url::CanonicalURL("nonsense"), "GET", 1, std::nullopt),
            "Invalid OHTTP Relay URL");
  EXPECT_EQ(CheckObliviousRequest(relay, url::CanonicalURL("http://resource.test/"), "GET", 1,
                                  std::nullopt),
            "Invalid OHTTP Resource URL");
  EXPECT_EQ(CheckObliviousRequest(relay, resource, std::string(16, 'M'), 1, std::nullopt),
            std::nullopt);
  EXPECT_EQ(CheckObliviousRequest(relay, resource, std::string(17, 'M'), 1, std::nullopt),
            "Invalid OHTTP Method");
  EXPECT_EQ(CheckObliviousRequest(relay, resource, "GET", -1, std::nullopt),
            "Invalid OHTTP Traffic Annotation");
  // Content and type both start exactly at their limits, which are still allowed. Each is then
  // lengthened by one in turn, and the content is restored before the type grows, so that only one
  // limit is exceeded at a time.
  ObliviousRequestBody body{std::string(kMaxObliviousBodyLength, 'x'), std::string(256, 't')};
  EXPECT_EQ(CheckObliviousRequest(relay, resource, "POST", 1, body), std::nullopt);
  body.content.push_back('x');
  EXPECT_EQ(CheckObliviousRequest(relay, resource, "POST", 1, body), "Request body too large");
  body.content.pop_back();
  body.content_type.push_back('t');
  EXPECT_EQ(CheckObliviousRequest(relay, resource, "POST", 1, body), "Content-Type too large");
}

TEST(ObliviousRequestStepsTest, InnerRequestAndPadding) {
  BinaryHttpRequest request = BuildInnerRequest(
      url::CanonicalURL("https://resource.test/a/b?q=1#frag"), "GET",
      ObliviousRequestBody{"", "text/plain"}, "D", {{"X-Extra", "1"}});
  // The host goes without a port when the URL has the default one. The path keeps the query but
  // loses the fragment, which is not sent to servers, and the extra header's name arrives in lower
  // case.
  EXPECT_EQ(request.control_data().authority, "resource.test");
  EXPECT_EQ(request.control_data().path, "/a/b?q=1");
  EXPECT_EQ(request.control_data().scheme, "https");
  // Empty content adds neither type nor length.
  EXPECT_EQ(request.header_fields(),
            (std::vector<BinaryHttpField>{{"host", "resource.test"}, {"date", "D"}, {"x-extra", "1"}}));
  BinaryHttpRequest with_port = BuildInnerRequest(
      url::CanonicalURL("https://resource.test:444/"), "POST",
      ObliviousRequestBody{"abc", ""}, "D", {});
  EXPECT_EQ(with_port.control_data().authority, "resource.test:444");
  // Nonempty content adds both fields after host and date, even when the type is an empty string.
  // The length is that of the content, 3 for "abc".
  EXPECT_EQ(with_port.header_fields()[2], (BinaryHttpField{"content-type", ""}));
  EXPECT_EQ(with_port.header_fields()[3], (BinaryHttpField{"content-length", "3"}));
  EXPECT_EQ(with_port.body(), "abc");
  // The default port, written out, is dropped by the URL parser.
  EXPECT_EQ(BuildInnerRequest(url::CanonicalURL("https://resource.test:443/"), "GET",
                              std::nullopt, "D", {})
                .control_data()
                .authority,
            "resource.test");

  // The members are: add a random amount, the mean of that amount, and round up to a power of two.
  // With rounding alone 70 becomes 128, 128 stays as it is, and 0 becomes 1, the smallest power of
  // two.
  ObliviousPaddingParams power{false, 0, true};
  EXPECT_EQ(PaddedLength(70, power, 0.5), 128u);
  EXPECT_EQ(PaddedLength(128, power, 0.5), 128u);
  EXPECT_EQ(PaddedLength(0, power, 0.5), 1u);
  EXPECT_EQ(PaddedLength(70, ObliviousPaddingParams{}, 0.5), 70u);
  // ceil(-ln(1 - 0.5) x 100) = 70.
  EXPECT_EQ(PaddedLength(10, ObliviousPaddingParams{true, 100, false}, 0.5), 80u);
  // The random part is added before rounding: 10 + 70 = 80, then up to 128. A draw of 0.0 adds
  // nothing, since ln(1) is 0.
  EXPECT_EQ(PaddedLength(10, ObliviousPaddingParams{true, 100, true}, 0.5), 128u);
  EXPECT_EQ(PaddedLength(10, ObliviousPaddingParams{true, 100, false}, 0.0), 10u);
}

// Decoding and validation are separate steps. BinaryHttpResponse::Create accepts all three
// messages because their lengths are consistent, and InnerResponseHeaderText is what refuses a bad
// name or value. This matters because the header text separates fields by line breaks, so a line
// feed inside a value could pass for the start of another field.
TEST(ObliviousRequestStepsTest, InnerResponseFieldsMustBeValid) {
  const struct {
    const char* hex;
    bool ok;
  } cases[] = {
      {"0140c80a0161016203782d6301640000", true},   // a: b, x-c: d
      {"0140c806036120620178 0000", false},          // name "a b"
      {"0140c8050161020a62 0000", false},           // value with LF
  };
  for (const auto& c : cases) {
    std::string hex = c.hex;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    std::optional<BinaryHttpResponse> response = BinaryHttpResponse::Create(Span(Unhex(hex)));
    ASSERT_TRUE(response.has_value()) << c.hex;
    EXPECT_EQ(InnerResponseHeaderText(*response).has_value(), c.ok) << c.hex;
  }
}

}  // namespace
}  // namespace network
