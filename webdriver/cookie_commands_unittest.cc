#include "webdriver/cookie_commands.h"

#include "gtest/gtest.h"
#include "webdriver/window_commands_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace window_commands_testing;

TEST_F(WindowCommandsTest, CookiesAreReadAndDeletedByName) {
  page_->cookies_json = R"([
      {"name": "a", "value": "1", "domain": ".example.com", "path": "/",
       "expires": 3000000000, "session": false, "secure": true},
      {"name": "b", "value": "2", "domain": "", "path": "", "session": true,
       "sameSite": "Strict"},
      {"name": "a", "value": "3", "domain": "www.example.com", "path": "/x",
       "expires": 100.9, "httpOnly": true}])";
  ASSERT_TRUE(Run(&ExecuteGetCookies).IsOk());
  EXPECT_EQ(
      R"([{"domain":".example.com","expiry":3000000000.0,"httpOnly":false,"name":"a","path":"/","sameSite":"Lax","secure":true,"value":"1"},)"
      R"({"httpOnly":false,"name":"b","sameSite":"Strict","secure":false,"value":"2"},)"
      R"({"domain":"www.example.com","expiry":100,"httpOnly":true,"name":"a","path":"/x","sameSite":"Lax","secure":false,"value":"3"}])",
      ValueJson());

  ASSERT_TRUE(Run(&ExecuteGetNamedCookie, R"({"name": "a"})").IsOk());
  EXPECT_NE(std::string::npos, ValueJson().find("\"value\":\"1\""));
  EXPECT_EQ(kNoSuchCookie, Run(&ExecuteGetNamedCookie, R"({"name": "z"})").code());
  EXPECT_EQ("invalid argument: missing 'cookie name'",
            Run(&ExecuteGetNamedCookie).message());

  ASSERT_TRUE(Run(&ExecuteDeleteCookie, R"({"name": "a"})").IsOk());
  EXPECT_EQ((std::vector<std::string>{
                "a http://www.example.com/a .example.com /",
                "a http://www.example.com/a www.example.com /x"}),
            page_->removed_cookies);
  page_->removed_cookies.clear();
  ASSERT_TRUE(Run(&ExecuteDeleteAllCookies).IsOk());
  EXPECT_EQ(3u, page_->removed_cookies.size());

  // No cookies: the document URL is read once, for the list only.
  page_->cookies_json = "[]";
  page_->calls.clear();
  ASSERT_TRUE(Run(&ExecuteDeleteAllCookies).IsOk());
  EXPECT_EQ(1u, page_->calls.size());
  page_->cookies_json = "[1]";
  EXPECT_EQ("unknown error: DizIrire returns a non-dictionary cookie",
            Run(&ExecuteGetCookies).message());
}

TEST_F(WindowCommandsTest, AddCookieFollowsTheSessionMode) {
  struct Case {
    bool w3c;
    const char* url;
    const char* cookie;
    const char* error;   // null: set
    const char* sent;
  } cases[] = {
      {true, "http://sub.example.com/", R"({"name": "n", "value": "v"})",
       nullptr, "n=v domain= path=/ sameSite= expiry=-1.000000"},
      {true, "http://sub.example.com/",
       R"({"name": "n", "value": "v", "domain": "example.com", "expiry": 5,
           "secure": true, "sameSite": "None"})",
       nullptr, "n=v domain=.example.com path=/ sameSite=None secure expiry=5.000000"},
      {true, "http://sub.example.com/",
       R"({"name": "n", "value": "v", "domain": "other.com"})",
       "invalid cookie domain: Cookie 'domain' mismatch", nullptr},
      {true, "http://sub.example.com/",
       R"({"name": "n", "value": "v", "expiry": 1.5})",
       "invalid argument: invalid 'expiry'", nullptr},
      {true, "about:blank", R"({"name": "n", "value": "v", "domain": 5})",
       "invalid cookie domain", nullptr},
      {false, "http://sub.example.com/",
       R"({"name": "n", "value": "v", "domain": "other.com", "expiry": 1.5})",
       nullptr, "n=v domain=other.com path=/ sameSite= expiry=1.500000"},
      {true, "http://sub.example.com/", R"({"name": "n"})",
       "invalid argument: missing 'value'", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    session_.w3c_compliant = c.w3c;
    page_->document_url = c.url;
    page_->put_cookies.clear();
    CommandStatus status = Run(
        &ExecuteAddCookie, std::string(R"({"cookie": )") + c.cookie + "}");
    if (c.error) {
      EXPECT_EQ(c.error, status.message());
      EXPECT_TRUE(page_->put_cookies.empty());
    } else {
      ASSERT_TRUE(status.IsOk()) << status.message();
      ASSERT_EQ(1u, page_->put_cookies.size());
      EXPECT_EQ(c.sent, page_->put_cookies[0]);
    }
  }
  EXPECT_EQ("invalid argument: missing 'cookie'",
            Run(&ExecuteAddCookie, R"({"cookie": 1})").message());
}

}  // namespace
}  // namespace webdriver
