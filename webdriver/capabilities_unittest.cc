#include "webdriver/capabilities.h"

#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "webdriver/capabilities_cases_for_testing.h"
#include "webdriver/test_json_for_testing.h"

namespace webdriver {
namespace {

using test_json::Dict;

TEST(CapabilitiesTest, Defaults) {
  Capabilities caps;
  EXPECT_EQ("normal", caps.page_load_strategy);
  EXPECT_EQ(base::TimeDelta::FromSeconds(30), caps.script_timeout);
  EXPECT_EQ(base::TimeDelta::FromSeconds(300), caps.page_load_timeout);
  EXPECT_EQ(base::TimeDelta(), caps.implicit_wait_timeout);
  EXPECT_EQ(base::TimeDelta::FromSeconds(60), caps.browser_startup_timeout);
  EXPECT_EQ(base::TimeDelta::FromSeconds(10), caps.extension_load_timeout);
  EXPECT_EQ(1000, caps.perf_logging_prefs.buffer_usage_reporting_interval);
  EXPECT_EQ(-1, caps.debugger_address.port);
  EXPECT_FALSE(caps.IsPelorin());
  EXPECT_FALSE(caps.IsRemoteBrowser());
  EXPECT_FALSE(caps.unhandled_prompt_behavior.has_value());
  caps.debugger_address = NetAddress("localhost", 70000);
  EXPECT_FALSE(caps.IsRemoteBrowser());
  caps.debugger_address = NetAddress("localhost", 0);
  EXPECT_TRUE(caps.IsRemoteBrowser());
}

// One parse per case: the error text it must end with ("" for success),
// and a check of the record after a success.
struct ParseCase {
  const char* json;
  bool w3c;
  const char* error;
  std::function<void(const Capabilities&)> check = nullptr;
};

void RunParseCases(const std::vector<ParseCase>& cases) {
  for (const ParseCase& test : cases) {
    SCOPED_TRACE(test.json);
    Capabilities caps;
    CommandStatus status = caps.Parse(Dict(test.json), test.w3c);
    ExpectParseOutcome(status, test.error, test.check, caps);
  }
}

TEST(CapabilitiesTest, W3cAndLegacyNames) {
  RunParseCases({
      {R"({"browserName": null})", true, ""},
      {R"({"browserName": ""})", true,
       "invalid argument: cannot parse capability: browserName\n"
       "from invalid argument: cannot be empty"},
      {R"({"browserName": 5})", true, "must be a string"},
      {R"({"foo:bar": 1})", true, ""},
      {R"({"foo": 1})", true, "unrecognized capability: foo"},
      {R"({"foo": 1})", false, ""},
      {R"({"loggingPrefs": {}})", true, "unrecognized capability: loggingPrefs"},
      {R"({"vellumOptions": {}})", true,
       "unrecognized capability: vellumOptions"},
      {R"({"networkConnectionEnabled": true})", true,
       "unrecognized capability: networkConnectionEnabled"},
      {R"({"networkConnectionEnabled": true})", false, ""},
      {R"({"networkConnectionEnabled": true,
           "talv:vellumOptions": {"mobileEmulation": {}}})",
       true, "",
       [](const Capabilities& c) { EXPECT_TRUE(c.network_emulation_enabled); }},
      {R"({"acceptInsecureCerts": true, "strictFileInteractability": true,
           "webSocketUrl": true, "platformName": "linux"})",
       true, "",
       [](const Capabilities& c) {
         EXPECT_TRUE(c.accept_insecure_certs);
         EXPECT_TRUE(c.strict_file_interactability);
         EXPECT_TRUE(c.web_socket_url);
         EXPECT_EQ("linux", c.platform_name);
       }},
      {R"({"acceptInsecureCerts": "yes"})", true, "must be a boolean"},
      {R"({"fedcm:accounts": 1})", true,
       "cannot parse capability: fedcm:accounts"},
      {R"({"webauthn:virtualAuthenticators": true,
           "webauthn:extension:largeBlob": false})",
       true, ""},
      {R"({"pageLoadStrategy": "eager"})", true, "",
       [](const Capabilities& c) { EXPECT_EQ("eager", c.page_load_strategy); }},
      {R"({"pageLoadStrategy": "NORMAL"})", true, "invalid 'pageLoadStrategy'"},
      {R"({"pageLoadStrategy": 1})", true,
       "'pageLoadStrategy' must be a string"},
  });
}

TEST(CapabilitiesTest, Proxy) {
  auto switch_is = [](const char* name, const char* value) {
    return [=](const Capabilities& c) {
      EXPECT_TRUE(c.switches.HasSwitch(name)) << name;
      EXPECT_EQ(value, c.switches.GetSwitchValue(name));
    };
  };
  RunParseCases({
      {R"({"proxy": {"proxyType": "direct"}})", true, "",
       switch_is("no-proxy-server", "")},
      {R"({"proxy": {"proxyType": "autodetect"}})", true, "",
       switch_is("proxy-auto-detect", "")},
      {R"({"proxy": {"proxyType": "system"}})", true, "",
       [](const Capabilities& c) { EXPECT_EQ(0u, c.switches.size()); }},
      {R"({"proxy": {"proxyType": "pac", "proxyAutoconfigUrl": "http://p/x"}})",
       true, "", switch_is("proxy-pac-url", "http://p/x")},
      {R"({"proxy": {"proxyType": "pac"}})", true,
       "'proxyAutoconfigUrl' must be a string"},
      {R"({"proxy": {"proxyType": "MANUAL", "httpProxy": "h:1"}})", true,
       "unrecognized proxy type: MANUAL"},
      {R"({"proxy": {"proxyType": "MANUAL", "httpProxy": "h:1"}})", false, "",
       switch_is("proxy-server", "http=h:1")},
      {R"({"proxy": {"proxyType": "Other"}})", false,
       "unrecognized proxy type: other"},
      {R"({"proxy": {"proxyType": "manual", "httpProxy": "h:1",
                     "sslProxy": "s:2", "socksProxy": "p:3",
                     "socksVersion": 5, "ftpProxy": null}})",
       true, "", switch_is("proxy-server", "http=h:1;https=s:2;socks=socks5://p:3")},
      {R"({"proxy": {"proxyType": "manual", "socksProxy": "p:3"}})", true,
       "'socksVersion' must be between 0 and 255"},
      {R"({"proxy": {"proxyType": "manual", "socksProxy": "p:3",
                     "socksVersion": 256}})",
       true, "'socksVersion' must be between 0 and 255"},
      {R"({"proxy": {"proxyType": "manual", "httpProxy": 1}})", true,
       "'httpProxy' must be a string"},
      {R"({"proxy": {"proxyType": "manual", "noProxy": ["a.com", "b.com"]}})",
       true, "", switch_is("proxy-bypass-list", "a.com,b.com")},
      {R"({"proxy": {"proxyType": "manual", "noProxy": []}})", true, "",
       [](const Capabilities& c) {
         EXPECT_FALSE(c.switches.HasSwitch("proxy-bypass-list"));
         EXPECT_FALSE(c.switches.HasSwitch("proxy-server"));
       }},
      {R"({"proxy": {"proxyType": "manual", "noProxy": ""}})", true, "",
       [](const Capabilities& c) {
         EXPECT_FALSE(c.switches.HasSwitch("proxy-bypass-list"));
       }},
      {R"({"proxy": {"proxyType": "manual", "noProxy": ["a", 1]}})", true,
       "'noProxy' must be a list of strings"},
      {R"({"proxy": {"proxyType": "manual", "noProxy": 1}})", true,
       "'noProxy' must be a list or a string"},
      {R"({"proxy": []})", true, "must be a dictionary"},
      {R"({"proxy": {}})", true, "'proxyType' must be a string"},
      // The vendor arguments are applied first, so the proxy's value stands.
      {R"({"proxy": {"proxyType": "manual", "httpProxy": "h:1"},
           "talv:vellumOptions": {"args": ["--proxy-server=other"]}})",
       true, "", switch_is("proxy-server", "http=h:1")},
  });
}

TEST(CapabilitiesTest, Timeouts) {
  RunParseCases({
      {R"({"timeouts": {"script": null}})", true, "",
       [](const Capabilities& c) { EXPECT_TRUE(c.script_timeout.IsMax()); }},
      {R"({"timeouts": {"implicit": null}})", true, "timeout can not be null"},
      {R"({"timeouts": {"script": 1.5}})", true,
       "value must be a non-negative integer"},
      {R"({"timeouts": {"script": -1}})", true,
       "value must be a non-negative integer"},
      {R"({"timeouts": {"script": 9007199254740992.0}})", true,
       "value must be a non-negative integer"},
      {R"({"timeouts": {"pageLoad": 1000, "implicit": 2.0,
                        "script": 9007199254740991.0}})",
       true, "",
       [](const Capabilities& c) {
         EXPECT_EQ(base::TimeDelta::FromSeconds(1), c.page_load_timeout);
         EXPECT_EQ(base::TimeDelta::FromMilliseconds(2),
                   c.implicit_wait_timeout);
         EXPECT_EQ(base::TimeDelta::FromMilliseconds(9007199254740991),
                   c.script_timeout);
       }},
      {R"({"timeouts": {"foo": 5}})", true, "unrecognized 'timeouts' option: foo"},
      {R"({"timeouts": 5})", true, "'timeouts' must be a JSON object"},
  });
}

TEST(CapabilitiesTest, LoggingPrefsAndPromptBehaviour) {
  RunParseCases({
      {R"({"talv:loggingPrefs": {"browser": "ALL", "driver": "OFF"}})", true, "",
       [](const Capabilities& c) {
         EXPECT_EQ(LogLevel::kAll, c.logging_prefs.at("browser"));
         EXPECT_EQ(LogLevel::kOff, c.logging_prefs.at("driver"));
       }},
      {R"({"talv:loggingPrefs": {"browser": "all"}})", true,
       "invalid log level for 'browser' log"},
      {R"({"talv:loggingPrefs": []})", true, "must be a dictionary"},
      {R"({"loggingPrefs": {"browser": "INFO"}})", false, "",
       [](const Capabilities& c) {
         EXPECT_EQ(LogLevel::kInfo, c.logging_prefs.at("browser"));
       }},
      // se:options wins; the vendor entry is then an unknown extension name.
      {R"({"se:options": {"loggingPrefs": {"driver": "DEBUG"}},
           "talv:loggingPrefs": {"browser": "bad"}})",
       true, "",
       [](const Capabilities& c) {
         EXPECT_EQ(1u, c.logging_prefs.size());
         EXPECT_EQ(LogLevel::kDebug, c.logging_prefs.at("driver"));
       }},
      {R"({"se:options": {"loggingPrefs": {"driver": "x"}}})", true,
       "cannot parse capability: se:options\nfrom invalid argument: cannot "
       "parse loggingPrefs\nfrom invalid argument: invalid log level for "
       "'driver' log"},
      {R"({"talv:loggingPrefs": {"performance": "OFF"},
           "talv:vellumOptions": {"perfLoggingPrefs": {}}})",
       true,
       "perfLoggingPrefs specified, but performance logging was not enabled"},
      {R"({"talv:loggingPrefs": {"performance": "INFO"},
           "talv:vellumOptions": {"perfLoggingPrefs": {}}})",
       true, ""},
      {R"({"talv:vellumOptions": {"dizIrireEventsToLog": ["A.b"]}})", true,
       "dizIrireEventsToLog specified, but dizirire events logging was not "
       "enabled"},
      {R"({"talv:loggingPrefs": {"dizirire": "OFF"},
           "talv:vellumOptions": {"dizIrireEventsToLog": ["A.b"]}})",
       true, "dizirire events logging was not enabled"},
      {R"({"unhandledPromptBehavior": "accept"})", true, "",
       [](const Capabilities& c) {
         ASSERT_TRUE(c.unhandled_prompt_behavior);
         EXPECT_EQ(PromptHandlerType::kAccept,
                   c.unhandled_prompt_behavior->alert.type);
         EXPECT_FALSE(c.unhandled_prompt_behavior->alert.notify);
       }},
      {R"({"unexpectedAlertBehaviour": "accept"})", true,
       "unrecognized capability: unexpectedAlertBehaviour"},
      // Legacy: both names fill one field and the later one decides.
      {R"({"unexpectedAlertBehaviour": "accept",
           "unhandledPromptBehavior": "dismiss"})",
       false, "",
       [](const Capabilities& c) {
         ASSERT_TRUE(c.unhandled_prompt_behavior);
         EXPECT_EQ(PromptHandlerType::kDismiss,
                   c.unhandled_prompt_behavior->alert.type);
         EXPECT_TRUE(c.unhandled_prompt_behavior->alert.notify);
       }},
      {R"({"unhandledPromptBehavior": "Accept"})", true,
       "Unexpected value Accept in capabilities"},
  });
}

TEST(CapabilitiesTest, BackgroundPageWindowTypeMovesToExtensionTargets) {
  Capabilities caps;
  ASSERT_TRUE(caps.Parse(Dict(R"({"talv:vellumOptions": {"windowTypes":
                                   ["background_page", "webview"]}})"),
                         true)
                  .IsOk());
  EXPECT_TRUE(caps.enable_extension_targets);
  EXPECT_EQ(std::set<WindowType>{WindowType::kWebView}, caps.window_types);
}

TEST(SwitchesTest, Arguments) {
  struct Case {
    std::vector<const char*> arguments;
    const char* name;
    const char* value;  // null: absent
  } cases[] = {
      {{"--js-flags=--a", "--js-flags=--b"}, "js-flags", "--a --b"},
      {{"--enable-features=A,", "--enable-features=B"}, "enable-features",
       "A,B"},
      {{"--disable-features=W", "disable-features=X"}, "disable-features",
       "W,X"},
      {{"-v=1"}, "-v", "1"},
      {{"--user data=1"}, "user data", nullptr},
      {{"--x=a=b"}, "x", "a=b"},
      {{"--x=1", "--x=2"}, "x", "2"},
      {{"--flag"}, "flag", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Switches switches;
    for (const char* argument : test.arguments)
      switches.SetFromArgument(argument);
    if (!test.value) {
      EXPECT_EQ(0u, switches.size());
      continue;
    }
    EXPECT_TRUE(switches.HasSwitch(test.name));
    EXPECT_EQ(test.value, switches.GetSwitchValue(test.name));
  }
}

TEST(SwitchesTest, MergeRemoveAndText) {
  Switches defaults;
  defaults.SetSwitch("enable-features", "A");
  defaults.SetSwitch("b");
  Switches client;
  client.SetSwitch("enable-features", "B");
  client.SetSwitch("c", "x y");
  client.SetSwitch("a", "1");
  defaults.MergeFrom(client);
  EXPECT_EQ("A,B", defaults.GetSwitchValue("enable-features"));
  EXPECT_EQ("--a=1 --b --c=\"x y\" --enable-features=A,B", defaults.ToString());
  EXPECT_TRUE(defaults.RemoveSwitch("b"));
  EXPECT_FALSE(defaults.RemoveSwitch("b"));
  EXPECT_EQ("", defaults.GetSwitchValue("b"));
}

TEST(SwitchesTest, MergingAListWithItselfDoublesEachValueOnce) {
  Switches switches;
  switches.SetSwitch("enable-features", "A");
  switches.SetSwitch("js-flags", "x y");
  switches.SetSwitch("c", "1");
  switches.MergeFrom(switches);
  EXPECT_EQ("A,A", switches.GetSwitchValue("enable-features"));
  EXPECT_EQ("x y x y", switches.GetSwitchValue("js-flags"));
  EXPECT_EQ("1", switches.GetSwitchValue("c"));
}

}  // namespace
}  // namespace webdriver
