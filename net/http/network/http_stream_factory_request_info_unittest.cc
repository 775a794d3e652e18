/*
 * Checks that a StreamRequestInfo built from an HttpRequestInfo takes over its annotation hash and
 * its optional connection-management record, with the nested QUIC overrides and the observer
 * handle.
 */
#include "net/http/network/http_stream_factory.h"

#include "gtest/gtest.h"
#include "net/http/connection_change_observer.h"
#include "net/http/connection_management_config.h"
#include "net/http/http_request_info.h"

namespace net {
namespace {

class SilentObserver : public ConnectionChangeObserver {
 public:
  void OnConnectionFlag(bool) override {}
  void OnConnectionFailed() override {}
  void OnConnectionEvent(int32_t) override {}
};

// The stream factory sees the request's traffic annotation and its
// connection-management record.
TEST(StreamRequestInfoTest, TheStreamRequestCarriesAnnotationAndRecord) {
  // Declared before the request, so it is destroyed after the request whose record holds a handle
  // to it.
  SilentObserver observer;
  HttpRequestInfo request;
  // A request without a hash yields -1, so the 1234567 expected below must come from the
  // assignment.
  EXPECT_EQ(StreamRequestInfo(request).traffic_annotation_hash, -1);
  request.traffic_annotation_hash = 1234567;
  request.connection_management_config.emplace();
  request.connection_management_config->quic_overrides.emplace();
  request.connection_management_config->quic_overrides->connection_options =
      "ABCD";
  request.connection_management_config->keep_alive_observer =
      observer.GetKeepAliveWeakHandle();
  const StreamRequestInfo info(request);
  EXPECT_EQ(info.traffic_annotation_hash, 1234567);
  // ASSERT stops the test here, because the next lines dereference the optional.
  ASSERT_TRUE(info.connection_management_config.has_value());
  EXPECT_TRUE(info.connection_management_config->HasObserver());
  ASSERT_TRUE(info.connection_management_config->quic_overrides.has_value());
  EXPECT_EQ(info.connection_management_config->quic_overrides->connection_options,
            "ABCD");
}

}  // namespace
}  // namespace net
