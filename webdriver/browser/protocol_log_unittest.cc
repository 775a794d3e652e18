#include "webdriver/browser/protocol_log.h"

#include <string>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "gtest/gtest.h"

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
