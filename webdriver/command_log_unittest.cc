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
      // The browser's arguments.
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"talv:vellumOptions": {"args":
           ["--password=pw1secret", "--headless"]}}}})",
       !kReplayable, "pw1secret", "--password=[redacted, 9 bytes]"},
      {"InitSession",
       R"({"capabilities": {"alwaysMatch": {"talv:vellumOptions": {"args":
           ["--proxy-server=bob:pw2secret@proxy:3128"]}}}})",
       kReplayable, "pw2secret", "--proxy-server=<redacted>@proxy:3128"},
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
       !kReplayable, "proxysecret", R"("httpProxy": "<redacted>@h:1")"},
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
      // A credential among them is measured once: its own 15 bytes.
      {"ExecuteScript",
       R"({"script": "return 1", "args": [{"password": "fifteen-secret!"}]})",
       !kReplayable, "fifteen-secret!", R"("password": "[redacted, 15 bytes]")"},
      {"ExecuteScript",
       R"({"script": "return 1", "args": [{"password": "fifteen-secret!"}]})",
       kReplayable, "fifteen-secret!", R"("password": "[redacted, 15 bytes]")"},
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

// The commands of a BiDi client, as the COMMAND line of the session shows
// them on their way to the mapper.
TEST(CommandLogTest, BidiCommandsKeepTheirSecretsOut) {
  constexpr bool kReplayable = true;
  struct Case {
    const char* name;
    const char* command;  // the BiDi command
    bool replayable;
    const char* secret;   // must not appear (null: nothing is hidden)
    const char* kept;     // must appear
  } cases[] = {
      {"string argument", R"({"id": 1, "method": "script.callFunction",
           "params": {"functionDeclaration": "(a) => a", "arguments":
             [{"type": "string", "value": "argsecret"}]}})",
       !kReplayable, "argsecret", R"("value": "[redacted, 9 bytes]")"},
      {"string argument, replayable", R"({"id": 1,
           "method": "script.callFunction", "params": {"arguments":
             [{"type": "string", "value": "argsecret"}]}})",
       kReplayable, nullptr, R"("value": "argsecret")"},
      {"object member under a credential name, replayable", R"({"id": 1,
           "method": "script.callFunction", "params": {"arguments":
             [{"type": "object", "value": [
               ["user", {"type": "string", "value": "runner"}],
               ["password", {"type": "string", "value": "pw-secret-15byt"}]]}]}})",
       kReplayable, "pw-secret-15byt", R"("value": "[redacted, 15 bytes]")"},
      {"its name and the other members stay", R"({"id": 1,
           "method": "script.callFunction", "params": {"arguments":
             [{"type": "object", "value": [
               ["user", {"type": "string", "value": "runner"}],
               ["password", {"type": "string", "value": "pw-secret-15byt"}]]}]}})",
       kReplayable, "pw-secret-15byt", R"("value": "runner")"},
      {"number in a map under a credential name", R"({"id": 1,
           "method": "script.callFunction", "params": {"this":
             {"type": "map", "value": [
               ["pin", {"type": "number", "value": 4711}],
               ["secret", {"type": "number", "value": 123456}]]}}})",
       kReplayable, "123456", R"("value": "[redacted, 6 bytes]")"},
      {"references stay", R"({"id": 1, "method": "script.callFunction",
           "params": {"arguments": [{"sharedId": "f.1.d.2"},
             {"type": "array", "value": [{"type": "string", "value": "s3"}]}]}})",
       !kReplayable, R"("s3")", R"("sharedId": "f.1.d.2")"},
      {"key actions", R"({"id": 2, "method": "input.performActions",
           "params": {"context": "C", "actions": [{"type": "key", "id": "k",
             "actions": [{"type": "keyDown", "value": "q"},
                         {"type": "keyUp", "value": "q"}]}]}})",
       kReplayable, R"("q")", R"("value": "[redacted, 1 bytes]")"},
      {"authentication", R"({"id": 3, "method": "network.continueWithAuth",
           "params": {"request": "r1", "action": "provideCredentials",
             "credentials": {"type": "password", "username": "runner",
                             "password": "authsecret"}}})",
       kReplayable, "authsecret", R"("password": "[redacted, 10 bytes]")"},
      {"proxy user and password", R"({"id": 4,
           "method": "browser.createUserContext", "params": {"proxy": {
             "proxyType": "manual", "httpProxy": "bob:proxysecret@h:1"}}})",
       kReplayable, "proxysecret", R"("httpProxy": "<redacted>@h:1")"},
      {"proxy password member", R"({"id": 4,
           "method": "browser.createUserContext", "params": {"proxy": {
             "proxyType": "manual", "socksProxy": "h:2", "socksVersion": 5,
             "socksUsername": "sockuser", "socksPassword": "sockssecret"}}})",
       kReplayable, "sockssecret", R"("socksPassword": "[redacted, 11 bytes]")"},
      {"proxy user", R"({"id": 4, "method": "browser.createUserContext",
           "params": {"proxy": {"proxyType": "manual", "socksProxy": "h:2",
             "socksUsername": "sockuser"}}})",
       kReplayable, "sockuser", R"("socksProxy": "h:2")"},
      {"cookie", R"({"id": 5, "method": "storage.setCookie", "params": {
           "cookie": {"name": "sid", "domain": "a.test",
             "value": {"type": "string", "value": "cookiesecret"}}}})",
       kReplayable, "cookiesecret", R"("value": "<redacted>")"},
      {"cookie filter", R"({"id": 5, "method": "storage.getCookies", "params": {
           "filter": {"name": "sid",
             "value": {"type": "string", "value": "filtersecret"}}}})",
       kReplayable, "filtersecret", R"("value": "[redacted, 12 bytes]")"},
      {"credential header", R"({"id": 6, "method": "network.continueRequest",
           "params": {"request": "r1", "headers": [{"name": "Authorization",
             "value": {"type": "string", "value": "Basic hdrsecret"}}]}})",
       kReplayable, "hdrsecret", R"("name": "Authorization")"},
      {"URL pattern", R"({"id": 7, "method": "network.addIntercept",
           "params": {"phases": ["beforeRequestSent"], "urlPatterns": [
             {"type": "string", "pattern": "http://bob:patsecret@a.test/"}]}})",
       kReplayable, "patsecret", "@a.test/"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::optional<base::Value> command =
        base::JsonReadValue(test.command, base::JSON_READ_STRICT);
    ASSERT_TRUE(command);
    base::DictValue params;
    base::DictSet(params, "bidiCommand", std::move(*command));
    base::DictSetInt(params, "connectionId", 1);
    const std::string text =
        CommandParamsForLog("ForwardBidiCommand", params, test.replayable);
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
