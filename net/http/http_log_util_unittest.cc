/*
 * Checks log redaction, the challenge tokenizer it depends on, and the names given to connection
 * protocols. The tests are mostly tables of input and expected text, and values without a name are
 * expected to end the process.
 */
#include "net/http/http_log_util.h"

#include "gtest/gtest.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_connection_info.h"

namespace net {
namespace {

TEST(HttpLogUtilTest, RedactHeaderForNetLog) {
  struct Case {
    const char* name;
    const char* value;
    const char* logged;
  } cases[] = {
      {"Set-Cookie", "a=b", "[3 bytes were stripped]"},
      {"AUTHORIZATION", "Basic dXNlcjpwdw==", "[18 bytes were stripped]"},
      {"Cookie", "", ""},
      {"WWW-Authenticate", "Negotiate abcd", "Negotiate [4 bytes were stripped]"},
      {"Proxy-Authenticate", "  NTLM  tok  ", "  NTLM  [3 bytes were stripped]  "},
      {"WWW-Authenticate", "Basic realm=\"x\"", "Basic realm=\"x\""},
      {"WWW-Authenticate", "Digest nonce=\"n\"", "Digest nonce=\"n\""},
      {"WWW-Authenticate", "Negotiate a, Basic realm=b",
       "Negotiate a, Basic realm=b"},
      {"WWW-Authenticate", "Negotiate", "Negotiate"},
      {"Content-Type", "text/html", "text/html"},
  };
  // Each row runs twice: the default mode must give `logged`, and the sensitive mode must give the
  // value back unchanged. The row's name and value are streamed so that a failure shows which row
  // it was.
  for (const Case& c : cases) {
    EXPECT_EQ(RedactHeaderForNetLog(NetLogCaptureMode::kDefault, c.name, c.value),
              c.logged)
        << c.name << ": " << c.value;
    EXPECT_EQ(RedactHeaderForNetLog(NetLogCaptureMode::kIncludeSensitive, c.name,
                                    c.value),
              c.value);
  }
}

TEST(AuthChallengeTokenizerTest, SchemeParamsAndPairs) {
  // The input mixes case, outer blanks and a comma inside quotes: the scheme comes out in lower
  // case, and the quoted comma does not split the pair.
  AuthChallengeTokenizer digest("  DiGeSt  realm=\"a, b\", qop=auth \t");
  EXPECT_EQ(digest.Scheme(), "digest");
  EXPECT_EQ(digest.Params(), "realm=\"a, b\", qop=auth");
  HttpText::PairCursor pairs = digest.ParamPairs();
  ASSERT_TRUE(pairs.GetNext());
  EXPECT_EQ(pairs.value(), "a, b");
  ASSERT_TRUE(pairs.GetNext());
  EXPECT_EQ(pairs.name(), "qop");
  EXPECT_FALSE(pairs.GetNext());
  // valid() after the last pair tells a clean end from a stop at malformed text.
  EXPECT_TRUE(pairs.valid());

  AuthChallengeTokenizer empty(" \t ");
  EXPECT_EQ(empty.Scheme(), "");
  EXPECT_EQ(empty.Params(), "");

  // Padding is dropped only while the length is not a multiple of four.
  EXPECT_EQ(AuthChallengeTokenizer("Negotiate abcde==").Base64Param(), "abcde");
  // Six characters lose one "=" to make five and another to make four, where the trimming stops.
  // "ab==" has four already and keeps both.
  EXPECT_EQ(AuthChallengeTokenizer("Negotiate abcd==").Base64Param(), "abcd");
  EXPECT_EQ(AuthChallengeTokenizer("Negotiate ab==").Base64Param(), "ab==");
}

TEST(HttpConnectionInfoTest, Names) {
  struct Case {
    int32_t value;
    const char* name;
  } cases[] = {{0, "unknown"},          {1, "http/1.1"},
               {4, "h2"},               {6, "h2"},
               {7, "h2"},               {5, "http/2+quic"},
               {10, "http/2+quic/32"},  {21, "http/2+quic/43"},
               {22, "h3-Q099"},         {26, "http/2+quic/47"},
               {27, "http2+quic/999"},  {34, "h3-T099"},
               {40, "h3"},              {42, "h3/quic2draft08"}};
  // Several values share one name, such as 4, 6 and 7 for "h2", so a name cannot be mapped back to
  // its value.
  for (const Case& c : cases)
    EXPECT_EQ(ConnectionProtocolName(c.value), c.name) << c.value;
  EXPECT_EQ(ProtocolFamilyName(ConnectionProtocolFamily(40)), "Http3");
  EXPECT_EQ(ProtocolFamilyName(ConnectionProtocolFamily(9)), "Http1");
  // 2 lies in a gap between named values and 43 lies past the last one in the table.
  EXPECT_DEATH(ConnectionProtocolName(2), "without a name");
  EXPECT_DEATH(ConnectionProtocolName(43), "without a name");
}

}  // namespace
}  // namespace net
