// DataPipeElementReader: one element of a request body whose bytes a remote
// "network.lumom.DataPipeGetter" produces on demand. Each Init asks the
// getter to write the element from its start into a new data pipe and to
// tell its size; reads then take the bytes from that pipe.
//
// Single sequence: the one that made the reader.

#ifndef SERVICES_NETWORK_LOADER_DATA_PIPE_ELEMENT_READER_H_
#define SERVICES_NETWORK_LOADER_DATA_PIPE_ELEMENT_READER_H_

#include <stdint.h>

#include <memory>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/upload_element_reader.h"
#include "services/network/loader/request_body_record.h"
#include "services/network/public/bindings/data_pipe_getter.lumom.h"

namespace network {

class DataPipeElementReader : public net::UploadElementReader {
 public:
  DataPipeElementReader(std::shared_ptr<const RequestBodyRecord> request_body,
                        lumo::PendingRemoteHandle data_pipe_getter);
  DataPipeElementReader(const DataPipeElementReader&) = delete;
  DataPipeElementReader& operator=(const DataPipeElementReader&) = delete;
  ~DataPipeElementReader() override;

  // net::UploadElementReader:
  // ERR_IO_PENDING, the callback getting the getter's answer (ERR_FAILED
  // when the getter goes before it answers); ERR_FAILED when no pipe can be
  // made or the getter has gone. Never OK at once.
  [[nodiscard]] int Init(net::NetCompletionCallback callback) override;
  // The size the getter told; 0 until it answered.
  uint64_t GetContentLength() const override;
  uint64_t BytesRemaining() const override;
  bool IsInMemory() const override;
  [[nodiscard]] int Read(net::NetBuffer* buf, int buf_length,
                         net::NetCompletionCallback callback) override;

 private:
  void ReadCallback(int32_t status, uint64_t size);
  void OnGetterGone();
  void OnHandleReadable(LumoResult result);
  [[nodiscard]] int ReadInternal(net::NetBuffer* buf, int buf_length);

  const std::shared_ptr<const RequestBodyRecord> request_body_;
  std::unique_ptr<lumom::DataPipeGetterRemote> data_pipe_getter_;
  lumo::ScopedHandle data_pipe_;
  lumo::SimpleWatcher handle_watcher_;
  net::NetBufferRef<net::NetBuffer> buf_;
  int32_t buf_length_ = 0;
  uint64_t size_ = 0;
  uint64_t bytes_read_ = 0;
  // The getter's pipe has closed.
  bool getter_gone_ = false;
  net::NetCompletionCallback init_callback_;
  net::NetCompletionCallback read_callback_;
  base::WeakHandleFactory<DataPipeElementReader> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_DATA_PIPE_ELEMENT_READER_H_
