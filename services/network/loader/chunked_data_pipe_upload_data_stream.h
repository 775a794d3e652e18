// ChunkedDataPipeUploadDataStream: the body of a load whose only element is
// a chunked data pipe. The client streams the bytes through data pipes that
// the stream asks its "network.lumom.ChunkedDataPipeGetter" for, and tells
// the total size separately, whenever it knows it. The stream ends the body
// once that many bytes arrived, and fails bodies that turn out longer or
// shorter than announced.
//
// A body that can be read only once may keep a replay cache of its first
// bytes, so the upload can be rewound (for a redirect or a retry) as long as
// no more than the cache's limit was read.
//
// Single sequence: the watcher and the getter's replies arrive as tasks on
// the sequence that made the stream.

#ifndef SERVICES_NETWORK_LOADER_CHUNKED_DATA_PIPE_UPLOAD_DATA_STREAM_H_
#define SERVICES_NETWORK_LOADER_CHUNKED_DATA_PIPE_UPLOAD_DATA_STREAM_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/net_buffer.h"
#include "net/upload/upload_data_stream.h"
#include "services/network/loader/request_body_record.h"
#include "services/network/public/bindings/data_pipe_getter.lumom.h"

namespace network {

class ChunkedDataPipeUploadDataStream : public net::UploadDataStream {
 public:
  enum class ReplayCacheState : int32_t {
    Disabled = 0,
    Active = 1,
    Exhausted = 2,
  };
  static constexpr uint64_t kDefaultCacheLimit = 65535;

  // `getter` must be valid. Asks the getter for the body size at once.
  ChunkedDataPipeUploadDataStream(
      std::shared_ptr<const RequestBodyRecord> request_body,
      lumo::PendingRemoteHandle getter, bool has_null_source);
  ChunkedDataPipeUploadDataStream(const ChunkedDataPipeUploadDataStream&) =
      delete;
  ChunkedDataPipeUploadDataStream& operator=(
      const ChunkedDataPipeUploadDataStream&) = delete;
  ~ChunkedDataPipeUploadDataStream() override;

  // Keeps the first bytes of the body (`limit` and at most one read more)
  // so that a rewind can replay them.
  void EnableReplayCache(uint64_t limit = kDefaultCacheLimit);

  // The request body's allow-HTTP/1-for-streaming-upload flag.
  bool AllowsHttp1ForStreaming() const;
  // net::UploadDataStream: the same answer under the base's name.
  bool AllowsHttp1() const override { return AllowsHttp1ForStreaming(); }

  ReplayCacheState replay_cache_state() const { return cache_state; }

 private:
  // net::UploadDataStream:
  [[nodiscard]] int InitInternal(const net::SourcedNetLog& net_log) override;
  [[nodiscard]] int ReadInternal(net::NetBuffer* buf, int buf_len) override;
  void ResetInternal() override;

  void OnSizeReceived(int32_t status, uint64_t size);
  void OnHandleReadable(LumoResult result);
  void OnGetterDisconnected();
  void AppendToCache(const char* data, uint32_t num_bytes);
  bool GetterConnected() const;

  // Fields named as the stream's design names them.
  const std::shared_ptr<const RequestBodyRecord> request_body;
  std::unique_ptr<lumom::ChunkedDataPipeGetterRemote> getter;
  lumo::ScopedHandle data_pipe;
  lumo::SimpleWatcher watcher;
  // Present while a read waits.
  net::NetBufferRef<net::NetBuffer> pending_buffer;
  int32_t pending_length = 0;
  std::optional<uint64_t> body_size;
  // Body bytes handed out since the last rewind.
  uint64_t bytes_read = 0;
  // Once negative, final.
  int status = 0;
  ReplayCacheState cache_state = ReplayCacheState::Disabled;
  uint64_t cache_limit = kDefaultCacheLimit;
  std::vector<char> cache;

  base::WeakHandleFactory<ChunkedDataPipeUploadDataStream> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_CHUNKED_DATA_PIPE_UPLOAD_DATA_STREAM_H_
