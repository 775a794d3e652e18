#include "net/log/net_log_values.h"

#include <cstdint>
#include <string>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace net {
namespace {

// As the log files write numbers: integral doubles as integers.
std::string Json(base::ValueRef value) {
  return base::JsonWriteToString(base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
                                 base::JSON_MAX_DEPTH, value)
      .value();
}

TEST(NetLogValuesTest, StringValueEscapesOnlyNonAsciiText) {
  EXPECT_EQ(Json(NetLogStringValue("abc")), R"("abc")");
  // A percent sign in ASCII text stays as it is.
  EXPECT_EQ(base::ValueGetString(NetLogStringValue("100%")), "100%");
  EXPECT_EQ(base::ValueGetString(NetLogStringValue("\xC3\xA9")),
            "%ESCAPED:\xE2\x80\x8B %C3%A9");
  EXPECT_EQ(base::ValueGetString(NetLogStringValue("5% \xFF")),
            "%ESCAPED:\xE2\x80\x8B 5%25 %FF");
}

TEST(NetLogValuesTest, NumberValueKinds) {
  struct Case {
    base::Value value;
    base::ValueKind kind;
    std::string json;
  };
  const int64_t two_53 = int64_t{1} << 53;
  Case cases[] = {
      {NetLogNumberValue(int64_t{2147483647}), base::ValueKind::kInt,
       "2147483647"},
      {NetLogNumberValue(int64_t{-2147483648}), base::ValueKind::kInt,
       "-2147483648"},
      {NetLogNumberValue(int64_t{2147483648}), base::ValueKind::kDouble,
       "2147483648"},
      {NetLogNumberValue(two_53 - 1), base::ValueKind::kDouble,
       "9007199254740991"},
      {NetLogNumberValue(two_53), base::ValueKind::kString,
       R"("9007199254740992")"},
      {NetLogNumberValue(-two_53), base::ValueKind::kString,
       R"("-9007199254740992")"},
      {NetLogNumberValue(uint64_t{2147483647}), base::ValueKind::kInt,
       "2147483647"},
      {NetLogNumberValue(uint64_t{2147483648}), base::ValueKind::kDouble,
       "2147483648"},
      {NetLogNumberValue(UINT64_MAX), base::ValueKind::kString,
       R"("18446744073709551615")"},
      {NetLogNumberValue(uint32_t{4294967295}), base::ValueKind::kDouble,
       "4294967295"},
      {NetLogNumberValue(uint32_t{7}), base::ValueKind::kInt, "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind) << c.json;
    EXPECT_EQ(Json(c.value), c.json);
  }
}

TEST(NetLogValuesTest, BinaryValueIsBase64) {
  EXPECT_EQ(base::ValueGetString(NetLogBinaryValue("\x00\xFF"
                                                   "ab",
                                                   4)),
            "AP9hYg==");
  EXPECT_EQ(base::ValueGetString(NetLogBinaryValue(nullptr, 0)), "");
  EXPECT_DEATH(NetLogBinaryValue(nullptr, 1), "null bytes");
}

TEST(NetLogValuesTest, UrlCredentialsAreRedactedBelowIncludeSensitive) {
  const url::CanonicalURL with_both("http://user:pass@host.test/path");
  for (NetLogCaptureMode mode :
       {NetLogCaptureMode::kHeavilyRedacted, NetLogCaptureMode::kDefault}) {
    EXPECT_EQ(NetLogUrlText(with_both, mode),
              "http://host.test/path (credentials redacted)");
  }
  for (NetLogCaptureMode mode :
       {NetLogCaptureMode::kIncludeSensitive, NetLogCaptureMode::kEverything}) {
    EXPECT_EQ(NetLogUrlText(with_both, mode), with_both.spec());
  }
  // An empty password still counts as a credential.
  EXPECT_EQ(NetLogUrlText(url::CanonicalURL("http://user:@h.test/"),
                          NetLogCaptureMode::kDefault),
            "http://h.test/ (credentials redacted)");
  EXPECT_EQ(NetLogUrlText(url::CanonicalURL("https://h.test/a?b"),
                          NetLogCaptureMode::kDefault),
            "https://h.test/a?b");
}

TEST(NetLogValuesTest, BytesTransferredCarryPayloadOnlyInEverything) {
  const char kBytes[] = "hello";
  auto json = [&](int count, NetLogCaptureMode mode) {
    return Json(NetLogBytesTransferredParams(count, kBytes, mode));
  };
  EXPECT_EQ(json(5, NetLogCaptureMode::kIncludeSensitive),
            R"({"byte_count":5})");
  EXPECT_EQ(json(5, NetLogCaptureMode::kEverything),
            R"({"byte_count":5,"bytes":"aGVsbG8="})");
  EXPECT_EQ(json(0, NetLogCaptureMode::kEverything), R"({"byte_count":0})");
}

TEST(NetLogValuesTest, SingleKeyParams) {
  EXPECT_EQ(Json(NetLogParamsWithInt("n", -3)), R"({"n":-3})");
  EXPECT_EQ(Json(NetLogParamsWithInt64("size", int64_t{1} << 40)),
            R"({"size":1099511627776})");
  EXPECT_EQ(Json(NetLogParamsWithBool("b", true)), R"({"b":true})");
  EXPECT_EQ(Json(NetLogParamsWithString("s", "x\xC3\xA9")),
            "{\"s\":\"x\xC3\xA9\"}");
}

}  // namespace
}  // namespace net
