/*
 * Checks the index functions on boundary values, and then that TrustStoreVellum loads Merkle-tree
 * anchors in the form those functions expect. The store tests share DataWithMtcAnchors, which
 * gives three anchors; Metadata describes two of their logs, so what the store holds shows how the
 * two inputs are joined. Both store tests run with the flag off and on and expect the same
 * outcome.
 */
#include "net/cert/internal/mtc_anchor.h"

#include <string>

#include "gtest/gtest.h"
#include "net/cert/internal/trust_store_vellum.h"

namespace net {
namespace {

std::optional<uint64_t> IndexOf(const std::string& octets) {
  return MtcIndexFromSerial(pki::der::Input(octets));
}

TEST(MtcAnchorTest, SerialAsIndex) {
  EXPECT_EQ(IndexOf("\x05"), 5u);
  // The length is given because the embedded zero octet would otherwise end the string early.
  EXPECT_EQ(IndexOf(std::string("\x00\x80", 2)), 0x80u);  // sign octet
  EXPECT_EQ(IndexOf(std::string("\x00", 1)), 0u);
  EXPECT_EQ(IndexOf("\x7f\xff\xff\xff\xff\xff\xff\xff"), 0x7fffffffffffffffu);
  EXPECT_EQ(IndexOf(std::string("\x00\xff\xff\xff\xff\xff\xff\xff\xff", 9)),
            UINT64_MAX);
  // Nine octets with no leading zero to drop: the value is 2^64, one more than fits.
  EXPECT_EQ(IndexOf(std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9)),
            std::nullopt);
  EXPECT_EQ(IndexOf("\x80"), std::nullopt);  // negative
  EXPECT_EQ(IndexOf(""), std::nullopt);
}

TEST(MtcAnchorTest, IndexBoundsOfAConstraintSet) {
  RootCertConstraints none;
  RootCertConstraints bounded;
  // Together the two bounds admit the indices 11 to 100.
  bounded.index_max = 100;
  bounded.index_min_exclusive = 10;
  const struct {
    const RootCertConstraints* set;
    std::optional<uint64_t> index;
    bool passes;
  } kCases[] = {
      {&none, 5, true},
      {&none, std::nullopt, true},  // no bound to fail
      {&bounded, 100, true},        // at most index_max
      {&bounded, 101, false},
      {&bounded, 11, true},
      {&bounded, 10, false},  // must be above index_min_exclusive
      {&bounded, std::nullopt, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MtcIndexSatisfiesConstraints(*c.set, c.index), c.passes)
        << (c.index ? std::to_string(*c.index) : "no index");
  }
}

TEST(MtcAnchorTest, RevokedRanges) {
  // Sorted by upper bound: [10, 20) and [30, 31).
  const std::vector<MtcRevokedRange> ranges = {{20, 10}, {31, 30}};
  // UINT64_MAX lies past both ranges, so the search ends without a candidate.
  const struct {
    uint64_t index;
    bool revoked;
  } kCases[] = {{9, false},  {10, true},  {19, true}, {20, false},
                {29, false}, {30, true},  {31, false}, {UINT64_MAX, false}};
  for (const auto& c : kCases) {
    EXPECT_EQ(IsMtcIndexRevoked(ranges, c.index), c.revoked) << c.index;
  }
  EXPECT_FALSE(IsMtcIndexRevoked({}, 0));
}

TEST(MtcAnchorTest, OffByDefault) { EXPECT_FALSE(VerifyMtcsEnabled()); }

// Three anchors: log-a has a constraint set, log-b has nothing beyond its name, and log-c is the
// one Metadata() leaves out.
RootStoreData DataWithMtcAnchors() {
  RootStoreData data;
  RootStoreMtcAnchor with_sets;
  with_sets.log_id = "log-a";
  with_sets.histogram_id = 107;
  with_sets.constraints.emplace_back().index_max = 1000;
  data.mtc_anchors.push_back(with_sets);
  RootStoreMtcAnchor bare;
  bare.log_id = "log-b";
  data.mtc_anchors.push_back(bare);
  RootStoreMtcAnchor undescribed;
  undescribed.log_id = "log-c";
  data.mtc_anchors.push_back(undescribed);
  return data;
}

MtcMetadata Metadata() {
  MtcMetadata metadata;
  metadata.update_time = 1767000000;
  // upper_exclusive comes first in each pair, so {20, 10} means 10 up to but not including 20.
  metadata.logs["log-a"].revoked_ranges = {{31, 30}, {20, 10}};  // unsorted
  // operator[] inserts an empty entry, which is enough to make log-b a described log.
  metadata.logs["log-b"];
  return metadata;
}

// With root-store data and metadata supplied, the anchors whose log the
// metadata describes are loaded, with their ranges sorted for the
// revocation check, whatever "VerifyMTCs" says (it stands for the
// compiled-in anchors only); an anchor without metadata is ignored.
TEST(MtcAnchorTest, RootStoreLoadsDescribedAnchorsOfSuppliedData) {
  for (bool verify_mtcs : {false, true}) {
    SCOPED_TRACE(verify_mtcs);
    auto store =
        TrustStoreVellum::Create(DataWithMtcAnchors(), Metadata(), verify_mtcs);
    EXPECT_TRUE(store->HoldsMTCAnchor("log-a"));
    EXPECT_TRUE(store->HoldsMTCAnchor("log-b"));
    EXPECT_FALSE(store->HoldsMTCAnchor("log-c"));
    EXPECT_EQ(store->mtc_metadata_update_time(), 1767000000);
    const MtcAnchorInfo* a = store->FindMTCAnchorInfo("log-a");
    // Stops the test on null, since the checks that follow dereference the pointer.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->histogram_id, 107);
    ASSERT_EQ(a->constraints.size(), 1u);
    EXPECT_EQ(a->constraints[0].index_max, 1000u);
    ASSERT_EQ(a->revoked_ranges.size(), 2u);
    EXPECT_EQ(a->revoked_ranges[0].upper_exclusive, 20u);
    // Needs the sorted order: with [30, 31) still first, the search for 15 would stop there and
    // find 15 below its start, giving false.
    EXPECT_TRUE(IsMtcIndexRevoked(a->revoked_ranges, 15));
    // Nothing to check for log-b: held, but no record.
    EXPECT_EQ(store->FindMTCAnchorInfo("log-b"), nullptr);
    EXPECT_EQ(store->FindMTCAnchorInfo("log-c"), nullptr);
  }
}

TEST(MtcAnchorTest, RootStoreIgnoresAnchorsWithoutMetadata) {
  for (bool verify_mtcs : {false, true}) {
    SCOPED_TRACE(verify_mtcs);
    auto store = TrustStoreVellum::Create(DataWithMtcAnchors(), std::nullopt,
                                          verify_mtcs);
    EXPECT_FALSE(store->HoldsMTCAnchor("log-a"));
    EXPECT_EQ(store->FindMTCAnchorInfo("log-a"), nullptr);
    EXPECT_EQ(store->mtc_metadata_update_time(), std::nullopt);
  }
}

}  // namespace
}  // namespace net
