/*
 * Checks how AddressInfo turns getaddrinfo answers into error codes, endpoint lists and a loopback
 * verdict. Four tests hand AddressInfo::Get a FakeAddrInfoGetter, so the test itself fixes the
 * entries and the error code. The other three use the default getter, with a network handle it
 * refuses or with AI_NUMERICHOST, so no name server is asked. On failure result.info is empty,
 * which is why the tests assert it before dereferencing it.
 */
#include "net/dns/address_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/dns/fake_addr_info_getter.h"

namespace net {
namespace {

using test::FakeAddrInfoGetter;

// The hints start zeroed because getaddrinfo wants unused fields to be zero or null. With socket
// type 0 the C library may list an address once per type, while the numeric host test expects one
// endpoint per host.
addrinfo StreamHints(int family, int flags) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

// The texts end in ":0" in these tests because Get passes no service name to getaddrinfo.
std::vector<std::string> EndpointTexts(const EndpointList& list) {
  std::vector<std::string> texts;
  for (const IPEndPoint& endpoint : list) texts.push_back(endpoint.ToString());
  return texts;
}

TEST(AddressInfoTest, MapsGetaddrinfoErrors) {
  const struct {
    int os_error;
    NetError error;
  } kCases[] = {
      {EAI_NONAME, ERR_NAME_NOT_RESOLVED},
      {EAI_NODATA, ERR_NAME_NOT_RESOLVED},
      {EAI_AGAIN, ERR_NAME_RESOLUTION_FAILED},
      {EAI_FAIL, ERR_NAME_RESOLUTION_FAILED},
      {EAI_MEMORY, ERR_NAME_RESOLUTION_FAILED},
      {EAI_SYSTEM, ERR_NAME_RESOLUTION_FAILED},
      {EAI_FAMILY, ERR_NAME_RESOLUTION_FAILED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.os_error);
    auto result =
        AddressInfo::Get("example.test", StreamHints(AF_UNSPEC, 0),
                         std::make_unique<FakeAddrInfoGetter>(c.os_error));
    EXPECT_FALSE(result.info.has_value());
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.os_error, c.os_error);
  }
}

// Get decides by the list, not by the code. Code 0 is neither EAI_NONAME nor EAI_NODATA, so it
// maps to ERR_NAME_RESOLUTION_FAILED instead of passing for success.
TEST(AddressInfoTest, NullListWithoutCodeIsAFailure) {
  auto result = AddressInfo::Get("example.test", StreamHints(AF_UNSPEC, 0),
                                 std::make_unique<FakeAddrInfoGetter>(0));
  EXPECT_FALSE(result.info.has_value());
  EXPECT_EQ(result.error, ERR_NAME_RESOLUTION_FAILED);
}

TEST(AddressInfoTest, ListKeepsOrderAndCanonicalName) {
  auto getter = std::make_unique<FakeAddrInfoGetter>();
  getter->Add("192.0.2.7", "canonical.example.test");
  getter->AddUnix();
  getter->Add("2001:db8::9");
  // Get moves the getter into the AddressInfo it returns, so this pointer stays valid while
  // result.info lives.
  FakeAddrInfoGetter* fake = getter.get();
  auto result =
      AddressInfo::Get("alias.example.test",
                       StreamHints(AF_UNSPEC, AI_CANONNAME), std::move(getter));
  ASSERT_TRUE(result.info.has_value());
  EXPECT_EQ(result.error, OK);
  EXPECT_EQ(result.os_error, 0);
  EXPECT_EQ(fake->last_host_, "alias.example.test");
  const EndpointList list = result.info->CreateAddressList();
  EXPECT_EQ(EndpointTexts(list),
            (std::vector<std::string>{"192.0.2.7:0", "[2001:db8::9]:0"}));
  EXPECT_EQ(list.aliases(), std::vector<std::string>{"canonical.example.test"});
  // Iteration shows the raw list, so the AddUnix entry counts here, giving 3, although
  // CreateAddressList left it out and gave 2.
  int entries = 0;
  for (const addrinfo& entry : *result.info) {
    EXPECT_NE(entry.ai_addr, nullptr);
    ++entries;
  }
  EXPECT_EQ(entries, 3);
}

TEST(AddressInfoTest, IsAllLocalhostOfOneFamily) {
  const struct {
    std::vector<std::string> addresses;
    bool unix_entry;
    bool expected;
  } kCases[] = {
      {{"127.0.1.1"}, false, true},
      {{"127.0.0.1", "127.255.0.9"}, false, true},
      {{"::1"}, false, true},
      {{"127.0.0.1", "::1"}, false, false},
      {{"::1", "127.0.0.1"}, false, false},
      {{"127.0.0.1", "192.0.2.1"}, false, false},
      {{"::2"}, false, false},
      {{"::ffff:127.0.0.1"}, false, false},
      {{"128.0.0.1"}, false, false},
      {{"127.0.0.1"}, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.addresses));
    auto getter = std::make_unique<FakeAddrInfoGetter>();
    for (const std::string& address : c.addresses) getter->Add(address);
    if (c.unix_entry) getter->AddUnix();
    auto result =
        AddressInfo::Get("h", StreamHints(AF_UNSPEC, 0), std::move(getter));
    ASSERT_TRUE(result.info.has_value());
    EXPECT_EQ(result.info->IsAllLocalhostOfOneFamily(), c.expected);
  }
}

TEST(AddressInfoTest, DefaultGetterRefusesASpecificNetwork) {
  // Cleared first so that a leftover ENOSYS cannot satisfy the last check.
  errno = 0;
  auto result =
      AddressInfo::Get("127.0.0.1", StreamHints(AF_UNSPEC, AI_NUMERICHOST),
                       nullptr, /*network=*/5);
  EXPECT_FALSE(result.info.has_value());
  EXPECT_EQ(result.error, ERR_NAME_RESOLUTION_FAILED);
  EXPECT_EQ(result.os_error, EAI_SYSTEM);
  EXPECT_EQ(errno, ENOSYS);
}

// Numeric hosts never reach DNS, so these run on the C library directly.
TEST(AddressInfoTest, DefaultGetterResolvesNumericHosts) {
  const struct {
    const char* host;
    int family;
    std::vector<std::string> expected;
  } kCases[] = {
      {"192.0.2.44", AF_UNSPEC, {"192.0.2.44:0"}},
      {"2001:db8::44", AF_UNSPEC, {"[2001:db8::44]:0"}},
      {"::1", AF_INET6, {"[::1]:0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    auto result =
        AddressInfo::Get(c.host, StreamHints(c.family, AI_NUMERICHOST));
    ASSERT_TRUE(result.info.has_value()) << result.os_error;
    EXPECT_EQ(EndpointTexts(result.info->CreateAddressList()), c.expected);
  }
}

// AI_NUMERICHOST makes the C library reject a name with EAI_NONAME instead of looking it up, so
// the real error path runs without a network.
TEST(AddressInfoTest, DefaultGetterReportsNonNumericHostAsNotResolved) {
  auto result = AddressInfo::Get("not-numeric.test",
                                 StreamHints(AF_UNSPEC, AI_NUMERICHOST));
  EXPECT_FALSE(result.info.has_value());
  EXPECT_EQ(result.os_error, EAI_NONAME);
  EXPECT_EQ(result.error, ERR_NAME_NOT_RESOLVED);
}

}  // namespace
}  // namespace net
