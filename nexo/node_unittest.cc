#include "nexo/node.h"

#include "gtest/gtest.h"
#include "nexo/fake_driver_for_testing.h"

namespace nexo {
namespace {

TEST(NodeTest, OnlyABrokerIsNamedAtBirth) {
  auto broker = MakeRefCounted<Node>(Node::Type::kBroker, FakeDriver(),
                                     nullptr);
  auto normal = MakeRefCounted<Node>(Node::Type::kNormal, FakeDriver(),
                                     nullptr);
  EXPECT_TRUE(broker->GetAssignedName().is_valid());
  EXPECT_FALSE(normal->GetAssignedName().is_valid());
}

TEST(NodeTest, CopiesOnlyTheGivenPartOfTheOptions) {
  const uint32_t features[] = {kMemV2FeatureId};
  NexoCreateNodeOptions options{24, 1, features, 1, features, 1};
  auto node = MakeRefCounted<Node>(Node::Type::kNormal, FakeDriver(),
                                   &options);
  EXPECT_EQ(node->options().size, 48u);
  EXPECT_EQ(node->options().memory_flags, 1u);
  EXPECT_EQ(node->options().num_enabled_features, 0u);
  EXPECT_EQ(node->options().disabled_features, nullptr);
}

TEST(NodeTest, FeatureIsOnOnlyWhenEnabledAndNotDisabled) {
  const uint32_t feature[] = {kMemV2FeatureId};
  const uint32_t other[] = {7};
  struct Case {
    const uint32_t* enabled;
    const uint32_t* disabled;
    uint64_t want;
  } cases[] = {
      {feature, nullptr, 1}, {feature, feature, 0},
      {other, nullptr, 0},   {feature, other, 1},
  };
  for (const Case& c : cases) {
    NexoCreateNodeOptions options{48, 0, c.enabled, 1, c.disabled,
                                  c.disabled ? 1u : 0u};
    auto node = MakeRefCounted<Node>(Node::Type::kNormal, FakeDriver(),
                                     &options);
    EXPECT_EQ(node->features(), c.want);
  }
}

}  // namespace
}  // namespace nexo
