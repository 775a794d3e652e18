#ifndef LUMO_BINDINGS_DATA_PIPE_PRODUCER_H_
#define LUMO_BINDINGS_DATA_PIPE_PRODUCER_H_

// Writes the whole content of a data source into the producer end of a
// data pipe. The copying runs on a thread-pool sequence of its own; the
// caller gets the handle back, with a result, on its own sequence.

#include <stdint.h>

#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo {

class DataPipeProducer {
 public:
  class DataSource {
   public:
    struct ReadResult {
      uint64_t bytes_read = 0;
      LumoResult result = LUMO_RESULT_OK;
    };
    virtual ~DataSource() = default;
    virtual uint64_t GetLength() const = 0;
    // Copies bytes from `offset` into `buffer`.
    virtual ReadResult Read(uint64_t offset, void* buffer,
                            uint64_t buffer_size) = 0;
    // The transfer stopped before the end.
    virtual void Abort() {}
  };

  using CompletionCallback = base::SingleUseCallback<void(LumoResult)>;

  explicit DataPipeProducer(ScopedHandle producer);
  DataPipeProducer(const DataPipeProducer&) = delete;
  DataPipeProducer& operator=(const DataPipeProducer&) = delete;
  // Cancels a transfer in flight; its callback never runs.
  ~DataPipeProducer();

  // One write at a time. `callback` gets 0 when everything was written,
  // else the pipe's or the source's failure.
  void Write(std::unique_ptr<DataSource> source, CompletionCallback callback);

  bool is_writing() const { return sequence_state_ != nullptr; }
  LumoHandle handle() const { return producer_.get(); }

 private:
  class SequenceState;

  void OnWriteDone(CompletionCallback callback, ScopedHandle producer,
                   LumoResult result);

  ScopedHandle producer_;
  base::TaskRunnerRef<SequenceState> sequence_state_;
  base::WeakHandleFactory<DataPipeProducer> weak_factory_{this};
};

// A byte buffer kept as a list of chunks; its owner (the network service's
// web-bundle store) copies ranges out of it.
class ChunkedByteBuffer {
 public:
  virtual ~ChunkedByteBuffer() = default;
  // Copies up to `length` bytes from `offset` into `destination`; the
  // number copied.
  virtual uint64_t Copy(uint64_t offset, void* destination,
                        uint64_t length) const = 0;
};

// Serves the window [start, start + length) of a chunked buffer.
class ChunkedBufferDataSource : public DataPipeProducer::DataSource {
 public:
  ChunkedBufferDataSource(std::shared_ptr<const ChunkedByteBuffer> buffer,
                          uint64_t start, uint64_t length)
      : buffer_(std::move(buffer)), start_(start), length_(length) {}

  uint64_t GetLength() const override { return length_; }
  // {0, 11} from the end of the window on; otherwise what the buffer
  // copied of min(`buffer_size`, the rest of the window).
  ReadResult Read(uint64_t offset, void* buffer,
                  uint64_t buffer_size) override;

 private:
  std::shared_ptr<const ChunkedByteBuffer> buffer_;
  uint64_t start_;
  uint64_t length_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_DATA_PIPE_PRODUCER_H_
