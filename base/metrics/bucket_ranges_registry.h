// BucketRangesRegistry: a set of bucket layouts in which equal layouts are
// kept once, so that histograms with the same buckets share one object.
// Not thread-safe: its owner locks.

#ifndef BASE_METRICS_BUCKET_RANGES_REGISTRY_H_
#define BASE_METRICS_BUCKET_RANGES_REGISTRY_H_

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace base {

class BucketRanges;

class BucketRangesRegistry {
 public:
  // With `keep_on_destruction`, destroying the registry leaves the layouts
  // alive (for holders that may outlive it).
  explicit BucketRangesRegistry(bool keep_on_destruction = false);
  BucketRangesRegistry(const BucketRangesRegistry&) = delete;
  BucketRangesRegistry& operator=(const BucketRangesRegistry&) = delete;
  virtual ~BucketRangesRegistry();

  // The registered layout equal to `ranges`, or `ranges` itself (the
  // registry takes ownership) when there is none.
  virtual const BucketRanges* Canonicalize(const BucketRanges* ranges);
  // Every registered layout, in no particular order.
  virtual std::vector<const BucketRanges*> AllRanges() const;
  // Destroys every registered layout.
  virtual void ReleaseAll();

  size_t size() const { return ranges_.size(); }
  bool empty() const { return ranges_.empty(); }

 private:
  struct Hash {
    size_t operator()(const BucketRanges* ranges) const;
  };
  struct Equal {
    bool operator()(const BucketRanges* a, const BucketRanges* b) const;
  };

  std::unordered_set<const BucketRanges*, Hash, Equal> ranges_;
  const bool keep_on_destruction_;
};

}  // namespace base

#endif  // BASE_METRICS_BUCKET_RANGES_REGISTRY_H_
