#include "services/network/web_bundle/bundle_data_source.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/source_location.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"

namespace network {

BundleDataSource::BundleDataSource(
    std::unique_ptr<BundleMemoryQuotaConsumer> quota,
    base::SingleUseClosure quota_exceeded, base::SingleUseClosure data_completed)
    : quota_(std::move(quota)),
      quota_exceeded_(std::move(quota_exceeded)),
      data_completed_(std::move(data_completed)) {}

BundleDataSource::~BundleDataSource() = default;

void BundleDataSource::Read(uint64_t offset, uint64_t length,
                            ReadCallback callback) {
  if (finished_ || buffer_.ContainsAll(offset, length)) {
    std::vector<uint8_t> bytes(buffer_.GetAvailableLength(offset, length));
    bytes.resize(buffer_.ReadData(offset, bytes.size(), bytes.data()));
    std::move(callback).Run(std::move(bytes));
    return;
  }
  pending_reads_.push_back({offset, length, std::move(callback)});
}

void BundleDataSource::Length(LengthCallback callback) {
  std::move(callback).Run(-1);
}

void BundleDataSource::IsRandomAccess(IsRandomAccessCallback callback) {
  std::move(callback).Run(false);
}

void BundleDataSource::Close(base::SingleUseClosure) {}

void BundleDataSource::OnDataAvailable(std::span<const uint8_t> bytes) {
  if (!refused_ && quota_->AllocateMemory(bytes.size())) {
    buffer_.Append(bytes);
    ProcessPendingReads();
    return;
  }
  refused_ = true;
  AbortPendingReads();
  if (quota_exceeded_) {
    base::GetCurrentSequencedTaskRunner()->PostTask(FROM_HERE,
                                                    std::move(quota_exceeded_));
  }
}

void BundleDataSource::OnDataComplete() {
  base::RecordHistogramCustomCounts(
      "SubresourceWebBundles.ReceivedSize",
      static_cast<int32_t>(std::min<uint64_t>(
          buffer_.size(), std::numeric_limits<int32_t>::max())),
      1, 50000000, 50);
  if (data_completed_) {
    base::GetCurrentSequencedTaskRunner()->PostTask(FROM_HERE,
                                                    std::move(data_completed_));
  }
  finished_ = true;
  ProcessPendingReads();
}

void BundleDataSource::ProcessPendingReads() {
  std::vector<PendingRead> reads = std::move(pending_reads_);
  pending_reads_.clear();
  for (PendingRead& read : reads)
    Read(read.offset, read.length, std::move(read.callback));
}

void BundleDataSource::AbortPendingReads() {
  std::vector<PendingRead> reads = std::move(pending_reads_);
  pending_reads_.clear();
  for (PendingRead& read : reads)
    std::move(read.callback).Run(std::vector<uint8_t>());
}

}  // namespace network
