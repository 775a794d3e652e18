#include "webdriver/command_log.h"

#include <string>

#include "base/json/json_reader.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

TEST(CommandLogTest, TypedTextAndFilesStayOutOfTheLog) {
  struct Case {
    const char* command;
    const char* params;
    const char* secret;  // must not appear
    const char* kept;    // must appear
  } cases[] = {
      {"TypeElement", R"({"id": "e1", "text": "hunter2", "value": ["h"]})",
       "hunter2", "e1"},
      {"Type", R"({"value": ["s3cret"]})", "s3cret", "[redacted, 6 bytes]"},
      {"SetAlertPrompt", R"({"text": "pin 1234"})", "1234", "[redacted"},
      {"PerformActions",
       R"({"actions": [{"type": "key", "actions":
           [{"type": "keyDown", "value": "q"}, {"type": "keyUp", "value": "q"}]}]})",
       R"("q")", "keyDown"},
      {"UploadFile", R"({"file": "UEsDBBQAAAAIAA=="})", "UEsDBBQ", "[redacted"},
      {"AddCredential", R"({"privateKey": "MIGHAgEAMBMGByqGSM49"})",
       "MIGHAgEAMBMG", "privateKey"},
      {"Navigate", R"({"url": "http://a/"})", "[redacted", "http://a/"},
      {"Navigate", R"({"url": "http://user:pass@a/"})", "pass",
       "http://***:***@a/"},
      {"AddCookie", R"({"cookie": {"name": "sid", "value": "s3cr"}})", "s3cr",
       "redacted>"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.command);
    std::optional<base::DictValue> params =
        base::JsonReadDict(test.params, base::JSON_READ_STRICT);
    ASSERT_TRUE(params);
    std::string text = CommandParamsForLog(test.command, *params);
    EXPECT_EQ(std::string::npos, text.find(test.secret)) << text;
    EXPECT_NE(std::string::npos, text.find(test.kept)) << text;
  }
}

TEST(CommandLogTest, CredentialNames) {
  for (const char* name :
       {"password", "passwd", "accessKey", "api_key", "x-api-key", "API_TOKEN",
        "authToken", "auth", "auth-server-allowlist", "clientSecret",
        "SECRET_KEY", "socksPassword", "oauth_token", "DB_PASS"}) {
    EXPECT_TRUE(IsCredentialName(name)) << name;
  }
  // Identifiers, settings and plain keys a reader needs to see.
  for (const char* name :
       {"credentialId", "password-store", "authenticatorId", "key", "keyboard",
        "user", "username", "hasResidentKey", "bypass", "author", "tokenType",
        "sessionId", ""}) {
    EXPECT_FALSE(IsCredentialName(name)) << name;
  }
}

TEST(CommandLogTest, BrowserArguments) {
  struct Case {
    const char* argument;
    const char* logged;
  } cases[] = {
      {"--password=hunter2", "--password=[redacted, 7 bytes]"},
      {"--api-key=k3y-v4lue", "--api-key=[redacted, 9 bytes]"},
      {"token=abc123", "token=[redacted, 6 bytes]"},
      {" --secret=a=b", " --secret=[redacted, 3 bytes]"},
      {"--proxy-server=alice:pw@proxy:8080;https=bob:pw@other:1",
       "--proxy-server=<redacted>@proxy:8080;https=<redacted>@other:1"},
      {"--app=https://bob:pw@host/p?q=1", "--app=https://<redacted>@host/p?q=1"},
      {"https://bob:pw@host/", "https://<redacted>@host/"},
      {"--password-store=basic", "--password-store=basic"},
      {"--user-data-dir=/tmp/profile", "--user-data-dir=/tmp/profile"},
      {"--headless", "--headless"},
  };
  for (const Case& test : cases)
    EXPECT_EQ(test.logged, BrowserArgumentForLog(test.argument));
}

// What a test suite plants in capabilities and command parameters, and
// what a reader of the log keeps of it.
TEST(CommandLogTest, SecretsByConstructionStayOutOfTheLog) {
  constexpr bool kReplayable = true;
  struct Case {
    const char* command;
    const char* params;
    bool replayable;
    const char* secret;  // must not appear (null: nothing is hidden)
    const char* kept;    // must appear
  } cases[] = {
      // Capability values under credential names; the names stay.
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"acme:options":
           {"user": "bob", "accessKey": "AK1secret", "port": 12345}}}})",
       !kReplayable, "AK1secret", R"("accessKey": "[redacted, 9 bytes]")"},
      {"InitSession",
       R"({"capabilities": {"firstMatch": [{"acme:options":
           {"user": "bob", "accessKey": "AK1secret"}}]}})",
       kReplayable, "AK1secret", R"("user": "bob")"},
      {"InitSession",
       R"({"desiredCapabilities": {"cloud": {"apiToken": 987654}}})",
       !kReplayable, "987654", R"("apiToken": "[redacted, 6 bytes]")"},
      // The browser's arguments. (The JSON writer writes "<" as "\u003C".)
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"talv:vellumOptions": {"args":
           ["--password=pw1secret", "--headless"]}}}})",
       !kReplayable, "pw1secret", "--password=[redacted, 9 bytes]"},
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"talv:vellumOptions": {"args":
           ["--proxy-server=bob:pw2secret@proxy:3128"]}}}})",
       kReplayable, "pw2secret", "--proxy-server=\\u003Credacted>@proxy:3128"},
      // Environment variables: names stay, values go.
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"acme:options":
           {"env": {"MODE": "envsecret"}}}}})",
       !kReplayable, "envsecret", R"("MODE": "[redacted, 9 bytes]")"},
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"acme:options":
           {"environmentVariables": ["MODE=envsecret2", "PLAIN"]}}}})",
       !kReplayable, "envsecret2", "MODE=[redacted, 10 bytes]"},
      // Proxy credentials, with or without a scheme.
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"proxy": {"proxyType": "manual",
           "httpProxy": "bob:proxysecret@h:1", "socksVersion": 5}}}})",
       !kReplayable, "proxysecret", R"("httpProxy": "\u003Credacted>@h:1")"},
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"proxy": {"proxyType": "manual",
           "socksProxy": "h:2", "socksVersion": 5,
           "socksUsername": "sockuser"}}}})",
       !kReplayable, "sockuser", R"("socksVersion": 5)"},
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"proxy": {"proxyType": "pac",
           "proxyAutoconfigUrl": "http://bob:pacsecret@h/p.pac"}}}})",
       !kReplayable, "pacsecret", "@h/p.pac"},
      // Script arguments: lengths and shape, unless replayable.
      {"ExecuteScript",
       R"({"script": "return 1", "args": ["scriptsecret", 7,
           {"element-6066-11e4-a52e-4f735466cecf": "f.1.d.2.e.3"}]})",
       !kReplayable, "scriptsecret", "f.1.d.2.e.3"},
      {"ExecuteAsyncScript",
       R"({"script": "done = arguments[1]", "args": [{"user": "asyncsecret"}]})",
       !kReplayable, "asyncsecret", R"("user": "[redacted, 11 bytes]")"},
      {"ExecuteScript", R"({"script": "return 1", "args": ["scriptsecret"]})",
       kReplayable, nullptr, R"("scriptsecret")"},
      // Raw protocol commands.
      {"SendCommand",
       R"({"cmd": "Network.setCookie", "params": {"name": "sid",
           "value": "cookiesecret"}})",
       !kReplayable, "cookiesecret", R"("name": "sid")"},
      {"SendCommandAndGetResult",
       R"({"cmd": "Fetch.continueWithAuth", "params": {"requestId": "r1",
           "authChallengeResponse": {"username": "u", "password": "pwsecret"}}})",
       !kReplayable, "pwsecret", R"("requestId": "r1")"},
      // Credential names in any command; identifiers stay.
      {"AddCredential",
       R"({"credentialId": "cid1", "isResidentCredential": true,
           "privateKey": "MIGHAgEAMBMG"})",
       !kReplayable, "MIGHAgEAMBMG", R"("credentialId": "cid1")"},
      // Outside capabilities, "args" and "env" are plain members.
      {"SetLocalStorageKeys", R"({"key": "env", "value": "plain"})",
       !kReplayable, nullptr, R"("value": "plain")"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.params);
    std::optional<base::DictValue> params =
        base::JsonReadDict(test.params, base::JSON_READ_STRICT);
    ASSERT_TRUE(params);
    const std::string text =
        CommandParamsForLog(test.command, *params, test.replayable);
    if (test.secret) {
      EXPECT_EQ(std::string::npos, text.find(test.secret)) << text;
    }
    EXPECT_NE(std::string::npos, text.find(test.kept)) << text;
  }
}

TEST(CommandLogTest, ResultsKeepCookieValuesAndUrlCredentialsOut) {
  struct Case {
    const char* command;
    const char* result;
    const char* masked;  // must appear where the secret was
  } cases[] = {
      {"GetCurrentUrl", R"("http://user:s3cr@a/")", "http://***:***@a/"},
      {"GetCookies", R"([{"name": "sid", "value": "s3cr"}, {"value": "s3cr"}])",
       "redacted>"},
      {"GetNamedCookie", R"({"name": "sid", "value": "s3cr"})", "redacted>"},
      // The capabilities a new session answers with.
      {"InitSession",
       R"({"capabilities": {"proxy": {"proxyType": "manual",
           "socksPassword": "s3cr"}, "acme:options": {"authToken": "s3cr"}}})",
       R"("socksPassword": "[redacted, 4 bytes]")"},
      {"ExecuteScript", R"({"password": "s3cr"})", "[redacted, 4 bytes]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.command);
    std::optional<base::Value> result =
        base::JsonReadValue(test.result, base::JSON_READ_STRICT);
    ASSERT_TRUE(result);
    const std::string text = CommandResultForLog(test.command, *result);
    EXPECT_EQ(std::string::npos, text.find("s3cr")) << text;
    EXPECT_NE(std::string::npos, text.find(test.masked)) << text;
  }
  // A script result is whatever the page returned, not a cookie.
  std::optional<base::Value> script =
      base::JsonReadValue(R"({"value": "v"})", base::JSON_READ_STRICT);
  ASSERT_TRUE(script);
  EXPECT_NE(std::string::npos,
            CommandResultForLog("ExecuteScript", *script).find("\"v\""));
}

}  // namespace
}  // namespace webdriver
