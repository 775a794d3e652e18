/*
 * Pins the numbers and names of the event and source types, which the enums take from the order of
 * their list files. A line inserted in the middle of a list would shift every later number, so the
 * tests check both ends, values in between, and the way from name to number through the
 * dictionaries. They share no state and can run in any order.
 */
#include "net/log/net_log_event_type.h"

#include "gtest/gtest.h"
#include "net/log/net_log_source_type.h"

namespace net {
namespace {

TEST(NetLogTypesTest, NamesAtTheEndsOfTheLists) {
  EXPECT_STREQ(NetLogEventTypeName(NetLogEventType::CANCELLED), "CANCELLED");
  EXPECT_STREQ(NetLogEventTypeName(static_cast<NetLogEventType>(2)),
               "REQUEST_ALIVE");
  EXPECT_STREQ(NetLogEventTypeName(static_cast<NetLogEventType>(626)),
               "PROXY_RESOLUTION_OVERRIDE_RULE_APPLIED");
  EXPECT_STREQ(NetLogSourceTypeName(NetLogSourceType::NONE), "NONE");
  EXPECT_STREQ(NetLogSourceTypeName(static_cast<NetLogSourceType>(52)),
               "WEBSOCKET_CHANNEL");
  // One past the last entry: 627 fails the bound check before the name table is read.
  EXPECT_DEATH(NetLogEventTypeName(static_cast<NetLogEventType>(627)), "");
  // Only event types are tried with -1, as their underlying type is signed; source types are
  // unsigned and need just the upper bound.
  EXPECT_DEATH(NetLogEventTypeName(static_cast<NetLogEventType>(-1)), "");
  EXPECT_DEATH(NetLogSourceTypeName(static_cast<NetLogSourceType>(53)), "");
}

TEST(NetLogTypesTest, NumbersUsedByTheSocketsAndStreams) {
  // Spot checks across the list: these numbers are in every log file.
  EXPECT_EQ(static_cast<int>(NetLogEventType::SOCKET_ALIVE), 44);
  EXPECT_EQ(static_cast<int>(NetLogEventType::TCP_CONNECT), 50);
  EXPECT_EQ(static_cast<int>(NetLogEventType::SOCKET_BYTES_RECEIVED), 84);
  EXPECT_EQ(static_cast<int>(NetLogEventType::UDP_SEND_ERROR), 99);
  EXPECT_EQ(static_cast<int>(NetLogEventType::HTTP2_SESSION), 260);
  EXPECT_EQ(static_cast<int>(NetLogEventType::QUIC_SESSION), 322);
  EXPECT_EQ(static_cast<int>(NetLogEventType::UPLOAD_DATA_STREAM_INIT), 530);
  EXPECT_EQ(static_cast<int>(NetLogEventType::LOCAL_NETWORK_ACCESS_CHECK), 599);
  EXPECT_EQ(static_cast<uint32_t>(NetLogSourceType::SOCKET), 10u);
  EXPECT_EQ(static_cast<uint32_t>(NetLogSourceType::UDP_SOCKET), 24u);
  EXPECT_EQ(static_cast<uint32_t>(NetLogSourceType::UDP_CLIENT_SOCKET), 48u);
}

TEST(NetLogTypesTest, DictionariesMapEveryNameBackToItsNumber) {
  const base::DictValue events = NetLogEventTypesValue();
  // The size also shows that names are unique: two types with one name would share a key and leave
  // fewer than 627.
  ASSERT_EQ(base::DictSize(events), 627u);
  for (int32_t i = 0; i < kNetLogEventTypeCount; ++i) {
    EXPECT_EQ(base::DictFindInt(
                  events, NetLogEventTypeName(static_cast<NetLogEventType>(i))),
              i);
  }
  const base::DictValue sources = NetLogSourceTypesValue();
  ASSERT_EQ(base::DictSize(sources), 53u);
  for (uint32_t i = 0; i < kNetLogSourceTypeCount; ++i) {
    EXPECT_EQ(base::DictFindInt(sources, NetLogSourceTypeName(
                                             static_cast<NetLogSourceType>(i))),
              static_cast<int32_t>(i));
  }
}

}  // namespace
}  // namespace net
