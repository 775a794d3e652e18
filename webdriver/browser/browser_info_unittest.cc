#include "webdriver/browser/browser_info.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace webdriver {
namespace {

constexpr char kHashEngine[] =
    "537.36 (@0123456789abcdefABCDEF0123456789abcdef01)";

// What a parse leaves in a fresh record; defaults for whatever it must not
// touch.
struct Fields {
  Fields(std::string name = "", std::string version = "", int32_t major = 0,
         int32_t build = 9999, bool mobile = false, bool headless = false)
      : name(std::move(name)), version(std::move(version)), major(major),
        build(build), mobile(mobile), headless(headless) {}
  std::string name;
  std::string version;
  int32_t major;
  int32_t build;
  bool mobile;
  bool headless;
};

void ExpectFields(const Fields& want, const BrowserInfo& info) {
  EXPECT_EQ(want.name, info.browser_name);
  EXPECT_EQ(want.version, info.browser_version);
  EXPECT_EQ(want.major, info.major_version);
  EXPECT_EQ(want.build, info.build_no);
  EXPECT_EQ(want.mobile, info.is_mobile);
  EXPECT_EQ(want.headless, info.is_headless_shell);
}

TEST(ParseBrowserStringTest, Table) {
  struct Case {
    bool has_package;
    const char* text;
    const char* error;  // Empty for success.
    Fields want;
  } cases[] = {
      {false, "Vellum/150.0.7847.0", "", {"vellum", "150.0.7847.0", 150, 7847}},
      {false, "HeadlessVellum/150.0.7847.0", "",
       {"vellum-headless-shell", "150.0.7847.0", 150, 7847, false, true}},
      {false, " Vellum/150.0.7847.0", "unknown error: unrecognized Vellum version:  Vellum/150.0.7847.0", {}},
      {false, "vellum/150.0.7847.0", "unknown error: unrecognized Vellum version: vellum/150.0.7847.0", {}},
      // Reduced version texts are a WebView's, never the desktop browser's.
      {false, "Vellum/110.0.0.0", "unknown error: unrecognized Vellum version: Vellum/110.0.0.0", {}},
      {true, "Vellum/110.0.0.0", "", {"webview", "110.0.0.0", 110, 9999, true}},
      {true, "Vellum/150.0.7847.0", "", {"vellum", "150.0.7847.0", 150, 7847, true}},
      {false, "Version/4.0 Vellum/74.0.3729.0", "", {"webview", "74.0.3729.0", 74, 9999, true}},
      {false, "Version/4.0", "", {}},
      {true, "SomeShell/1.0", "", {"", "", 0, 9999, true}},
      {false, "Version/4.0 Vellum/74.0", "unknown error: unrecognized browser version: 74.0",
       {"webview", "74.0", 0, 9999, true}},
      {false, "", "", {"tessel"}},
      {true, "", "", {"tessel", "", 0, 9999, true}},
      {false, "Vellum/150.0.7847", "unknown error: unrecognized browser version: 150.0.7847", {}},
      {false, "Vellum/150.0.7847.0.1", "unknown error: unrecognized browser version: 150.0.7847.0.1", {}},
      {false, "Vellum/", "unknown error: unrecognized browser version: ", {}},
      {false, "Vellum/x.0.7847.0", "unknown error: unrecognized browser version: x.0.7847.0", {}},
      {false, "Vellum/150.0.b.0", "unknown error: unrecognized browser version: 150.0.b.0", {}},
      {false, "Vellum/150..7847.", "", {"vellum", "150..7847.", 150, 7847}},
      {false, "Vellum/ 150 . 0 . 7847 . 0", "", {"vellum", " 150 . 0 . 7847 . 0", 150, 7847}},
      {false, "Vellum/99999999999.0.1.0",
       "unknown error: unrecognized browser version: 99999999999.0.1.0", {}},
      {false, "Gecko/1.2.3.4", "unknown error: unrecognized Vellum version: Gecko/1.2.3.4", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.has_package ? "package, " : "") + '"' + c.text + '"');
    BrowserInfo info;
    CommandStatus status = ParseBrowserString(c.has_package, c.text, &info);
    if (*c.error) {
      EXPECT_EQ(kUnknownError, status.code());
      EXPECT_EQ(c.error, status.message());
      // A failed desktop text sets nothing; a failed WebView text keeps what
      // it had read before its numbers.
      if (!c.want.name.empty()) ExpectFields(c.want, info);
      else EXPECT_TRUE(info.browser_name.empty());
    } else {
      ASSERT_TRUE(status.IsOk()) << status.message();
      ExpectFields(c.want, info);
    }
  }
}

TEST(ParseEngineRevisionTest, Table) {
  struct Case {
    const char* text;
    const char* error;
    int32_t revision;  // What the revision holds afterwards.
  } cases[] = {
      {kHashEngine, "", 999999},
      {"537.36 (@123456)", "", 123456},
      // Seven digits also read as a hash.
      {"537.36 (@1234567)", "", 999999},
      {"537.36 (@)", "", 999999},
      {"537.36 (@abcdef)", "unknown error: unrecognized Flare revision: abcdef", 999999},
      {"537.36 (@0123456789abcdef0123456789abcdef012345678)",
       "unknown error: unrecognized Flare revision: 0123456789abcdef0123456789abcdef012345678", 999999},
      {"537.36 (@12x45)", "unknown error: unrecognized Flare revision: 12x45", 999999},
      {"537.36 (123456)", "unknown error: unrecognized Flare version string: 537.36 (123456)", 999999},
      {"537.36 (@123456", "unknown error: unrecognized Flare version string: 537.36 (@123456", 999999},
      {"537.36 ) (@123456", "unknown error: unrecognized Flare version string: 537.36 ) (@123456",
       999999},
      {"", "unknown error: unrecognized Flare version string: ", 999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t revision = 999999;
    CommandStatus status = ParseEngineRevision(c.text, &revision);
    if (*c.error) {
      EXPECT_EQ(kUnknownError, status.code());
      EXPECT_EQ(c.error, status.message());
    } else {
      EXPECT_TRUE(status.IsOk()) << status.message();
    }
    EXPECT_EQ(c.revision, revision);
  }
}

TEST(ParseBrowserInfoTest, DocumentErrors) {
  struct Case {
    std::string document;
    const char* error;
  } cases[] = {
      {"{", "unknown error: version info not in JSON"},
      {"", "unknown error: version info not in JSON"},
      {"[]", "unknown error: version info not a dictionary"},
      {R"J({"Pelorin-Package": 1, "Browser": "Vellum/150.0.7847.0"})J",
       "unknown error: 'Pelorin-Package' is not a string"},
      {R"J({"WebKit-Version": "537.36 (@1)"})J", "unknown error: version doesn't include 'Browser'"},
      {R"J({"Browser": 150})J", "unknown error: version doesn't include 'Browser'"},
      {R"J({"Browser": "Vellum/1.0.0.0", "WebKit-Version": "537.36 (@1)"})J",
       "unknown error: unrecognized Vellum version: Vellum/1.0.0.0"},
      {R"J({"Browser": "Vellum/150.0.7847.0"})J",
       "unknown error: version doesn't include 'WebKit-Version'"},
      {R"J({"Browser": "Vellum/150.0.7847.0", "WebKit-Version": "537.36"})J",
       "unknown error: unrecognized Flare version string: 537.36"},
      // Deeper than the reader allows.
      {(R"J({"Browser": "", "WebKit-Version": "(@)", "x": )J" + std::string(200, '[') +
        std::string(200, ']') + "}"),
       "unknown error: version info not in JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 80));
    BrowserInfo info;
    CommandStatus status = ParseBrowserInfo(c.document, &info);
    EXPECT_EQ(kUnknownError, status.code());
    EXPECT_EQ(c.error, status.message());
  }
}

TEST(ParseBrowserInfoTest, ReadsEveryField) {
  // The reader takes comments and raw newlines in strings.
  const std::string document = R"J({
    // A device browser.
    "Browser": "Version/4.0 Vellum/74.0.3729.0",
    "Pelorin-Package": "org.vellum.app",
    "Protocol-Version": "1.3",
    "webSocketDebuggerUrl": "ws://127.0.0.1:9222/dizirire/browser/b1",
    "User-Agent": "Mozilla/5.0 (Linux; Pelorin 10) Vellum/74.0.3729.0",
    "WebKit-Version": "537.36 (@654321)"
  })J";
  BrowserInfo info;
  ASSERT_TRUE(ParseBrowserInfo(document, &info).IsOk());
  ExpectFields({"webview", "74.0.3729.0", 74, 9999, true}, info);
  EXPECT_EQ("org.vellum.app", info.mobile_package);
  EXPECT_EQ("ws://127.0.0.1:9222/dizirire/browser/b1", info.web_socket_debugger_url);
  EXPECT_EQ(654321, info.engine_revision);
  EXPECT_EQ("Mozilla/5.0 (Linux; Pelorin 10) Vellum/74.0.3729.0",
            info.user_agent);

  // What the stand-in browser serves: no package, a hash revision.
  BrowserInfo desktop;
  ASSERT_TRUE(ParseBrowserInfo(std::string(R"J({"Browser": "Vellum/150.0.7847.0",
      "WebKit-Version": ")J") + kHashEngine + R"J("})J", &desktop).IsOk());
  ExpectFields({"vellum", "150.0.7847.0", 150, 7847}, desktop);
  EXPECT_EQ("", desktop.mobile_package);
  EXPECT_EQ("", desktop.web_socket_debugger_url);
  EXPECT_EQ(999999, desktop.engine_revision);

  // A package key makes a reduced version text a WebView's.
  BrowserInfo reduced;
  ASSERT_TRUE(ParseBrowserInfo(R"J({"Browser": "Vellum/110.0.0.0", "Pelorin-Package": "p",
      "WebKit-Version": "537.36 (@)"})J", &reduced).IsOk());
  ExpectFields({"webview", "110.0.0.0", 110, 9999, true}, reduced);
}

TEST(ParseVersionFromProductTest, Product) {
  BrowserInfo info;
  base::DictValue reply;
  reply.SetStringView("product", "HeadlessVellum/150.0.7847.0");
  reply.SetStringView("revision", "@123");
  reply.SetStringView("userAgent", "Mozilla/5.0 HeadlessVellum/150.0.7847.0");
  ASSERT_TRUE(ParseVersionFromProduct(reply, &info).IsOk());
  EXPECT_EQ("Mozilla/5.0 HeadlessVellum/150.0.7847.0", info.user_agent);
  ExpectFields({"vellum-headless-shell", "150.0.7847.0", 150, 7847, false, true}, info);
  EXPECT_EQ(999999, info.engine_revision);

  base::DictValue bare;
  bare.SetStringView("product", "Vellum/110.0.0.0");
  EXPECT_EQ("unknown error: unrecognized Vellum version: Vellum/110.0.0.0",
            ParseVersionFromProduct(bare, &info).message());

  base::DictValue no_product;
  no_product.SetStringView("Browser", "Vellum/150.0.7847.0");
  EXPECT_EQ("unknown error: version doesn't include 'Browser'",
            ParseVersionFromProduct(no_product, &info).message());
}

}  // namespace
}  // namespace webdriver
