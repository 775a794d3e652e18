// The identities that traces and long-task reports give the methods of the
// interfaces whose trace values are fixed: a message maps to its method's
// value, an unknown message id to none.

#include <stdint.h>

#include "gtest/gtest.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/cookie_manager.lumom.h"
#include "services/network/public/bindings/cookie_observers.lumom.h"
#include "services/network/public/bindings/host_resolver.lumom.h"
#include "services/network/public/bindings/restricted_cookie_manager.lumom.h"
#include "services/network/public/bindings/web_bundle_parser.lumom.h"
#include "services/network/public/bindings/web_socket.lumom.h"

namespace network::lumom {
namespace {

using MethodInfo = uint32_t (*(*)(const lumo::Message&))();

// Takes the address of an interface's static lookup, so that lookups of unrelated interfaces fit
// in one table column. The lookup turns a message into a function pointer, and calling that
// function gives the trace value.
template <typename Interface>
constexpr MethodInfo kInfo = &Interface::MethodInfoForMessage;

class TraceIdsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

TEST_F(TraceIdsTest, EachMessageMapsToItsMethodsTraceValue) {
  namespace wp = web_package::lumom;
  // Each row ties a message id to the trace value expected for it. The name is used only to label
  // a failure.
  const struct {
    const char* name;
    MethodInfo info;
    uint32_t id;
    uint32_t trace_id;
  } cases[] = {
      {"CookieManager 0", kInfo<CookieManager>, 0x56795D72, 0x8873FD99},
      {"CookieManager 16", kInfo<CookieManager>, 0x5AC59C7C, 0x840FE15A},
      {"RestrictedCookieManager 0", kInfo<RestrictedCookieManager>,
       0x76CCAC29, 0x60147942},
      {"RestrictedCookieManager 5", kInfo<RestrictedCookieManager>,
       0x74FBE99E, 0x697AFC5C},
      {"CookieAccessObserver 1", kInfo<CookieAccessObserver>, 0x65245E54,
       0xEE73F55A},
      {"CookieChangeListener 0", kInfo<CookieChangeListener>, 0x75D05CE0,
       0x9FDD71E4},
      {"HostResolver 1", kInfo<HostResolver>, 0x0B09D3E0, 0xBFA720C6},
      {"ResolveHostClient 2", kInfo<ResolveHostClient>, 0x5BD9F7DF,
       0xE4A590F6},
      {"MdnsListenClient 3", kInfo<MdnsListenClient>, 0x542BBE34, 0xC7A26C97},
      {"WebSocket 0", kInfo<WebSocket>, 0x131E606C, 0x74376A17},
      {"WebSocketAuthenticationHandler 0",
       kInfo<WebSocketAuthenticationHandler>, 0x4A682FCA, 0xC6D5725B},
      {"WebBundleParser 0", kInfo<wp::WebBundleParser>, 0x20A9A2FA,
       0x944556A4},
      {"WebBundleParser 3", kInfo<wp::WebBundleParser>, 0x10FB961D,
       0xEB8CDD50},
      {"BundleDataSource 1", kInfo<wp::BundleDataSource>, 0x40624BAF,
       0xAFE896AC},
  };
  // Each row is looked up twice: with its own id, and with that id's lowest bit flipped. For the
  // first row these are 0x56795D72, which must give 0x8873FD99, and 0x56795D73, which must give
  // null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no flags and an empty payload, the id is all that sets one row's message apart from
    // another's.
    const lumo::Message message(c.id, 0, 0);
    const auto method = c.info(message);
    // Stops the test on a null lookup, since the next line calls through the pointer.
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method(), c.trace_id);
    // An id the interface does not have has no method.
    EXPECT_EQ(c.info(lumo::Message(c.id ^ 1, 0, 0)), nullptr);
  }
}

}  // namespace
}  // namespace network::lumom
