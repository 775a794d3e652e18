/*
 * Checks the parsing of switches and the exact start-up texts. Most tests build a command line
 * with LineOf, parse it into a new ServerSettings and compare single fields or the error message.
 * The rest call the text functions directly, and the banner test does both. Messages and layout
 * are compared literally, so a change of wording, order or padding in the settings code has to be
 * made here as well.
 */
#include "webdriver/server/server_settings.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "components/version_info/version_info.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

base::CommandLine LineOf(const std::vector<std::string>& switches) {
  base::CommandLine line;
  // The first element takes the place of the program name, so the switches start at the second, as
  // in a real argv.
  std::vector<std::string> argv = {"ziveziverovu"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  base::CommandLineInitFromArgv(line, argv);
  return line;
}

// Compares addresses as text, so a failure prints readable addresses and the two forms of one IPv4
// address remain distinct.
std::vector<std::string> Texts(const std::vector<net::IPAddress>& addresses) {
  std::vector<std::string> texts;
  for (const net::IPAddress& address : addresses)
    texts.push_back(address.ToString());
  return texts;
}

// With no switches the parse succeeds and leaves the initial values of the struct untouched.
TEST(ServerSettingsTest, Defaults) {
  ServerSettings settings;
  std::string error;
  ASSERT_TRUE(ParseServerSettings(LineOf({}), &settings, &error));
  EXPECT_EQ(settings.port, 0);
  EXPECT_EQ(settings.pdk_port, 5037);
  EXPECT_EQ(settings.url_base, "/");
  EXPECT_FALSE(settings.allow_remote);
  EXPECT_TRUE(settings.allowed_ips.empty());
  EXPECT_TRUE(settings.allowed_origins.empty());
}

TEST(ServerSettingsTest, PortValues) {
  // `port` counts only where `ok` is true; failing rows are checked for the message instead.
  struct Case {
    const char* value;
    bool ok;
    uint16_t port;
  } cases[] = {
      {"0", true, 0},      {"65535", true, 65535}, {"9515", true, 9515},
      {"65536", false, 0}, {"-1", false, 0},       {"", false, 0},
      {"95x", false, 0},   {" 80", false, 0},      {"99999999999", false, 0},
  };
  for (const Case& c : cases) {
    ServerSettings settings;
    std::string error;
    EXPECT_EQ(ParseServerSettings(LineOf({std::string("--port=") + c.value}),
                                  &settings, &error),
              c.ok)
        << c.value;
    if (c.ok)
      EXPECT_EQ(settings.port, c.port);
    else
      EXPECT_EQ(error, "Invalid port. Exiting...\n");
  }
  // An explicit 9515 gives way to 0 even though it is valid.
  ServerSettings settings;
  std::string error;
  ASSERT_TRUE(ParseServerSettings(
      LineOf({"--port=9515", "--ignore-explicit-port"}), &settings, &error));
  EXPECT_EQ(settings.port, 0);
  for (const char* bad : {"--pdk-port=x", "--pdk-port=70000", "--pdk-port=0",
                          "--pdk-port=-1"}) {
    // Cleared so that each message has to come from its own iteration and not from the one before.
    error.clear();
    EXPECT_FALSE(ParseServerSettings(LineOf({bad}), &settings, &error)) << bad;
    EXPECT_EQ(error, "Invalid pdk-port. Exiting...\n") << bad;
  }
  ASSERT_TRUE(
      ParseServerSettings(LineOf({"--pdk-port=5038"}), &settings, &error));
  EXPECT_EQ(settings.pdk_port, 5038);
}

TEST(ServerSettingsTest, UrlBaseGetsBothSlashes) {
  EXPECT_EQ(NormalizeUrlBase("wd/hub"), "/wd/hub/");
  EXPECT_EQ(NormalizeUrlBase("/wd/hub/"), "/wd/hub/");
  // An empty base and "/" both give a single slash, since one character serves as first and last.
  EXPECT_EQ(NormalizeUrlBase(""), "/");
  EXPECT_EQ(NormalizeUrlBase("/"), "/");
  ServerSettings settings;
  std::string error;
  ASSERT_TRUE(
      ParseServerSettings(LineOf({"--url-base=wd/hub"}), &settings, &error));
  EXPECT_EQ(settings.url_base, "/wd/hub/");
}

TEST(ServerSettingsTest, AllowlistAddsBothFormsAndLoopback) {
  ServerSettings settings;
  std::string error;
  ASSERT_TRUE(ParseServerSettings(
      LineOf({"--allowed-ips=10.0.0.5, [fe80::1],,::ffff:192.168.1.2"}),
      &settings, &error));
  EXPECT_TRUE(settings.allow_remote);
  EXPECT_EQ(Texts(settings.allowed_ips),
            (std::vector<std::string>{"10.0.0.5", "::ffff:a00:5", "fe80::1",
                                      "::ffff:c0a8:102", "192.168.1.2",
                                      "127.0.0.1", "::1", "::ffff:7f00:1"}));
  // The text keeps the blank, the brackets and the empty piece that parsing drops.
  EXPECT_EQ(settings.allowed_ips_text,
            "10.0.0.5, [fe80::1],,::ffff:192.168.1.2");

  std::string error_text;
  ServerSettings bad;
  EXPECT_FALSE(ParseServerSettings(
      LineOf({"--allowed-ips=10.0.0.5,[10.0.0.300]"}), &bad, &error_text));
  // 300 does not fit in one byte of an address. The message quotes the entry with its brackets,
  // although they are removed before parsing.
  EXPECT_EQ(error_text, "Invalid IP address [10.0.0.300]. Exiting...\n");
}

TEST(ServerSettingsTest, EmptyAllowlistAdmitsEveryPeer) {
  // The second value holds only blanks around a comma, so it counts as empty too; it also covers
  // the other name of the switch.
  for (const char* name : {"--allowed-ips=", "--whitelisted-ips= , "}) {
    ServerSettings settings;
    std::string error;
    ASSERT_TRUE(ParseServerSettings(LineOf({name}), &settings, &error));
    EXPECT_TRUE(settings.allow_remote) << name;
    EXPECT_TRUE(settings.allowed_ips.empty()) << name;
  }
  ServerSettings settings;
  std::string error;
  ASSERT_TRUE(
      ParseServerSettings(LineOf({"--allowed-origins= http://a.example:1 ,,*"}),
                          &settings, &error));
  // Allowing origins alone does not open the server to remote peers.
  EXPECT_FALSE(settings.allow_remote);
  EXPECT_EQ(settings.allowed_origins,
            (std::vector<std::string>{"http://a.example:1", "*"}));
}

TEST(ServerSettingsTest, BannerNamesWhoMayConnect) {
  // The product name is spelled out here, so the test also pins the value the banner takes from
  // version_info.
  const std::string start = "Starting ZiveziVerovu " +
                            version_info::GetVersionText() + " on port 0\n";
  const std::string notice = SecurityNotice() + "\n";
  EXPECT_EQ(notice,
            "Please see https://ziveziverovu.invalid/security-considerations "
            "for suggestions on keeping ZiveziVerovu safe.\n");

  // Default settings are enough for the local banner; the next case sets only the flag and leaves
  // the list empty, which selects the second wording.
  ServerSettings local;
  EXPECT_EQ(StartBanner(local),
            start + "Only local connections are allowed.\n" + notice);
  ServerSettings everyone;
  everyone.allow_remote = true;
  EXPECT_EQ(StartBanner(everyone),
            start +
                "All remote connections are allowed. Use an allowlist "
                "instead!\n" +
                notice);
  ServerSettings listed;
  std::string error;
  ASSERT_TRUE(
      ParseServerSettings(LineOf({"--allowed-ips=10.0.0.5"}), &listed, &error));
  // Shows the address as typed, without the mapped form and loopback that parsing added to the
  // list.
  EXPECT_EQ(StartBanner(listed),
            start +
                "Remote connections are allowed by an allowlist (10.0.0.5).\n" +
                notice);
}

TEST(ServerSettingsTest, UsageLinesAreAlignedInThirtyColumns) {
  const std::string usage = UsageText("/opt/zv");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(usage.rfind("Usage: /opt/zv [OPTIONS]\n\nOptions\n", 0), 0u);
  // "port=PORT" has 9 characters, so 21 blanks follow it to fill the 30 columns.
  EXPECT_NE(
      usage.find("\n  --port=PORT                     port to listen on\n"),
      std::string::npos);
  EXPECT_NE(usage.find("\n  --allowed-origins=LIST          comma-separated "
                       "allowlist of request origins which are allowed to "
                       "connect to ZiveziVerovu. Using `*` to allow any host "
                       "origin is dangerous!\n"),
            std::string::npos);
  // Seventeen option lines, then help, replay and per-file levels.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 3 + 20);
  // Only the order matters from here on: the allowlist lines come before help, replay and vmodule.
  // The leading line break in a pattern ties it to the start of a line.
  const size_t origins = usage.find("  --allowed-origins=LIST");
  const size_t replay = usage.find("\n  --dizirire-replay=FILE          ");
  const size_t vmodule = usage.find("\n  --vmodule=LIST                  ");
  ASSERT_NE(replay, std::string::npos);
  ASSERT_NE(vmodule, std::string::npos);
  const size_t help = usage.find("\n  --help                          print");
  ASSERT_NE(help, std::string::npos);
  EXPECT_LT(origins, help);
  EXPECT_LT(help, replay);
  EXPECT_LT(replay, vmodule);
}

TEST(ServerSettingsTest, SilencedBySilentOrLevelOff) {
  EXPECT_FALSE(StartLinesSilenced(LineOf({})));
  EXPECT_TRUE(StartLinesSilenced(LineOf({"--silent"})));
  EXPECT_TRUE(StartLinesSilenced(LineOf({"--log-level=OFF"})));
  // The level name is case-sensitive, so this spelling leaves the start lines on.
  EXPECT_FALSE(StartLinesSilenced(LineOf({"--log-level=off"})));
}

}  // namespace
}  // namespace webdriver
