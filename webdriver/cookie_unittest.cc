#include "webdriver/cookie.h"

#include <sstream>
#include <string>
#include <vector>

#include "base/json/json_reader.h"
#include "base/time/time.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/test_json_for_testing.h"

namespace webdriver {
namespace {

using test_json::Dict;
using test_json::Json;

TEST(CookieTest, BrowserCookiesAsClientObjects) {
  std::optional<base::Value> list = base::JsonReadValue(
      R"([{"name": "a", "value": "1", "domain": ".example.com", "path": "/",
           "sameSite": "Strict", "expires": 1700000000.9, "httpOnly": true,
           "secure": true, "session": false},
          {"name": "b", "value": "2", "domain": "", "path": "",
           "expires": -1, "session": true},
          {"name": "c", "value": "3", "domain": "h", "path": "/p",
           "expires": 4102444800},
          {"name": "d", "value": "4", "expires": 9007199254740993,
           "sameSite": 5}])",
      base::JSON_READ_STRICT);
  ASSERT_TRUE(list);
  std::vector<BrowserCookie> cookies;
  ASSERT_TRUE(
      ParseBrowserCookies(base::ValueGetList(*list), &cookies).IsOk());
  ASSERT_EQ(4u, cookies.size());
  const char* expected[] = {
      R"({"domain":".example.com","expiry":1700000000,"httpOnly":true,)"
      R"("name":"a","path":"/","sameSite":"Strict","secure":true,"value":"1"})",
      // A session cookie: no expiry; no same-site value reads as "Lax".
      R"({"httpOnly":false,"name":"b","sameSite":"Lax","secure":false,)"
      R"("value":"2"})",
      // Beyond 32 bits the expiry is written as a double.
      R"({"domain":"h","expiry":4102444800.0,"httpOnly":false,"name":"c",)"
      R"("path":"/p","sameSite":"Lax","secure":false,"value":"3"})",
      // Beyond 2^53 - 1 the expiry is unknown (0).
      R"({"expiry":0,"httpOnly":false,"name":"d","sameSite":"Lax",)"
      R"("secure":false,"value":"4"})",
  };
  for (size_t i = 0; i < cookies.size(); ++i)
    EXPECT_EQ(expected[i], Json(MakeCookieDict(cookies[i]))) << i;
}

TEST(CookieTest, NonDictionaryEntryFailsTheList) {
  std::optional<base::Value> list = base::JsonReadValue(
      R"([{"name": "a", "value": "1"}, "b"])", base::JSON_READ_STRICT);
  std::vector<BrowserCookie> cookies(1);
  CommandStatus status =
      ParseBrowserCookies(base::ValueGetList(*list), &cookies);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ("unknown error: DizIrire returns a non-dictionary cookie",
            status.message());
  EXPECT_EQ(1u, cookies.size());
}

TEST(CookieTest, FirstCookieOfANameWins) {
  std::vector<BrowserCookie> cookies(3);
  cookies[0].name = "x";
  cookies[1].name = "y";
  cookies[1].value = "first";
  cookies[2].name = "y";
  ASSERT_NE(nullptr, FindCookieByName(cookies, "y"));
  EXPECT_EQ("first", FindCookieByName(cookies, "y")->value);
  EXPECT_EQ(nullptr, FindCookieByName(cookies, "Y"));
}

TEST(CookieTest, CookieParameter) {
  struct Case {
    const char* params;
    const char* message;  // null: accepted
  } cases[] = {
      {R"({})", "invalid argument: missing 'cookie'"},
      {R"({"cookie": "a=b"})", "invalid argument: missing 'cookie'"},
      {R"({"cookie": {"value": "v"}})", "invalid argument: missing 'name'"},
      {R"({"cookie": {"name": "n", "value": 1}})",
       "invalid argument: missing 'value'"},
      {R"({"cookie": {"name": "n", "value": ""}})", nullptr},
  };
  for (const Case& test : cases) {
    const base::DictValue* cookie = nullptr;
    CommandStatus status = ReadCookieParameter(Dict(test.params), &cookie);
    if (!test.message) {
      EXPECT_TRUE(status.IsOk()) << status.message();
      continue;
    }
    EXPECT_EQ(kInvalidArgument, status.code());
    EXPECT_EQ(test.message, status.message());
  }
}

// 2023-11-14T22:13:20Z.
constexpr int64_t kNowUnixSeconds = 1700000000;
base::WallTime Now() {
  return base::WallTime::UnixEpoch() +
         base::TimeDelta::FromMicroseconds(kNowUnixSeconds * 1000000 + 999999);
}

TEST(CookieTest, CookieToAdd) {
  const char* kSub = "http://www.sub.example.com/page";
  struct Case {
    const char* cookie;
    const char* url;
    bool w3c;
    int32_t code;          // 0: accepted
    const char* expected;  // message, or "domain|path|sameSite|expiry"
  } cases[] = {
      {R"({"name": "n", "value": "v"})", kSub, true, 0, "|/||-1"},
      {R"({"name": "n", "value": "v", "domain": "sub.example.com"})", kSub,
       true, 0, ".sub.example.com|/||-1"},
      {R"({"name": "n", "value": "v", "domain": ".sub.example.com"})", kSub,
       true, 0, ".sub.example.com|/||-1"},
      {R"({"name": "n", "value": "v", "domain": "Example.COM"})", kSub, true,
       0, ".Example.COM|/||-1"},
      {R"({"name": "n", "value": "v", "domain": "other.com"})", kSub, true,
       kInvalidCookieDomain, "invalid cookie domain: Cookie 'domain' mismatch"},
      {R"({"name": "n", "value": "v", "domain": "ample.com"})", kSub, true,
       kInvalidCookieDomain, "invalid cookie domain: Cookie 'domain' mismatch"},
      {R"({"name": "n", "value": "v", "domain": "."})", kSub, true,
       kInvalidCookieDomain, "invalid cookie domain: invalid 'domain'"},
      {R"({"name": "n", "value": "v", "domain": ".m"})", kSub, true,
       kInvalidCookieDomain, "invalid cookie domain: invalid 'domain'"},
      {R"({"name": "n", "value": "v", "domain": "127.0.0.1"})",
       "http://127.0.0.1:8000/", true, 0, "127.0.0.1|/||-1"},
      {R"({"name": "n", "value": "v", "domain": "[::1]"})",
       "http://[::1]:8000/", true, 0, "[::1]|/||-1"},
      // Legacy sessions pass any domain on.
      {R"({"name": "n", "value": "v", "domain": "other.com"})", kSub, false,
       0, "other.com|/||2.33072e+09"},
      {R"({"name": "n", "value": "v", "domain": 1})", kSub, true,
       kInvalidArgument, "invalid argument: invalid 'domain'"},
      {R"({"name": "n", "value": "v"})", "about:blank", true,
       kInvalidCookieDomain, "invalid cookie domain"},
      {R"({"name": "n", "value": "v", "domain": 1})", "data:,x", true,
       kInvalidCookieDomain, "invalid cookie domain"},
      {R"({"name": "n", "value": "v"})", "FTP://files.example.com/", true, 0,
       "|/||-1"},
      {R"({"name": "n", "value": "v", "path": ""})", kSub, true, 0, "|||-1"},
      {R"({"name": "n", "value": "v", "path": 5})", kSub, true,
       kInvalidArgument, "invalid argument: invalid 'path'"},
      {R"({"name": "n", "value": "v", "sameSite": "None"})", kSub, true, 0,
       "|/|None|-1"},
      {R"({"name": "n", "value": "v", "sameSite": ""})", kSub, true, 0,
       "|/||-1"},
      {R"({"name": "n", "value": "v", "sameSite": "lax"})", kSub, true,
       kInvalidArgument, "invalid argument: invalid 'sameSite'"},
      {R"({"name": "n", "value": "v", "secure": "yes"})", kSub, true,
       kInvalidArgument, "invalid argument: invalid 'secure'"},
      {R"({"name": "n", "value": "v", "httpOnly": 1})", kSub, true,
       kInvalidArgument, "invalid argument: invalid 'httpOnly'"},
      {R"({"name": "n", "value": "v", "expiry": 1700000000})", kSub, true, 0,
       "|/||1.7e+09"},
      {R"({"name": "n", "value": "v", "expiry": 0})", kSub, true, 0,
       "|/||0"},
      {R"({"name": "n", "value": "v", "expiry": 1.5})", kSub, true,
       kInvalidArgument, "invalid argument: invalid 'expiry'"},
      {R"({"name": "n", "value": "v", "expiry": -1})", kSub, true,
       kInvalidArgument, "invalid argument: invalid 'expiry'"},
      {R"({"name": "n", "value": "v", "expiry": 9007199254740992})", kSub,
       true, kInvalidArgument, "invalid argument: invalid 'expiry'"},
      {R"({"name": "n", "value": "v", "expiry": 1.5})", kSub, false, 0,
       "|/||1.5"},
      {R"({"name": "n", "value": "v", "expiry": -0.5})", kSub, false,
       kInvalidArgument, "invalid argument: invalid 'expiry'"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.cookie << " on " << test.url
                                    << (test.w3c ? " w3c" : " legacy"));
    CookieToAdd cookie;
    CommandStatus status =
        BuildCookieToAdd(Dict(test.cookie), test.url, test.w3c, Now(), &cookie);
    EXPECT_EQ(test.code, status.code());
    if (status.IsError()) {
      EXPECT_EQ(test.expected, status.message());
      continue;
    }
    std::ostringstream expiry;
    expiry << cookie.expiry;
    EXPECT_EQ(test.expected, cookie.domain + "|" + cookie.path + "|" +
                                 cookie.same_site + "|" + expiry.str());
    EXPECT_EQ("n", cookie.name);
    EXPECT_EQ("v", cookie.value);
  }
}

TEST(CookieTest, LegacyDefaultExpiryIsTwentyYearsAhead) {
  CookieToAdd cookie;
  ASSERT_TRUE(BuildCookieToAdd(Dict(R"({"name": "n", "value": "v",
                                        "secure": true, "httpOnly": true})"),
                               "https://example.com/", false, Now(), &cookie)
                  .IsOk());
  EXPECT_EQ(static_cast<double>(kNowUnixSeconds + 630720000), cookie.expiry);
  EXPECT_TRUE(cookie.secure);
  EXPECT_TRUE(cookie.http_only);
}

}  // namespace
}  // namespace webdriver
