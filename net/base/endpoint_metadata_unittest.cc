/*
 * Checks the dictionary that EndpointMetadata::ToValue() builds, first from a default object and
 * then from one with its fields set, and that a copy compares equal.
 */
#include "net/base/endpoint_metadata.h"

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(EndpointMetadataTest, EmptyValueHoldsTheTwoFixedKeys) {
  base::DictValue value = EndpointMetadata().ToValue();
  // A size of 2 also shows that an unset target name and unset trust anchor ids add no keys.
  EXPECT_EQ(base::DictSize(value), 2u);
  ASSERT_NE(base::DictFindList(value, "supported_protocol_alpns"), nullptr);
  EXPECT_TRUE(base::DictFindList(value, "supported_protocol_alpns")->empty());
  ASSERT_NE(base::DictFindString(value, "ech_config_list"), nullptr);
  EXPECT_EQ(*base::DictFindString(value, "ech_config_list"), "");
}

TEST(EndpointMetadataTest, FullValue) {
  EndpointMetadata metadata;
  metadata.supported_protocol_alpns = {"h2", "http/1.1"};
  metadata.ech_config_list = {1, 2, 3};
  metadata.target_name = "target.test";
  metadata.trust_anchor_ids = {{0xff}, {}};
  base::DictValue value = metadata.ToValue();
  const base::ListValue* alpns =
      base::DictFindList(value, "supported_protocol_alpns");
  ASSERT_EQ(alpns->size(), 2u);
  EXPECT_EQ(base::ValueGetString(base::ListAt(*alpns, 1)), "http/1.1");
  // Bytes are written as base64: 01 02 03 becomes AQID.
  EXPECT_EQ(*base::DictFindString(value, "ech_config_list"), "AQID");
  EXPECT_EQ(*base::DictFindString(value, "target_name"), "target.test");
  const base::ListValue* ids =
      base::DictFindList(value, "trust_anchor_ids_list");
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ(base::ValueGetString(base::ListAt(*ids, 0)), "/w==");
  // An empty id keeps its place in the list as an empty string.
  EXPECT_EQ(base::ValueGetString(base::ListAt(*ids, 1)), "");

  EndpointMetadata copy = metadata;
  EXPECT_EQ(copy, metadata);
}

}  // namespace
}  // namespace net
