/*
 * Stores a bundle body as it arrives and answers reads by offset, either with a byte vector or by
 * streaming the range into a data pipe. A read whose range is incomplete is queued. An accepted
 * delivery or the end of the body replays the queue through the same public methods, which answer
 * a read or queue it again, while a delivery the quota refuses fails the whole queue. Reads are
 * answered inline, but the owner's two closures are posted, so the owner never runs in the middle
 * of a delivery.
 */
#include "services/network/web_bundle/bundle_data_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/trace_event/trace_event.h"

namespace network {

ChunkBufferDataSource::ChunkBufferDataSource(
    web_package::BundleChunkBuffer::ChunkBufferDataSource range)
    : range_(std::move(range)) {}

uint64_t ChunkBufferDataSource::GetLength() const { return range_.length; }

lumo::DataPipeProducer::DataSource::ReadResult ChunkBufferDataSource::Read(
    uint64_t offset, void* buffer, uint64_t buffer_size) {
  // An offset equal to the length is already out of range: with a 10-byte range, offset 9 can
  // still yield a byte, offset 10 cannot.
  if (offset >= range_.length) return {0, LUMO_RESULT_OUT_OF_RANGE};
  return {range_.Read(offset, {static_cast<uint8_t*>(buffer),
                               static_cast<size_t>(buffer_size)}),
          LUMO_RESULT_OK};
}

// The receiving end of the bundle data source interface.
class BundleDataSource::PipeEnd : public web_package::lumom::BundleDataSource {
 public:
  // The receiver is bound to the constructing sequence, so calls from the pipe arrive where the
  // owner's queues are used, and those queues need no lock.
  PipeEnd(network::BundleDataSource* owner, lumo::ScopedHandle pipe)
      : owner_(owner),
        receiver_(this, std::move(pipe), base::GetCurrentSequencedTaskRunner()) {}

  void Read(uint64_t offset, uint64_t length, ReadCallback callback) override {
    // The lambda bridges two callback types: the owner answers with an optional vector by value,
    // which is handed on to the pipe's reply.
    owner_->Read(offset, length,
                 base::BindSingleUse(
                     [](ReadCallback callback,
                        std::optional<std::vector<uint8_t>> bytes) {
                       std::move(callback).Run(bytes);
                     },
                     std::move(callback)));
  }
  void Length(LengthCallback callback) override {
    owner_->Length(std::move(callback));
  }
  void IsRandomAccess(IsRandomAccessCallback callback) override {
    owner_->IsRandomAccess(std::move(callback));
  }
  // The owner destroys this reply without running it, which makes the pipe close instead of
  // answering.
  void Close(CloseCallback callback) override {
    owner_->Close(std::move(callback));
  }

 private:
  // Not owned. The owner holds this object in `pipe_end_` and resets it in its destructor, so the
  // pointer outlives its use here.
  network::BundleDataSource* owner_;
  web_package::lumom::BundleDataSourceReceiver receiver_;
};

// `quota` must not be null, since each delivery before a refusal dereferences it. Either closure
// may be empty, as both are tested before posting.
BundleDataSource::BundleDataSource(
    lumo::PendingReceiverHandle receiver, lumo::ScopedHandle body,
    std::unique_ptr<BundleMemoryQuotaConsumer> quota,
    base::SingleUseClosure quota_exceeded, base::SingleUseClosure data_completed)
    : quota_(std::move(quota)),
      quota_exceeded_(std::move(quota_exceeded)),
      data_completed_(std::move(data_completed)) {
  if (receiver.is_valid()) {
    pipe_end_ = std::make_unique<PipeEnd>(this, receiver.PassPipe());
  }
  if (body.is_valid()) {
    drainer_ = std::make_unique<lumo::DataPipeDrainer>(this, std::move(body));
  }
}

// The two invalid handles make the delegated constructor skip both the pipe end and the drainer.
BundleDataSource::BundleDataSource(
    std::unique_ptr<BundleMemoryQuotaConsumer> quota,
    base::SingleUseClosure quota_exceeded, base::SingleUseClosure data_completed)
    : BundleDataSource(lumo::PendingReceiverHandle(), lumo::ScopedHandle(),
                       std::move(quota), std::move(quota_exceeded),
                       std::move(data_completed)) {}

// The drainer goes first, so that no delivery reaches a half-destroyed
// object; waiting reads are dropped unanswered and their pipes closed.
BundleDataSource::~BundleDataSource() {
  drainer_.reset();
  pipe_end_.reset();
}

void BundleDataSource::Read(uint64_t offset, uint64_t length,
                            ReadCallback callback) {
  TRACE_EVENT("loading", "BundleDataSource::Read");
  // After the end no more bytes can come, so a short or empty answer is final. With "abcdef"
  // received, a read of 4 bytes at 2 is answered now, while one at 6 waits and gets an empty
  // vector at the end.
  if (finished_ || buffer_.ContainsAll(offset, length)) {
    // Sized by what is available, not by `length`, so a caller's huge length does not cause a huge
    // allocation.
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

void BundleDataSource::ReadToDataPipe(lumo::ScopedHandle producer,
                                      uint64_t offset, uint64_t length,
                                      PipeReadCallback done) {
  TRACE_EVENT("loading", "BundleDataSource::ReadToDataPipe");
  // The same test as in Read. The queued entry keeps the producer handle, so the reader's stream
  // stays open while it waits.
  if (!finished_ && !buffer_.ContainsAll(offset, length)) {
    pending_pipe_reads_.push_back(
        {std::move(producer), offset, length, std::move(done)});
    return;
  }
  std::optional<web_package::BundleChunkBuffer::ChunkBufferDataSource> range =
      buffer_.CreateDataSource(offset, length);
  if (!range) {
    // Nothing to send: the reader sees an empty stream.
    producer.reset();
    std::move(done).Run(LUMO_RESULT_OK);
    return;
  }
  // The write finishes later, so the producer must outlive this call. The map owns it under its
  // raw address, and that address is bound into the completion to find it again.
  auto writer = std::make_unique<lumo::DataPipeProducer>(std::move(producer));
  lumo::DataPipeProducer* raw = writer.get();
  producers_[raw] = std::move(writer);
  // The weak handle turns the completion into a no-op once this object is gone, in which case
  // `done` is not run.
  raw->Write(std::make_unique<ChunkBufferDataSource>(std::move(*range)),
             base::BindSingleUse(&BundleDataSource::OnPipeWritten,
                                 weak_factory_.GetWeakHandle(), raw,
                                 std::move(done)));
}

void BundleDataSource::OnPipeWritten(lumo::DataPipeProducer* producer,
                                     PipeReadCallback done, LumoResult result) {
  // Erasing comes first because `done` is foreign code; after it has run, no member is touched.
  producers_.erase(producer);
  std::move(done).Run(result);
}

void BundleDataSource::OnDataAvailable(const void* data, size_t num_bytes) {
  OnDataAvailable({static_cast<const uint8_t*>(data), num_bytes});
}

void BundleDataSource::OnDataAvailable(std::span<const uint8_t> bytes) {
  // A delivery is taken whole or not at all. `refused_` is tested first, so after one refusal the
  // quota is not asked again.
  if (!refused_ && quota_->AllocateMemory(bytes.size())) {
    buffer_.Append(bytes);
    ProcessPendingReads();
    return;
  }
  refused_ = true;
  AbortPendingReads();
  // Moving the closure out empties it, so further refused deliveries post nothing.
  if (quota_exceeded_) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation("OnDataAvailable", __FILE__, __LINE__),
        std::move(quota_exceeded_));
  }
}

void BundleDataSource::OnDataComplete() {
  // The sample is a 32-bit integer, so larger sizes are capped: a 3 GiB body is recorded as
  // 2147483647.
  base::RecordHistogramCustomCounts(
      "SubresourceWebBundles.ReceivedSize",
      static_cast<int32_t>(std::min<uint64_t>(
          buffer_.size(), std::numeric_limits<int32_t>::max())),
      1, 50000000, 50);
  if (data_completed_) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation("OnDataComplete", __FILE__, __LINE__),
        std::move(data_completed_));
  }
  // Must be set before the replay, otherwise reads reaching past the last byte would be queued
  // again and never answered.
  finished_ = true;
  ProcessPendingReads();
}

void BundleDataSource::ProcessPendingReads() {
  // Both queues are moved to locals first, because the calls below may push still-incomplete reads
  // back into the members, which would invalidate an iteration over them.
  std::vector<PendingRead> reads = std::move(pending_reads_);
  pending_reads_.clear();
  std::vector<PendingPipeRead> pipe_reads = std::move(pending_pipe_reads_);
  pending_pipe_reads_.clear();
  for (PendingRead& read : reads)
    Read(read.offset, read.length, std::move(read.callback));
  for (PendingPipeRead& read : pipe_reads) {
    ReadToDataPipe(std::move(read.producer), read.offset, read.length,
                   std::move(read.callback));
  }
}

void BundleDataSource::AbortPendingReads() {
  std::vector<PendingRead> reads = std::move(pending_reads_);
  pending_reads_.clear();
  std::vector<PendingPipeRead> pipe_reads = std::move(pending_pipe_reads_);
  pending_pipe_reads_.clear();
  // Waiting reads get a present but empty vector, even if part of their range was received. Pipe
  // reads see their stream closed and then an error result, which tells them apart from an empty
  // range that ended with OK.
  for (PendingRead& read : reads)
    std::move(read.callback).Run(std::vector<uint8_t>());
  for (PendingPipeRead& read : pipe_reads) {
    read.producer.reset();
    std::move(read.callback).Run(LUMO_RESULT_NOT_FOUND);
  }
}

}  // namespace network
