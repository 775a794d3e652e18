// The bytes of a subresource bundle as they arrive: kept in memory (each
// byte charged to the requesting process's quota) and served to the bundle
// parser, whose reads of bytes not yet received wait until they arrive or
// the download ends.

#ifndef SERVICES_NETWORK_WEB_BUNDLE_BUNDLE_DATA_SOURCE_H_
#define SERVICES_NETWORK_WEB_BUNDLE_BUNDLE_DATA_SOURCE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/functional/callback.h"
#include "components/web_package/bundle_chunk_buffer.h"
#include "components/web_package/bundle_data_source.h"

namespace network {

class BundleMemoryQuotaConsumer {
 public:
  virtual ~BundleMemoryQuotaConsumer() = default;
  virtual bool AllocateMemory(uint64_t byte_count) = 0;
};

class BundleDataSource : public web_package::BundleDataSource {
 public:
  // The two callbacks are posted to the current sequence: the first when
  // the quota refuses bytes, the second when the download has ended.
  BundleDataSource(std::unique_ptr<BundleMemoryQuotaConsumer> quota,
                   base::SingleUseClosure quota_exceeded,
                   base::SingleUseClosure data_completed);
  ~BundleDataSource() override;

  // Answers at once when the range was received or the download ended;
  // otherwise waits.
  void Read(uint64_t offset, uint64_t length, ReadCallback callback) override;
  // Unknown: -1.
  void Length(LengthCallback callback) override;
  // The body streams in: false.
  void IsRandomAccess(IsRandomAccessCallback callback) override;
  // The callback is dropped unrun.
  void Close(base::SingleUseClosure callback) override;

  // What the body's drainer delivers.
  void OnDataAvailable(std::span<const uint8_t> bytes);
  void OnDataComplete();

  const web_package::BundleChunkBuffer& buffer() const { return buffer_; }

 private:
  struct PendingRead {
    uint64_t offset;
    uint64_t length;
    ReadCallback callback;
  };
  void ProcessPendingReads();
  void AbortPendingReads();

  std::unique_ptr<BundleMemoryQuotaConsumer> quota_;
  base::SingleUseClosure quota_exceeded_;
  base::SingleUseClosure data_completed_;
  web_package::BundleChunkBuffer buffer_;
  std::vector<PendingRead> pending_reads_;
  bool finished_ = false;
  // After a refusal every later delivery is refused too: appending a later
  // chunk would put it at the position of the dropped one.
  bool refused_ = false;
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEB_BUNDLE_BUNDLE_DATA_SOURCE_H_
