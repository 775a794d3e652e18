#include "webdriver/browser/protocol_log.h"

#include <string>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "webdriver/browser/bidi_tunnel.h"

namespace webdriver {
namespace {

base::Value Parse(const std::string& json) {
  return std::move(*base::JsonReadValue(json, 0));
}

TEST(ProtocolLogTest, TruncationKeepsNineteenChildrenAtEveryLevel) {
  base::DictValue nineteen;
  base::DictValue twenty;
  base::ListValue list;
  for (int i = 0; i < 25; ++i) {
    char key[8];
    snprintf(key, sizeof(key), "k%02d", i);
    if (i < 19) base::DictSetInt(nineteen, key, i);
    if (i < 20) base::DictSetInt(twenty, key, i);
    list.AppendInt(i);
  }
  base::Value whole = TruncateValueForLog(base::ValueFromDict(base::DictClone(nineteen)));
  EXPECT_EQ(19u, base::DictSize(base::ValueGetDict(whole)));

  base::DictValue nested;
  base::DictSetDict(nested, "inner", std::move(twenty));
  base::DictSetList(nested, "list", std::move(list));
  base::DictSetBool(nested, "flag", true);
  base::DictSetDouble(nested, "number", 1.5);
  base::Value cut = TruncateValueForLog(base::ValueFromDict(std::move(nested)));
  const base::DictValue& cut_inner = *base::DictFindDict(base::ValueGetDict(cut), "inner");
  EXPECT_EQ(20u, base::DictSize(cut_inner));
  EXPECT_EQ("...", *base::DictFindString(cut_inner, "~~~"));
  EXPECT_FALSE(base::DictContains(cut_inner, "k19"));
  const base::ListValue& cut_list = *base::DictFindList(base::ValueGetDict(cut), "list");
  EXPECT_EQ(20u, cut_list.size());
  EXPECT_EQ("...", base::ValueGetString(base::ListAt(cut_list, 19)));
  EXPECT_EQ(true, base::DictFindBool(base::ValueGetDict(cut), "flag"));
  EXPECT_EQ(1.5, base::DictFindDouble(base::ValueGetDict(cut), "number"));
}

TEST(ProtocolLogTest, LongTextsAreCutAtCharacterBoundaries) {
  const std::string exactly(200, 'a');
  EXPECT_EQ(exactly, base::ValueGetString(TruncateValueForLog(
                         base::ValueFromString(exactly))));
  const std::string longer(201, 'a');
  EXPECT_EQ(std::string(197, 'a') + "...",
            base::ValueGetString(TruncateValueForLog(base::ValueFromString(longer))));
  // A two-byte character across byte 197 is left out whole.
  const std::string split = std::string(196, 'a') + "\xc3\xa9" + std::string(10, 'b');
  EXPECT_EQ(std::string(196, 'a') + "...",
            base::ValueGetString(TruncateValueForLog(base::ValueFromString(split))));
}

TEST(ProtocolLogTest, ShortenedTextIsPrettyWithoutFinalLineBreak) {
  base::Value value = Parse(R"({"a":1,"text":")" + std::string(300, 'x') + R"("})");
  const std::string shortened = ShortenValueForLog(value, /*replayable=*/false);
  EXPECT_EQ("{\n   \"a\": 1,\n   \"text\": \"" + std::string(197, 'x') + "...\"\n}",
            shortened);
  const std::string whole = ShortenValueForLog(value, /*replayable=*/true);
  EXPECT_NE(std::string::npos, whole.find(std::string(300, 'x')));
  EXPECT_NE('\n', whole.back());
}

TEST(ProtocolLogTest, PrivateKeysNeverReachTheLog) {
  base::Value value = Parse(
      R"({"credential":{"credentialId":"abc","privateKey":"c2VjcmV0"}})");
  for (bool replayable : {false, true}) {
    const std::string text = ShortenValueForLog(value, replayable);
    EXPECT_EQ(std::string::npos, text.find("c2VjcmV0")) << text;
    EXPECT_NE(std::string::npos, text.find("abc"));
  }
}

TEST(ProtocolLogTest, TypedTextNeverReachesTheLog) {
  struct Case {
    const char* method;
    const char* params;
    bool hidden;  // whether "s3cr" may appear
  } cases[] = {
      {"Input.insertText", R"({"text":"s3cr"})", true},
      {"Input.dispatchKeyEvent",
       R"({"type":"keyDown","text":"s3cr","unmodifiedText":"s3cr","key":"s3cr"})",
       true},
      // A key-up has no text but still names the character.
      {"Input.dispatchKeyEvent", R"({"type":"keyUp","key":"é","code":"s3cr"})",
       true},
      // Named keys stay readable; other commands are untouched.
      {"Input.dispatchKeyEvent", R"({"type":"keyUp","key":"Enter","code":"s3cr"})",
       false},
      {"Runtime.evaluate", R"({"expression":"s3cr"})", false},
  };
  for (const Case& c : cases) {
    base::Value value = Parse(c.params);
    base::DictValue params = base::ValueTakeDict(value);
    const std::string line = CommandLogLine(c.method, 1, "S", "T", params);
    EXPECT_EQ(c.hidden, line.find("s3cr") == std::string::npos) << line;
    EXPECT_EQ(c.hidden, line.find("redacted") != std::string::npos) << line;
    // What the event is stays in the log.
    if (std::string(c.method) == "Input.dispatchKeyEvent") {
      EXPECT_NE(std::string::npos, line.find("\"type\"")) << line;
    }
  }
}

TEST(ProtocolLogTest, UrlCredentialsAreMasked) {
  struct Case {
    const char* text;
    const char* logged;
  } cases[] = {
      {"http://user:pass@host/", "http://***:***@host/"},
      {"https://user@host:8443/p?q=1#f", "https://***@host:8443/p?q=1#f"},
      {"http://:pass@host/", "http://:***@host/"},
      // In running text and in JSON text, each URL on its own.
      {"go to http://u:p@a.test/x and ws://v:q@b.test", "go to "
       "http://***:***@a.test/x and ws://***:***@b.test/"},
      {R"({"url":"http://u:p@a.test/","b":""ftp://u:p@c.test/""})",
       R"({"url":"http://***:***@a.test/","b":""ftp://***:***@c.test/""})"},
      // Where the URL parser finds no user, the user part still goes.
      {"file://u:p@h/x", "file://***@h/x"},
      // Nothing to mask: no "@" in the authority, or no user before it.
      {"http://host/a@b?c=d@e", "http://host/a@b?c=d@e"},
      {"http://@host/", "http://@host/"},
      {"mail me at someone@example.test", "mail me at someone@example.test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.logged, WithoutUrlCredentials(c.text)) << c.text;
  }
}

// Secrets in protocol messages, by the line that logs them: each secret is
// absent from the line, the masked form is present ("<" is written
// escaped) and what is not secret stays readable.
TEST(ProtocolLogTest, UrlCredentialsAndCookieValuesStayOutOfTheLines) {
  struct Case {
    const char* name;
    std::string line;
    const char* masked;
    const char* kept;
  };
  auto dict = [](const char* json) {
    base::Value value = Parse(json);
    return base::ValueTakeDict(value);
  };
  const base::DictValue cookies = dict(
      R"({"cookies":[{"name":"sid","value":"s3cr","domain":"a.test"}]})");
  const Case cases[] = {
      {"navigate command",
       CommandLogLine("Page.navigate", 1, "S", "T",
                      dict(R"({"url":"http://user:s3cr@a.test/"})")),
       "http://***:***@a.test/", "Page.navigate"},
      {"target event",
       EventLogLine("Target.targetInfoChanged", "", "browser",
                    dict(R"({"targetInfo":{"targetId":"T",
                             "url":"http://user:s3cr@a.test/"}})")),
       "http://***:***@a.test/", "targetId"},
      {"request event with headers",
       EventLogLine("Network.requestWillBeSentExtraInfo", "S", "T",
                    dict(R"({"headers":{"Cookie":"sid=s3cr","Accept":"*/*"},
                             "associatedCookies":[{"cookie":
                               {"name":"sid","value":"s3cr"}}]})")),
       "redacted>", "*/*"},
      {"header list",
       CommandLogLine("network.continueRequest", 5, "S", "T",
                      dict(R"({"headers":[{"name":"cookie","value":
                               {"type":"string","value":"sid=s3cr"}}]})")),
       "redacted>", "cookie"},
      {"cookie set",
       CommandLogLine("Network.setCookie", 2, "S", "T",
                      dict(R"({"name":"sid","value":"s3cr"})")),
       "redacted>", "sid"},
      {"cookies set",
       CommandLogLine("Storage.setCookies", 2, "", "browser", cookies),
       "redacted>", "a.test"},
      {"cookies read",
       ResponseLogLine("Network.getAllCookies", 3, "S", "T", &cookies, ""),
       "redacted>", "a.test"},
      {"error about a URL",
       ResponseLogLine("Page.navigate", 4, "S", "T", nullptr,
                       R"({"code":-32000,"message":"at http://u:s3cr@a.test/"})"),
       "http://***:***@a.test/", "-32000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string::npos, c.line.find("s3cr")) << c.line;
    EXPECT_NE(std::string::npos, c.line.find(c.masked)) << c.line;
    EXPECT_NE(std::string::npos, c.line.find(c.kept)) << c.line;
  }
}

TEST(ProtocolLogTest, MarkersAndLessThanSignsReadPlainly) {
  // A search for "<redacted>" finds every marker, and the text still reads
  // back as what was logged. A text holding a backslash before "u003C" is
  // no escape and stays as it was.
  const struct {
    std::string text;
    const char* logged;
  } cases[] = {
      {"<b>x</b>", R"("<b>x</b>")"},
      {"\\u003C", R"("\\u003C")"},
      {"a\\\\u003Cb<", R"("a\\\\u003Cb<")"},
      {"\"<\"", R"("\"<\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string logged =
        ShortenValueForLog(base::ValueFromString(c.text), /*replayable=*/true);
    EXPECT_EQ(c.logged, logged);
    std::optional<base::Value> read = base::JsonReadValue(logged, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(c.text, *base::ValueGetIfString(*read));
  }
  base::DictValue params;
  base::DictSetString(params, "name", "sid");
  base::DictSetString(params, "value", "s3cr");
  EXPECT_NE(std::string::npos,
            CommandLogLine("Network.setCookie", 1, "S", "T", params)
                .find(R"("value": "<redacted>")"));
}

// The BiDi message inside the "Runtime.evaluate" that hands it to the
// mapper, read back from the line.
std::optional<base::DictValue> MapperMessageInLine(const std::string& line) {
  const size_t json = line.find(" {");
  if (json == std::string::npos) return std::nullopt;
  std::optional<base::DictValue> params =
      base::JsonReadDict(line.substr(json + 1), 0);
  const std::string* expression =
      params ? base::DictFindString(*params, "expression") : nullptr;
  constexpr std::string_view kCall = "onBidiMessage(";
  if (!expression || !expression->starts_with(kCall) ||
      !expression->ends_with(")"))
    return std::nullopt;
  std::optional<base::Value> text = base::JsonReadValue(
      std::string_view(*expression)
          .substr(kCall.size(), expression->size() - kCall.size() - 1),
      0);
  if (!text || !base::ValueGetIfString(*text)) return std::nullopt;
  return base::JsonReadDict(*base::ValueGetIfString(*text), 0);
}

TEST(ProtocolLogTest, BidiMessagesHandedToTheMapperKeepTheirSecretsOut) {
  struct Case {
    const char* message;
    const char* secret;
    const char* path;      // where the secret was, in the logged message
    const char* replaced;  // what stands there
  } cases[] = {
      {R"({"id":1,"method":"network.continueWithAuth","params":{
           "credentials":{"type":"password","password":"authsecret"}}})",
       "authsecret", "params.credentials.password", "[redacted, 10 bytes]"},
      {R"({"id":2,"method":"storage.setCookie","params":{"cookie":{
           "name":"sid","value":{"type":"string","value":"cookiesecret"}}}})",
       "cookiesecret", "params.cookie.value", "<redacted>"},
      {R"({"id":3,"method":"browser.createUserContext","params":{"proxy":{
           "proxyType":"manual","httpProxy":"bob:proxysecret@h:1"}}})",
       "proxysecret", "params.proxy.httpProxy", "<redacted>@h:1"},
      {R"({"id":4,"method":"browser.createUserContext","params":{"proxy":{
           "proxyType":"manual","socksPassword":"sockssecret"}}})",
       "sockssecret", "params.proxy.socksPassword", "[redacted, 11 bytes]"},
      {R"({"id":5,"method":"network.addIntercept","params":{"urlPatterns":[
           {"type":"string","pattern":"http://bob:patsecret@a.test/"}]}})",
       "patsecret", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::optional<base::DictValue> message = base::JsonReadDict(c.message, 0);
    ASSERT_TRUE(message);
    std::string expression;
    ASSERT_TRUE(BuildMapperExpression(*message, &expression));
    base::DictValue params;
    base::DictSetString(params, "expression", expression);
    const std::string line =
        CommandLogLine("Runtime.evaluate", 9, "S", "T", params);
    EXPECT_EQ(std::string::npos, line.find(c.secret)) << line;
    // Short enough to be logged whole: the secret was redacted, not cut.
    std::optional<base::DictValue> logged = MapperMessageInLine(line);
    ASSERT_TRUE(logged) << line;
    EXPECT_EQ(base::DictFindString(*message, "method") != nullptr,
              base::DictFindString(*logged, "method") != nullptr);
    if (c.path) {
      const std::string* replaced = base::DictFindStringByPath(*logged, c.path);
      ASSERT_TRUE(replaced) << line;
      EXPECT_EQ(c.replaced, *replaced);
    }
  }
  // An expression of that form that does not read back shows its length
  // alone; any other expression is logged as it is.
  base::DictValue broken;
  base::DictSetString(broken, "expression", "onBidiMessage(\"{pw s3cr\")");
  EXPECT_NE(std::string::npos,
            CommandLogLine("Runtime.evaluate", 9, "S", "T", broken)
                .find("\"expression\": \"[redacted, 25 bytes]\""));
  base::DictValue plain;
  base::DictSetString(plain, "expression", "document.title");
  EXPECT_NE(std::string::npos,
            CommandLogLine("Runtime.evaluate", 9, "S", "T", plain)
                .find("\"expression\": \"document.title\""));
}

TEST(ProtocolLogTest, MapperAnswersAndEventsKeepTheirSecretsOut) {
  struct Case {
    const char* payload;
    const char* secret;
    const char* kept;
  } cases[] = {
      // A script's result: an object with a credential member.
      {R"({"id":1,"type":"success","result":{"type":"success","result":{
           "type":"object","value":[["user",{"type":"string","value":"bob"}],
           ["password",{"type":"string","value":"pwsecret"}]]}}})",
       "pwsecret", R"("value": "[redacted, 8 bytes]")"},
      {R"({"id":1,"type":"success","result":{"type":"success","result":{
           "type":"object","value":[["user",{"type":"string","value":"bob"}],
           ["password",{"type":"string","value":"pwsecret"}]]}}})",
       "pwsecret", R"("value": "bob")"},
      // A request's credential header and cookies in an event.
      {R"({"type":"event","method":"network.beforeRequestSent","params":{
           "request":{"url":"http://a.test/","headers":[{"name":"Authorization",
           "value":{"type":"string","value":"Basic hdrsecret"}}],
           "cookies":[{"name":"sid","value":{"type":"string",
           "value":"cookiesecret"}}]}}})",
       "secret", R"("name": "Authorization")"},
      // The cookies storage.getCookies answers with.
      {R"({"id":2,"type":"success","result":{"cookies":[{"name":"sid",
           "value":{"type":"string","value":"cookiesecret"}}]}})",
       "cookiesecret", R"("name": "sid")"},
      // A URL with credentials anywhere.
      {R"({"type":"event","method":"browsingContext.load","params":{
           "url":"http://bob:urlsecret@a.test/"}})",
       "urlsecret", "@a.test/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    base::Value payload = Parse(c.payload);
    base::DictValue params;
    base::DictSetString(params, "name", "sendBidiResponse");
    base::DictSet(params, "payload", base::ValueClone(payload));
    for (const std::string& line :
         {EventLogLine("Runtime.bindingCalled", "S", "T", params),
          MapperMessageForLog(base::ValueGetDict(payload))}) {
      EXPECT_EQ(std::string::npos, line.find(c.secret)) << line;
      EXPECT_NE(std::string::npos, line.find(c.kept)) << line;
    }
  }
}

TEST(ProtocolLogTest, MaskingComesBeforeShortening) {
  // Cut at 197 bytes, the text would end inside the password and leave the
  // user name without the "@" that the masking looks for.
  const std::string url = "http://" + std::string(190, 'u') + ":s3cr@a.test/";
  const std::string text =
      ShortenValueForLog(base::ValueFromString(url), /*replayable=*/false);
  EXPECT_EQ(std::string::npos, text.find("uuu")) << text;
  EXPECT_NE(std::string::npos, text.find("***:***@a.test/")) << text;
}

TEST(ProtocolLogTest, LineFormats) {
  base::DictValue params;
  base::DictSetString(params, "url", "about:blank");
  EXPECT_EQ("DizIrire WebSocket Command: Page.navigate (id=12) (session_id=S1) "
            "T1 {\n   \"url\": \"about:blank\"\n}",
            CommandLogLine("Page.navigate", 12, "S1", "T1", params));
  EXPECT_EQ("DizIrire WebSocket Event: Page.loadEventFired (session_id=) "
            "browser {\n}",
            EventLogLine("Page.loadEventFired", "", "browser", base::DictValue()));
  const std::string error = R"({"code":-32000,"message":")" +
                            std::string(400, 'e') + "\"}";
  EXPECT_EQ("DizIrire WebSocket Response:  (id=3) (session_id=S) T " + error,
            ResponseLogLine("", 3, "S", "T", nullptr, error));
  base::DictValue empty;
  EXPECT_EQ("DizIrire WebSocket Response: A.b (id=3) (session_id=S) T {\n}",
            ResponseLogLine("A.b", 3, "S", "T", &empty, ""));
}

}  // namespace
}  // namespace webdriver
