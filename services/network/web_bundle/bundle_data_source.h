// The bytes of a subresource bundle as they arrive: drained from the body's
// data pipe, kept in memory (each byte charged to the requesting process's
// quota) and served to the bundle parser, through the bundle data source
// interface, and to the bundle's factory, which streams the body of one
// inner response into a data pipe. Reads of bytes not yet received wait
// until they arrive or the download ends.

#ifndef SERVICES_NETWORK_WEB_BUNDLE_BUNDLE_DATA_SOURCE_H_
#define SERVICES_NETWORK_WEB_BUNDLE_BUNDLE_DATA_SOURCE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "components/web_package/bundle_chunk_buffer.h"
#include "components/web_package/bundle_data_source.h"
#include "lumo/bindings/data_pipe_drainer.h"
#include "lumo/bindings/data_pipe_producer.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/public/bindings/web_bundle_parser.lumom.h"

namespace network {

class BundleMemoryQuotaConsumer {
 public:
  virtual ~BundleMemoryQuotaConsumer() = default;
  [[nodiscard]] virtual bool AllocateMemory(uint64_t byte_count) = 0;
};

// What a data-pipe producer copies for one range of the received bytes: a
// sub-buffer sharing the chunks, so that the copying may run on another
// sequence while the data source goes on receiving.
class ChunkBufferDataSource : public lumo::DataPipeProducer::DataSource {
 public:
  explicit ChunkBufferDataSource(
      web_package::BundleChunkBuffer::ChunkBufferDataSource range);
  uint64_t GetLength() const override;
  // Copies from `offset` within the range; at or past its end nothing is
  // copied and the result is out of range.
  [[nodiscard]] ReadResult Read(uint64_t offset, void* buffer,
                                uint64_t buffer_size) override;

 private:
  const web_package::BundleChunkBuffer::ChunkBufferDataSource range_;
};

class BundleDataSource : public web_package::BundleDataSource,
                         public lumo::DataPipeDrainer::Client {
 public:
  using PipeReadCallback = base::SingleUseCallback<void(LumoResult)>;

  // Binds `receiver` (when valid) to the bundle data source interface and
  // starts draining `body` (when valid) at once. The two callbacks are
  // posted to the current sequence: the first when the quota refuses
  // bytes, the second when the download has ended.
  BundleDataSource(lumo::PendingReceiverHandle receiver, lumo::ScopedHandle body,
                   std::unique_ptr<BundleMemoryQuotaConsumer> quota,
                   base::SingleUseClosure quota_exceeded,
                   base::SingleUseClosure data_completed);
  // Without a pipe or a body: bytes come through OnDataAvailable only.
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

  // Streams the range into `producer` once it was received or the download
  // ended; `done` gets the producer's result, 0 at once for an empty range.
  void ReadToDataPipe(lumo::ScopedHandle producer, uint64_t offset,
                      uint64_t length, PipeReadCallback done);

  // What the body's drainer delivers.
  void OnDataAvailable(std::span<const uint8_t> bytes);
  void OnDataComplete() override;

  const web_package::BundleChunkBuffer& buffer() const { return buffer_; }
  size_t waiting_pipe_reads() const { return pending_pipe_reads_.size(); }

 private:
  class PipeEnd;
  struct PendingRead {
    uint64_t offset;
    uint64_t length;
    ReadCallback callback;
  };
  struct PendingPipeRead {
    lumo::ScopedHandle producer;
    uint64_t offset;
    uint64_t length;
    PipeReadCallback callback;
  };

  // lumo::DataPipeDrainer::Client:
  void OnDataAvailable(const void* data, size_t num_bytes) override;

  void ProcessPendingReads();
  void AbortPendingReads();
  void OnPipeWritten(lumo::DataPipeProducer* producer, PipeReadCallback done,
                     LumoResult result);

  std::unique_ptr<BundleMemoryQuotaConsumer> quota_;
  base::SingleUseClosure quota_exceeded_;
  base::SingleUseClosure data_completed_;
  web_package::BundleChunkBuffer buffer_;
  std::vector<PendingRead> pending_reads_;
  std::vector<PendingPipeRead> pending_pipe_reads_;
  std::map<lumo::DataPipeProducer*, std::unique_ptr<lumo::DataPipeProducer>>
      producers_;
  bool finished_ = false;
  // After a refusal every later delivery is refused too: appending a later
  // chunk would put it at the position of the dropped one.
  bool refused_ = false;
  std::unique_ptr<PipeEnd> pipe_end_;
  std::unique_ptr<lumo::DataPipeDrainer> drainer_;
  base::WeakHandleFactory<BundleDataSource> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEB_BUNDLE_BUNDLE_DATA_SOURCE_H_
