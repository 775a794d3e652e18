/*
 * Feeds vendor options to ParseVendorOptions and checks either the Capabilities it filled in or
 * the text of the status it returned. Tables of JSON text mostly go through RunOptionCases, which
 * gives each row fresh Capabilities and hands the result to ExpectParseOutcome. The debugger
 * address, the client hints and the logging tests run their own loops or blocks, because they need
 * exact messages, other inputs or a log recorder. Such a recorder has to exist before the parse
 * whose messages it is to catch. Mobile emulation is also reached through the whole vendor
 * dictionary, so its errors carry the outer "cannot parse" text too.
 */
#include "webdriver/vendor_options.h"

#include <functional>
#include <string>
#include <vector>

#include "base/json/json_reader.h"
#include "base/logging.h"
#include "gtest/gtest.h"
#include "webdriver/capabilities.h"
#include "webdriver/capabilities_cases_for_testing.h"
#include "webdriver/common/server_log_recorder_for_testing.h"

namespace webdriver {
namespace {

// One table row: a JSON input with either an expected error or an optional look at the result.
// Rows that expect an error leave out the check.
struct OptionCase {
  const char* options_json;  // the value of the vendor options
  const char* error;         // "" for success; else a part of the text
  // Null by default, so a success row may omit it, as the "loadAsync" row does; such a row states
  // just that the options are accepted.
  std::function<void(const Capabilities&)> check = nullptr;
};

// Runs the rows in order through the full parser. It returns void because the ASSERT macros need
// that; a failed ASSERT here leaves this function and skips the remaining rows, while a failed
// EXPECT lets them run.
void RunOptionCases(const std::vector<OptionCase>& cases) {
  for (const OptionCase& test : cases) {
    // Adds the row's JSON to any failure reported below, including one inside ExpectParseOutcome,
    // since many rows share the same lines.
    SCOPED_TRACE(test.options_json);
    // Strict reading makes a typing mistake in a table stop at the ASSERT below instead of passing
    // for a refusal by the options parser.
    std::optional<base::Value> value =
        base::JsonReadValue(test.options_json, base::JSON_READ_STRICT);
    ASSERT_TRUE(value);
    // Created anew for each row, so a value set by one row cannot satisfy the check of a later
    // one.
    Capabilities caps;
    CommandStatus status = ParseVendorOptions(*value, &caps);
    ExpectParseOutcome(status, test.error, test.check, caps);
  }
}

// The launch mode selects the set of accepted keys. "pelorinPackage" outranks "debuggerAddress":
// with both present the address is the unrecognized key. Some desktop keys are tolerated in the
// other modes without their values being looked at: "binary": 5 passes beside a package, and
// beside an address the error names excludeSwitches although "args": 5 is also of the wrong kind.
// A null package is an error, not the same as an absent one.
TEST(VendorOptionsTest, ModesDecideTheOptions) {
  RunOptionCases({
      {R"([])", "must be a dictionary"},
      {R"({"pelorinPackage": "p", "debuggerAddress": "h:1"})",
       "unrecognized vellum option: debuggerAddress"},
      {R"({"debuggerAddress": "h:1", "mobileEmulation": {}})",
       "unrecognized vellum option: mobileEmulation"},
      {R"({"pelorinPackage": "p", "binary": 5, "extensions": 5, "w3c": 1})", "",
       [](const Capabilities& c) {
         EXPECT_TRUE(c.IsPelorin());
         // The number 5 given for "binary" was neither refused nor stored, which shows that the
         // key is accepted here but its value ignored.
         EXPECT_TRUE(c.binary.empty());
       }},
      {R"({"debuggerAddress": "h:1", "args": 5, "excludeSwitches": []})",
       "unrecognized vellum option: excludeSwitches"},
      {R"({"nope": 1})", "unrecognized vellum option: nope"},
      {R"({"pelorinPackage": "p", "pelorinActivity": "a",
           "pelorinDeviceSerial": "s", "pelorinDeviceSocket": "k",
           "pelorinExecName": "e", "pelorinProcess": "r",
           "pelorinKeepAppDataDir": true, "pelorinUseRunningApp": true,
           "pelorinDizIrirePort": 65535})",
       "",
       [](const Capabilities& c) {
         EXPECT_EQ("p", c.pelorin_package);
         EXPECT_EQ("a", c.pelorin_activity);
         EXPECT_EQ("s", c.pelorin_device_serial);
         EXPECT_EQ("k", c.pelorin_device_socket);
         EXPECT_EQ("e", c.pelorin_exec_name);
         EXPECT_EQ("r", c.pelorin_process);
         EXPECT_TRUE(c.pelorin_keep_app_data_dir);
         EXPECT_TRUE(c.pelorin_use_running_app);
         // 65535 is the upper end of the accepted range; the rows below refuse 65536 just above it
         // and 0 just below the lowest port, 1.
         EXPECT_EQ(65535, c.pelorin_dizirire_port);
       }},
      {R"({"pelorinPackage": "p", "pelorinDizIrirePort": 65536})",
       "must be less than or equal to 65535"},
      {R"({"pelorinPackage": "p", "pelorinDizIrirePort": 0})", "must be positive"},
      {R"({"pelorinPackage": null})", "cannot parse pelorinPackage\nfrom "
                                      "invalid argument: must be a string"},
  });
}

// With neither a package nor a debugger address, the dictionary describes a desktop launch. The
// rows pair accepted values with the nearest refused ones, for instance an empty "logPath", which
// passes, and an empty "minidumpPath", which does not.
TEST(VendorOptionsTest, DesktopOptions) {
  RunOptionCases({
      {R"({"args": ["  --foo=1  ", "--js-flags=--a", "--js-flags=--b"]})", "",
       [](const Capabilities& c) {
         // "  --foo=1  " loses its outer spaces and leading dashes and is split at the equals
         // sign, giving switch "foo" with value "1". An argument with nothing left after that,
         // such as "--" or only spaces, is refused as empty.
         EXPECT_EQ("1", c.switches.GetSwitchValue("foo"));
         // A repeated js-flags argument adds to the earlier one, joined by a space, so "--a" and
         // then "--b" give "--a --b". Were the later one to replace the earlier, flags would be
         // lost.
         EXPECT_EQ("--a --b", c.switches.GetSwitchValue("js-flags"));
       }},
      {R"({"args": ["--"]})", "argument is empty"},
      {R"({"args": ["   "]})", "argument is empty"},
      {R"({"args": [5]})", "each argument must be a string"},
      {R"({"args": "x"})", "cannot parse args\nfrom invalid argument: must be a list"},
      {R"({"excludeSwitches": ["--a", "b"]})", "",
       [](const Capabilities& c) {
         // Names are stored without leading dashes, so "--a" and "b" end up in the same form.
         EXPECT_EQ((std::set<std::string>{"a", "b"}), c.exclude_switches);
       }},
      {R"({"excludeSwitches": [1]})", "each switch to be removed must be a string"},
      {R"({"extensions": ["QUJD", "RA=="]})", "",
       [](const Capabilities& c) {
         // The base64 text is kept as given and in its original order; it is not decoded at this
         // stage.
         EXPECT_EQ((std::vector<std::string>{"QUJD", "RA=="}), c.extensions);
       }},
      {R"({"extensions": [{}]})", "each extension must be a base64 encoded string"},
      {R"({"binary": "/opt/v/vellum", "logPath": "", "minidumpPath": "/m"})", "",
       [](const Capabilities& c) {
         EXPECT_EQ("/opt/v/vellum", c.binary.value());
         EXPECT_EQ("/m", c.minidump_path);
       }},
      {R"({"minidumpPath": ""})", "cannot be empty"},
      {R"({"detach": null})", "cannot parse detach\nfrom invalid argument: "
                              "must be a boolean"},
      {R"({"detach": true, "quitGracefully": true,
           "enableExtensionTargets": true})",
       "",
       [](const Capabilities& c) {
         EXPECT_TRUE(c.detach);
         EXPECT_TRUE(c.quit_gracefully);
         EXPECT_TRUE(c.enable_extension_targets);
       }},
      {R"({"extensionLoadTimeout": 0, "browserStartupTimeout": 1500})", "",
       [](const Capabilities& c) {
         // Zero is a valid timeout and is stored as such, while -1 and the fractional 1.5 are
         // refused.
         EXPECT_TRUE(c.extension_load_timeout.IsZero());
         // The plain number is read as milliseconds: 1500 is one and a half seconds.
         EXPECT_EQ(base::TimeDelta::FromMilliseconds(1500),
                   c.browser_startup_timeout);
       }},
      {R"({"extensionLoadTimeout": -1})", "must be positive or zero"},
      {R"({"extensionLoadTimeout": 1.5})", "must be an integer"},
      {R"({"prefs": {"a": {"b": 1}}, "localState": {"c": true}})", "",
       [](const Capabilities& c) {
         // ASSERT rather than EXPECT, because the next line dereferences the value.
         ASSERT_TRUE(c.prefs);
         // Nested dictionaries survive as nesting: {"a": {"b": 1}} is found again by the path
         // "a.b".
         EXPECT_EQ(1, base::DictFindIntByPath(*c.prefs, "a.b"));
         ASSERT_TRUE(c.local_state);
         EXPECT_EQ(true, base::DictFindBool(*c.local_state, "c"));
       }},
      {R"({"prefs": 1})", "must be a dictionary"},
      {R"({"loadAsync": 1, "useAutomationExtension": false})", ""},
      {R"({"windowTypes": ["webview", "something"]})", "",
       [](const Capabilities& c) {
         // A type name that is not known is no error: "something" becomes kOther. The empty string
         // and non-string entries are refused by the rows below.
         EXPECT_EQ((std::set<WindowType>{WindowType::kOther,
                                         WindowType::kWebView}),
                   c.window_types);
       }},
      {R"({"windowTypes": [""]})",
       "cannot parse windowTypes\nfrom unknown error: DizIrire returned empty "
       "string as a target type"},
      {R"({"windowTypes": [1]})", "each window type must be a string"},
      {R"({"dizIrireEventsToLog": []})", "list must contain values"},
      {R"({"dizIrireEventsToLog": ["Network.x"]})", "",
       [](const Capabilities& c) {
         // The events are kept as a list value. An empty list is refused, so a list stored from
         // this option has at least one entry.
         EXPECT_EQ(base::ValueKind::kList, c.dizirire_events_to_log.kind());
       }},
  });
}

// Splitting of the address into host and port. The expected results are plain strings and numbers,
// so this table has its own row type and loop.
TEST(VendorOptionsTest, DebuggerAddress) {
  struct Case {
    const char* text;
    const char* error;  // "" for success
    // Host and port matter to success rows alone; the refused addresses leave them at these
    // defaults, and the loop does not compare them.
    const char* host = "";
    int32_t port = -1;
  } cases[] = {
      {"localhost:9222", "", "localhost", 9222},
      {" localhost : 9222 ", "", "localhost", 9222},
      {"localhost:9222abc", "", "localhost", 9222},
      {"[::1]:9222", "", "[::1]", 9222},
      {"localhost:0", "port must be > 0"},
      {"localhost:x", "port must be > 0"},
      {"[::1", "ipv6 address must be terminated with ']'"},
      {"localhost", "must be 'host:port'"},
      {"a:b:1", "must be 'host:port'"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    // The dictionary is built directly, so the address goes in exactly as written, spaces
    // included, without passing through JSON text.
    base::DictValue options;
    base::DictSetString(options, "debuggerAddress", test.text);
    Capabilities caps;
    CommandStatus status =
        ParseVendorOptions(base::ValueFromDict(std::move(options)), &caps);
    if (*test.error == '\0') {
      // A failed ASSERT here ends the whole test, as the loop is in the test body; the message is
      // printed to show why the address was refused.
      ASSERT_TRUE(status.IsOk()) << status.message();
      // Spaces around the host are dropped, and the brackets of an IPv6 host are kept:
      // "[::1]:9222" gives "[::1]". Without brackets, a second colon as in "a:b:1" is refused.
      EXPECT_EQ(test.host, caps.debugger_address.host);
      // Reading the port stops at the first character that is not a digit, so "9222abc" gives
      // 9222. Text with no leading digits, such as "x", is refused with the same message as port
      // 0.
      EXPECT_EQ(test.port, caps.debugger_address.port);
      // The address alone is enough to put the capabilities into attach mode; no separate option
      // says so.
      EXPECT_TRUE(caps.IsRemoteBrowser());
    } else {
      // Looks for a part of the message, since the parser may put its own context in front of the
      // text in the table.
      EXPECT_NE(std::string::npos, status.message().find(test.error))
          << status.message();
    }
  }
}

// "perfLoggingPrefs" is a nested dictionary with its own list of known keys, so an unknown one is
// reported as a performance logging option and not as a vellum option. A null is of the wrong kind
// and does not count as absent.
TEST(VendorOptionsTest, PerfLoggingPrefs) {
  RunOptionCases({
      {R"({"perfLoggingPrefs": {"enableNetwork": false, "enablePage": true,
           "traceCategories": "a,b", "bufferUsageReportingInterval": 5}})",
       "",
       [](const Capabilities& c) {
         // An explicit false is recorded as a state with its own name rather than as a plain
         // boolean.
         EXPECT_EQ(kDomainExplicitlyDisabled, c.perf_logging_prefs.network);
         EXPECT_EQ(kDomainExplicitlyEnabled, c.perf_logging_prefs.page);
         EXPECT_EQ("a,b", c.perf_logging_prefs.trace_categories);
         // The interval must be at least 1: 5 is stored, and the next row refuses 0, unlike the
         // timeouts of the desktop options, where 0 is allowed.
         EXPECT_EQ(5, c.perf_logging_prefs.buffer_usage_reporting_interval);
       }},
      {R"({"perfLoggingPrefs": {"bufferUsageReportingInterval": 0}})",
       "cannot parse bufferUsageReportingInterval\nfrom invalid argument: "
       "must be positive"},
      {R"({"perfLoggingPrefs": {"enableTimeline": true}})",
       "unrecognized performance logging option: enableTimeline"},
      {R"({"perfLoggingPrefs": {"enableNetwork": null}})", "must be a boolean"},
  });
}

// Covers the ways to describe a device: a preset name, which must stand alone, or metrics, user
// agent and client hints given by hand. The interplay is the delicate part: hints can be inferred
// from a preset or a user agent, and a platform outside the known list needs an explicit user
// agent.
TEST(VendorOptionsTest, MobileEmulation) {
  RunOptionCases({
      {R"({"mobileEmulation": []})", "'mobileEmulation' must be a dictionary"},
      {R"({"mobileEmulation": {"deviceName": "Ostrel Mira 3", "userAgent": "x"}})",
       "'deviceName' must be used alone"},
      {R"({"mobileEmulation": {"deviceName": 1}})",
       "'deviceName' must be a string"},
      {R"({"mobileEmulation": {"deviceName": "No Such Phone"}})",
       "'No Such Phone' must be a valid device\nfrom unknown error: must be a "
       "valid device"},
      {R"({"mobileEmulation": {"deviceName": "Ostrel Mira 3"}})", "",
       [](const Capabilities& c) {
         // Both levels are optional and are dereferenced below, so the device is tested first and
         // then its metrics.
         ASSERT_TRUE(c.mobile_device && c.mobile_device->device_metrics);
         EXPECT_EQ(360, c.mobile_device->device_metrics->width);
         EXPECT_EQ(3.0, c.mobile_device->device_metrics->device_scale_factor);
         ASSERT_TRUE(c.mobile_device->client_hints);
         // The platform and mobility come with the named preset; the row itself gives nothing but
         // the device name.
         EXPECT_EQ("Pelorin", c.mobile_device->client_hints->platform);
         EXPECT_TRUE(c.mobile_device->client_hints->mobile);
       }},
      // A preset without client hints: inferred from its type.
      {R"({"mobileEmulation": {"deviceName": "Vesk Slate"}})", "",
       [](const Capabilities& c) {
         ASSERT_TRUE(c.mobile_device && c.mobile_device->client_hints);
         EXPECT_FALSE(c.mobile_device->client_hints->mobile);
         // The preset's type settles mobility but not the platform, which stays an empty string
         // although the hints themselves are present.
         EXPECT_TRUE(c.mobile_device->client_hints->platform.empty());
       }},
      {R"({"mobileEmulation": {}})", "",
       [](const Capabilities& c) {
         // An empty dictionary still turns emulation on: the device exists, but metrics, user
         // agent and hints are all unset. With no user agent there is nothing to infer hints from.
         ASSERT_TRUE(c.mobile_device);
         EXPECT_FALSE(c.mobile_device->device_metrics);
         EXPECT_FALSE(c.mobile_device->user_agent);
         EXPECT_FALSE(c.mobile_device->client_hints);
       }},
      {R"({"mobileEmulation": {"deviceMetrics": {"width": 360, "height": 640}}})",
       "",
       [](const Capabilities& c) {
         ASSERT_TRUE(c.mobile_device && c.mobile_device->device_metrics);
         const DeviceMetrics& m = *c.mobile_device->device_metrics;
         EXPECT_EQ(360, m.width);
         EXPECT_EQ(640, m.height);
         // A missing pixelRatio becomes 0, while missing touch and mobile become true. Giving only
         // a size therefore describes a touch-enabled mobile device.
         EXPECT_EQ(0.0, m.device_scale_factor);
         EXPECT_TRUE(m.touch);
         EXPECT_TRUE(m.mobile);
       }},
      {R"({"mobileEmulation": {"deviceMetrics": {"width": 1.5}}})",
       "'width' must be an integer"},
      {R"({"mobileEmulation": {"deviceMetrics": {"pixelRatio": "2"}}})",
       "'pixelRatio' must be a double"},
      {R"({"mobileEmulation": {"deviceMetrics": {"touch": 1}}})",
       "'touch' must be a boolean"},
      {R"({"mobileEmulation": {"deviceMetrics": 1}})",
       "'deviceMetrics' must be a dictionary"},
      {R"({"mobileEmulation": {"userAgent": null}})", "'userAgent' must be a string"},
      // Legacy mode: hints inferred from the user agent.
      {R"({"mobileEmulation": {"userAgent":
           "Mozilla/5.0 (Linux; Pelorin 10) Mobile Safari"}})",
       "",
       [](const Capabilities& c) {
         ASSERT_TRUE(c.mobile_device && c.mobile_device->client_hints);
         // Both values are derived from the agent text: "Pelorin 10" gives the platform and
         // "Mobile" the mobility.
         EXPECT_EQ("Pelorin", c.mobile_device->client_hints->platform);
         EXPECT_TRUE(c.mobile_device->client_hints->mobile);
         // Unset brands leave the choice to the browser; they differ from an empty list, which
         // would be a value given by the user.
         EXPECT_FALSE(c.mobile_device->client_hints->brands);
       }},
      {R"({"mobileEmulation": {"clientHints": {"mobile": true}}})",
       "'clientHints.platform' must be provided"},
      {R"({"mobileEmulation": {"clientHints": {"platform": "Plan9"}}})",
       "'userAgent' is required for platforms other than: Pelorin, Vellum OS, "
       "Argentor OS, macOS, Windows, Mauvine, Linux"},
      {R"({"mobileEmulation": {"userAgent": "u", "clientHints":
           {"platform": "Plan9"}}})",
       "",
       [](const Capabilities& c) {
         // The same platform is refused in the row above and accepted here, the difference being
         // the user agent "u". An unknown platform name is then stored as written.
         EXPECT_EQ("Plan9", c.mobile_device->client_hints->platform);
         // With no metrics and no "mobile" member, mobility in client hints defaults to false, the
         // opposite of the default inside "deviceMetrics".
         EXPECT_FALSE(c.mobile_device->client_hints->mobile);
       }},
      {R"({"mobileEmulation": {"clientHints": {"platform": "Windows",
           "mobile": false, "architecture": "x86", "bitness": "64",
           "model": "", "platformVersion": "10", "wow64": true,
           "brands": [{"brand": "B", "version": "1"}],
           "fullVersionList": [{"brand": "B", "version": "1.2"}]}}})",
       "",
       [](const Capabilities& c) {
         const ClientHints& h = *c.mobile_device->client_hints;
         EXPECT_EQ("x86", h.architecture);
         EXPECT_EQ("64", h.bitness);
         EXPECT_EQ("10", h.platform_version);
         EXPECT_TRUE(h.wow64);
         // Guards the indexing below, as both lists are optional.
         ASSERT_TRUE(h.brands && h.full_version_list);
         EXPECT_EQ("B", (*h.brands)[0].brand);
         // The two lists differ in version, "1" against "1.2", so a mix-up of one with the other
         // would show here.
         EXPECT_EQ("1.2", (*h.full_version_list)[0].version);
       }},
      {R"({"mobileEmulation": {"clientHints": {"platform": "Linux",
           "brands": [{"brand": "B"}]}}})",
       "each 'clientHints.brands' entry must have a 'version' field of type "
       "string"},
      {R"({"mobileEmulation": {"clientHints": {"platform": "Linux",
           "fullVersionList": {}}}})",
       "'clientHints.fullVersionList' must be an array of objects"},
      {R"({"mobileEmulation": {"clientHints": {"platform": "Linux",
           "wow64": "no"}}})",
       "'clientHints.wow64' must be a boolean"},
  });
}

// Builds full vendor options around the given client-hints members. The platform "Linux" is always
// there, since hints without one are refused, and it needs no user agent. The comma is added just
// when members follow: a trailing one would fail the strict JSON reading. For "wow64": true the
// hints become {"platform": "Linux", "wow64": true}.
std::string HintsOptions(const std::string& members) {
  return R"({"mobileEmulation": {"clientHints": {"platform": "Linux")" +
         (members.empty() ? "" : ", " + members) + "}}}";
}

// Every client-hints member refuses a value of the wrong kind with its own
// message, the first failure ending the parse.
TEST(VendorOptionsTest, ClientHintsRefuseValuesOfTheWrongKind) {
  // The members go into HintsOptions, the error is the innermost line of the message. The last row
  // has two wrong members, and only the architecture error may appear.
  const struct {
    const char* members;
    const char* error;
  } kCases[] = {
      {R"("architecture": 1)", "'clientHints.architecture' must be a string"},
      {R"("bitness": null)", "'clientHints.bitness' must be a string"},
      {R"("brands": "B")", "'clientHints.brands' must be an array of objects"},
      {R"("brands": ["B"])",
       "each 'clientHints.brands' entry must be an object"},
      {R"("brands": [{"version": "1"}])",
       "each 'clientHints.brands' entry must have a 'brand' field of type "
       "string"},
      {R"("brands": [{"brand": "B", "version": 1}])",
       "each 'clientHints.brands' entry must have a 'version' field of type "
       "string"},
      {R"("fullVersionList": {})",
       "'clientHints.fullVersionList' must be an array of objects"},
      {R"("fullVersionList": [[]])",
       "each 'clientHints.fullVersionList' entry must be an object"},
      {R"("fullVersionList": [{"brand": 2, "version": "1"}])",
       "each 'clientHints.fullVersionList' entry must have a 'brand' field of "
       "type string"},
      {R"("fullVersionList": [{"brand": "B"}])",
       "each 'clientHints.fullVersionList' entry must have a 'version' field "
       "of type string"},
      {R"("model": false)", "'clientHints.model' must be a string"},
      {R"("platformVersion": 10)",
       "'clientHints.platformVersion' must be a string"},
      {R"("wow64": "no")", "'clientHints.wow64' must be a boolean"},
      {R"("mobile": 1)", "'clientHints.mobile' must be a boolean"},
      {R"("architecture": 1, "wow64": 1)",
       "'clientHints.architecture' must be a string"},
  };
  for (const auto& c : kCases) {
    const std::string options = HintsOptions(c.members);
    SCOPED_TRACE(options);
    std::optional<base::Value> value =
        base::JsonReadValue(options, base::JSON_READ_STRICT);
    ASSERT_TRUE(value);
    Capabilities caps;
    const CommandStatus status = ParseVendorOptions(*value, &caps);
    EXPECT_EQ(kInvalidArgument, status.code());
    // Compares the whole message, not a part, so the single "cannot parse mobileEmulation" layer
    // and the absence of any further text are checked as well.
    EXPECT_EQ(status.message(),
              std::string("invalid argument: cannot parse mobileEmulation\n"
                          "from invalid argument: ") +
                  c.error)
        << status.message();
  }
}

// Absent members take their defaults, each announced in order; present ones
// are taken silently.
TEST(VendorOptionsTest, ClientHintsSayWhatTheyInfer) {
  {
    // Lives until the end of this block, so its messages stay apart from those of the second
    // block.
    ScopedServerLogRecorder capture;
    std::optional<base::Value> value =
        base::JsonReadValue(HintsOptions(""), base::JSON_READ_STRICT);
    ASSERT_TRUE(value);
    Capabilities caps;
    ASSERT_TRUE(ParseVendorOptions(*value, &caps).IsOk());
    // Vector equality fixes the number, wording and order of the lines. Adding, dropping or
    // reordering an inference in the parser breaks this test.
    EXPECT_EQ(capture.Messages(LogLevel::kInfo),
              (std::vector<std::string>{
                  "Inferring 'clientHints.mobile' as false",
                  "Inferring 'clientHints.architecture' as an empty string.",
                  "Inferring 'clientHints.bitness' as an empty string.",
                  "Inferring 'clientHints.brands' as browser defined.",
                  "Inferring 'clientHints.fullversionList' as browser defined.",
                  "Inferring 'clientHints.model' as an empty string.",
                  "Inferring 'clientHints.platformVersion' as an empty "
                  "string.",
                  "Inferring 'clientHints.wow64' as false.",
              }));
    const ClientHints& h = *caps.mobile_device->client_hints;
    // The lists announced as browser defined stay unset instead of becoming empty lists.
    EXPECT_FALSE(h.brands);
    EXPECT_FALSE(h.full_version_list);
    EXPECT_FALSE(h.wow64);
  }
  {
    ScopedServerLogRecorder capture;
    // Gives all the optional members, even if some are empty lists, so that no inference remains
    // to be logged.
    std::optional<base::Value> value = base::JsonReadValue(
        HintsOptions(R"("mobile": false, "architecture": "arm",
                     "bitness": "64", "brands": [], "fullVersionList": [],
                     "model": "M1", "platformVersion": "6", "wow64": true)"),
        base::JSON_READ_STRICT);
    ASSERT_TRUE(value);
    Capabilities caps;
    ASSERT_TRUE(ParseVendorOptions(*value, &caps).IsOk());
    // The one line left is not an inference: a model was given while "mobile" is false. It is a
    // remark and not an error, and the model is still stored as "M1".
    EXPECT_EQ(capture.Messages(LogLevel::kInfo),
              (std::vector<std::string>{
                  "User provides 'clientHints.model' for a non-mobile "
                  "platform as indicated by 'clientHints.mobile'",
              }));
    const ClientHints& h = *caps.mobile_device->client_hints;
    EXPECT_EQ("arm", h.architecture);
    EXPECT_EQ("M1", h.model);
    EXPECT_EQ("6", h.platform_version);
    // A given empty list counts as present: the optional is set and holds no entries, in contrast
    // to the unset lists of the first block.
    ASSERT_TRUE(h.brands);
    EXPECT_TRUE(h.brands->empty());
    EXPECT_TRUE(h.wow64);
  }
}

// What mobile emulation infers is written to the server log as a running
// server has it: the information lines at INFO, the two contradictions only
// at a verbose level (DEBUG).
TEST(VendorOptionsTest, MobileEmulationSaysWhatItInfersInTheServerLog) {
  const std::string kMobileAgent = "Mozilla/5.0 (Linux; Pelorin 10) Mobile";
  // One single log line spelling out the hints derived from kMobileAgent, unset lists shown as
  // browser-defined. It has to match the agent above: changing the agent's platform or its
  // "Mobile" word changes this text.
  const std::string kLegacyHints =
      "No 'clientHints' found. Operating in legacy mode. Inferring "
      "clientHints as: {architecture='', bitness='', "
      "brands=<browser-defined>, fullVersionList=<browser-defined>, "
      "mobile=true, model='', platform='Pelorin', platformVersion='', "
      "wow64=false}";
  // Logged ahead of the inferred hints whenever a user agent comes without "clientHints" in the
  // rows below; the row with a size and no agent does not log it.
  const std::string kLegacyMode =
      "Operating in legacy emulation mode as 'mobileEmulation' contains no "
      "'clientHints'.";
  // Each row lists the full expected output for both levels. An empty list is a claim too: nothing
  // may be logged at that level, as with complete metrics.
  const struct {
    const char* name;
    std::string emulation;
    std::vector<std::string> info;
    std::vector<std::string> debug;
  } kCases[] = {
      {"metrics with only a size",
       R"({"deviceMetrics": {"width": 360, "height": 640}})",
       {"Inferring 'deviceMetrics.mobile' as true",
        "Inferring 'deviceMetrics.touch' as true.",
        "Inferring 'deviceMetrics.pixelRatio' as 0."},
       {}},
      {"complete metrics", R"({"deviceMetrics": {"width": 360,
           "height": 640, "pixelRatio": 2, "touch": false,
           "mobile": true}})",
       {},
       {}},
      {"a mobile agent alone", R"({"userAgent": ")" + kMobileAgent + R"("})",
       {"The 'userAgent' value corresponds to a mobile UserAgent but "
        "'deviceMetrics' is not provided.",
        kLegacyMode, kLegacyHints},
       {}},
      {"a mobile agent on metrics that say not mobile",
       R"({"userAgent": ")" + kMobileAgent + R"(", "deviceMetrics":
           {"pixelRatio": 2, "touch": true, "mobile": false}})",
       {kLegacyMode, kLegacyHints},
       {"The mobility in 'userAgent' contradicts 'deviceMetrics.mobile' "
        "value."}},
      {"mobile hints on metrics that say not mobile",
       R"({"deviceMetrics": {"pixelRatio": 1, "touch": false,
           "mobile": false}, "clientHints": {"platform": "Pelorin",
           "mobile": true, "architecture": "", "bitness": "", "brands": [],
           "fullVersionList": [], "model": "", "platformVersion": "",
           "wow64": false}})",
       {},
       {"The mobility in 'clientHints.mobile' contradicts "
        "'deviceMetrics.mobile' value."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The row holds just the value of "mobileEmulation", and the enclosing dictionary is added
    // here.
    std::optional<base::Value> value = base::JsonReadValue(
        R"({"mobileEmulation": )" + c.emulation + "}", base::JSON_READ_STRICT);
    ASSERT_TRUE(value);
    Capabilities caps;
    // Installed after the JSON has been read and just before the parse, so it holds what
    // ParseVendorOptions logs and nothing from the setup.
    ScopedServerLogRecorder log;
    const CommandStatus status = ParseVendorOptions(*value, &caps);
    // Contradictory mobility does not fail the parse; the rows with a "contradicts" message must
    // succeed as well.
    ASSERT_TRUE(status.IsOk()) << status.message();
    EXPECT_EQ(c.info, log.Messages(LogLevel::kInfo));
    // Checked apart from INFO, so a contradiction that moved to the other level would fail both
    // comparisons.
    EXPECT_EQ(c.debug, log.Messages(LogLevel::kDebug));
  }
}

}  // namespace
}  // namespace webdriver
