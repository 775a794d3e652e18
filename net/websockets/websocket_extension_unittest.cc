/*
 * Tests the extension list parser and the permessage-deflate parameters read from its records.
 * Tables drive the parsing tests, each row pairing a text with its expected outcome. The parameter
 * rows go through the list parser first, so text, record and parameters are exercised together,
 * and offers that parse are rendered back to text for comparison.
 */
#include "net/websockets/websocket_extension.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/websockets/websocket_deflate_parameters.h"

namespace net {
namespace {

using Param = WebSocketExtensionParam;

TEST(WebSocketExtensionTest, Grammar) {
  const struct {
    std::string value;
    // An empty list stands for rejected text as well as for empty text. In the row with b@d, Token
    // stops after b, no separator matches the @ and Parse is short of the end, so foo and bar are
    // dropped too.
    std::vector<WebSocketExtensionRecord> records;
  } cases[] = {
      {"permessage-deflate", {{"permessage-deflate", {}}}},
      {" \tpermessage-deflate\t ", {{"permessage-deflate", {}}}},
      {"foo; a=1, bar; b=\"x\\y\"",
       {{"foo", {{"a", "1"}}}, {"bar", {{"b", "xy"}}}}},
      {"foo ;a ; b = \"c\" ,bar", {{"foo", {{"a", ""}, {"b", "c"}}}, {"bar", {}}}},
      {"", {}},
      {"foo,", {}},
      {",foo", {}},
      {"foo,,bar", {}},
      {"foo bar", {}},
      {"foo;", {}},
      {"foo; a=", {}},
      {"foo; a=\"\"", {}},
      {"foo; a=\"b c\"", {}},
      {"foo; a=\"b", {}},
      {"foo; a=\"b\\", {}},
      {"foo; a=\"\\\"\"", {}},
      {"foo, bar, b@d", {}},  // No partial result.
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.records, WebSocketExtensionListParser::Parse(c.value))
        << c.value;
  }
}

TEST(WebSocketExtensionTest, ToString) {
  EXPECT_EQ("foo", (WebSocketExtensionRecord{"foo", {}}).ToString());
  EXPECT_EQ("foo; a; b=2",
            (WebSocketExtensionRecord{"foo", {{"a", ""}, {"b", "2"}}}).ToString());
  // The empty name wins over the parameter, and nothing is rendered.
  EXPECT_EQ("", (WebSocketExtensionRecord{"", {{"a", "1"}}}).ToString());
}

TEST(WebSocketDeflateParametersTest, Parameters) {
  const std::string kInvalidClientBits =
      "Received invalid client_max_window_bits parameter";
  const struct {
    std::string offer;
    std::string error;  // Empty when it parses.
  } cases[] = {
      {"permessage-deflate; client_max_window_bits", ""},
      {"permessage-deflate; client_max_window_bits=8", ""},
      {"permessage-deflate; client_max_window_bits=15", ""},
      {"permessage-deflate; client_max_window_bits=7", kInvalidClientBits},
      {"permessage-deflate; client_max_window_bits=16", kInvalidClientBits},
      {"permessage-deflate; client_max_window_bits=09", kInvalidClientBits},
      {"permessage-deflate; client_max_window_bits=+9", kInvalidClientBits},
      {"permessage-deflate; client_max_window_bits=a", kInvalidClientBits},
      {"permessage-deflate; client_max_window_bits=99999999999",
       kInvalidClientBits},
      {"permessage-deflate; server_max_window_bits",
       "Received invalid server_max_window_bits parameter"},
      {"permessage-deflate; server_no_context_takeover=1",
       "Received invalid server_no_context_takeover parameter"},
      {"permessage-deflate; server_no_context_takeover; "
       "server_no_context_takeover",
       "Received duplicate permessage-deflate extension parameter "
       "server_no_context_takeover"},
      {"permessage-deflate; client_max_window_bits; client_max_window_bits=9",
       "Received duplicate permessage-deflate extension parameter "
       "client_max_window_bits"},
      {"Permessage-Deflate", "extension name doesn't match"},
      {"permessage-deflate; max_window_bits=9",
       "Received an unexpected permessage-deflate extension parameter"},
  };
  for (const auto& c : cases) {
    const std::vector<WebSocketExtensionRecord> records =
        WebSocketExtensionListParser::Parse(c.offer);
    // Must stop the test on a mismatch, since records[0] is read below.
    ASSERT_EQ(1u, records.size()) << c.offer;
    PermessageDeflateParameters parameters;
    // A start value other than the default: no accepted offer names server_no_context_takeover, so
    // a mode left over from here would show up in the rendered text and fail the comparison below.
    parameters.server_context_mode = DeflateContextMode::kResetEachMessage;
    std::string error;
    // The error column doubles as the expected result: an empty text means that the call must
    // return true.
    EXPECT_EQ(c.error.empty(),
              ParsePermessageDeflateParameters(records[0], &parameters, &error))
        << c.offer;
    EXPECT_EQ(c.error, error) << c.offer;
    if (!c.error.empty()) continue;
    // The parse starts from the defaults and round-trips through the text.
    EXPECT_EQ(c.offer, parameters.ToExtension().ToString());
  }
}

TEST(WebSocketDeflateParametersTest, ResponsesAndRendering) {
  PermessageDeflateParameters parameters;
  std::string error;
  EXPECT_TRUE(parameters.IsValidAsResponse(&error));
  EXPECT_EQ("permessage-deflate", parameters.ToExtension().ToString());
  // Marks the parameter as present without a value, which an offer may do but a response may not.
  parameters.client_max_window_bits.specified = true;
  EXPECT_FALSE(parameters.IsValidAsResponse(&error));
  EXPECT_EQ("client_max_window_bits must have value", error);
  parameters.client_max_window_bits = {10, true, true};
  parameters.server_max_window_bits = {9, true, true};
  parameters.server_context_mode = DeflateContextMode::kResetEachMessage;
  parameters.client_context_mode = DeflateContextMode::kResetEachMessage;
  // The message of the failed call may still be in error, so only the result is checked here.
  EXPECT_TRUE(parameters.IsValidAsResponse(&error));
  // The order of the text is fixed: both takeover flags, then the server's bits, then the
  // client's, although the client's bits were set first.
  EXPECT_EQ(
      "permessage-deflate; server_no_context_takeover; "
      "client_no_context_takeover; server_max_window_bits=9; "
      "client_max_window_bits=10",
      DeflateParametersToExtension(parameters).ToString());
}

// Checks the syntax of the number alone: 2147483647, the largest 32-bit int, passes here, although
// an offer with 16 is refused above. One more overflows, and a sign, a leading zero or a trailing
// space is refused.
TEST(WebSocketDeflateParametersTest, WindowBitsValue) {
  const struct {
    std::string text;
    bool ok;
    int value;
  } cases[] = {{"8", true, 8},       {"15", true, 15}, {"2147483647", true, 2147483647},
               {"2147483648", false, 0}, {"", false, 0}, {"0", false, 0},
               {"08", false, 0},     {"+8", false, 0}, {"-8", false, 0},
               {"8 ", false, 0}};
  for (const auto& c : cases) {
    int value = 0;
    EXPECT_EQ(c.ok, ParseWindowBitsValue(c.text, &value)) << c.text;
    // What a failed call leaves in value is left open.
    if (c.ok) {
      EXPECT_EQ(c.value, value);
    }
  }
}

}  // namespace
}  // namespace net
