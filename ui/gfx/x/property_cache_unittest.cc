#include "ui/gfx/x/property_cache.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "ui/gfx/x/xvfb_for_testing.h"

namespace x11 {
namespace {

struct Change {
  Atom atom;
  bool reply;
  uint8_t format;
  bool error;
};

PropertyCache::OnChangeCallback Record(std::vector<Change>* changes) {
  return base::BindReusable(
      [](std::vector<Change>* changes, Atom atom,
         const PropertyCache::Response& response) {
        changes->push_back({atom, response.reply != nullptr,
                            response.reply ? response.reply->format : uint8_t{0},
                            response.error != nullptr});
      },
      changes);
}

using PropertyCacheTest = X11ServerTest;

TEST_F(PropertyCacheTest, FetchesOncePerAtomAndFollowsNotifications) {
  const Window window = CreateTestWindow();
  const Atom a = connection_->GetAtom("WM_PROTOCOLS");
  const Atom b = connection_->GetAtom("_NET_WM_PID");
  ASSERT_LT(a, b);
  std::vector<Change> changes;
  const uint32_t before = NextSequence();
  auto cache = std::make_unique<PropertyCache>(
      connection_.get(), window, std::vector<Atom>{b, a, b}, Record(&changes));
  // The PropertyChange selection and one GetProperty per distinct atom.
  EXPECT_EQ(NextSequence(), before + 4);
  EXPECT_EQ(cache->size(), 2u);
  EXPECT_EQ(EventMaskOf(window), kPropertyChangeMask);
  // Responses are not dispatched, so nothing has been reported yet.
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(cache->Get(a), nullptr);

  // Another window, or an atom not in the list, changes nothing.
  uint32_t sequence = NextSequence();
  X11Event other_window = PropertyNotifyForTesting(window + 1, a, 0);
  cache->OnEvent(other_window);
  X11Event other_atom = PropertyNotifyForTesting(window, a + b, 0);
  cache->OnEvent(other_atom);
  EXPECT_EQ(NextSequence(), sequence + 1);
  EXPECT_TRUE(changes.empty());

  // A new value is fetched again.
  sequence = NextSequence();
  X11Event new_value = PropertyNotifyForTesting(window, a, 0);
  cache->OnEvent(new_value);
  EXPECT_EQ(NextSequence(), sequence + 2);

  // A deletion is reported as an empty value without asking the server.
  sequence = NextSequence();
  X11Event deleted = PropertyNotifyForTesting(window, b, 1);
  cache->OnEvent(deleted);
  EXPECT_EQ(NextSequence(), sequence + 1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].atom, b);
  EXPECT_TRUE(changes[0].reply);
  EXPECT_EQ(changes[0].format, 0);
  EXPECT_FALSE(changes[0].error);
  ASSERT_NE(cache->Get(b), nullptr);
  EXPECT_EQ(cache->Get(b)->reply->value_len, 0u);

  // Going away releases the PropertyChange selection.
  cache.reset();
  EXPECT_EQ(EventMaskOf(window), 0u);
}

TEST(PropertyCacheWithoutDisplayTest, ReportsNothingAtOnce) {
  X11Connection connection(":64998");
  ASSERT_FALSE(connection.Ready());
  std::vector<Change> changes;
  PropertyCache cache(&connection, 1, {7, 3}, Record(&changes));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].atom, 3u);
  EXPECT_EQ(changes[1].atom, 7u);
  for (const Change& change : changes) {
    EXPECT_FALSE(change.reply);
    EXPECT_FALSE(change.error);
  }
  ASSERT_NE(cache.Get(3), nullptr);
  EXPECT_FALSE(cache.Get(3)->reply);
}

}  // namespace
}  // namespace x11
