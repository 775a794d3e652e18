/*
 * Feeds an upload from a data pipe whose total size arrives separately, before, during or after
 * the bytes. InitInternal opens a pipe and gives its producer end to the getter, and ReadInternal
 * copies from the replay cache or the pipe. A read that finds nothing parks its buffer in
 * `pending_buffer`, which OnHandleReadable or OnSizeReceived later completes. `status` and
 * `body_size` carry the size answer between these paths, and ResetInternal rewinds, after which
 * Init has to run again.
 */
#include "services/network/loader/chunked_data_pipe_upload_data_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/net_errors.h"

namespace network {

ChunkedDataPipeUploadDataStream::ChunkedDataPipeUploadDataStream(
    std::shared_ptr<const RequestBodyRecord> request_body,
    lumo::PendingRemoteHandle pending_getter, bool has_null_source)
    : net::UploadDataStream(/*is_chunked=*/true, has_null_source,
                            request_body ? request_body->body_value : 0),
      request_body(std::move(request_body)),
      watcher(FROM_HERE, lumo::SimpleWatcher::ArmingPolicy::kManual,
              base::GetCurrentSequencedTaskRunner(),
              "ChunkedDataPipeUploadDataStream") {
  // `this->` is needed because the parameter of the same name was moved from above. The base class
  // is initialized before that move and tolerates null, so a missing body is caught by this CHECK.
  CHECK(this->request_body);
  CHECK(pending_getter.is_valid()) << "a chunked body needs its getter";
  getter = std::make_unique<lumom::ChunkedDataPipeGetterRemote>(
      pending_getter.PassPipe(), base::GetCurrentSequencedTaskRunner());
  getter->client()->set_connection_error_handler(base::BindSingleUse(
      &ChunkedDataPipeUploadDataStream::OnGetterDisconnected,
      weak_factory_.GetWeakHandle()));
  (*getter)->QueryBodySize(
      base::BindSingleUse(&ChunkedDataPipeUploadDataStream::OnSizeReceived,
                          weak_factory_.GetWeakHandle()));
}

ChunkedDataPipeUploadDataStream::~ChunkedDataPipeUploadDataStream() {
  weak_factory_.InvalidateAll();
  watcher.Cancel();
}

// Call before the first read: an index into `cache` is taken as an offset from the start of the
// body, so the cache has to begin at byte 0.
void ChunkedDataPipeUploadDataStream::EnableReplayCache(uint64_t limit) {
  cache_state = ReplayCacheState::Active;
  cache_limit = limit;
}

bool ChunkedDataPipeUploadDataStream::AllowsHttp1ForStreaming() const {
  return request_body->body_flag_2;
}

bool ChunkedDataPipeUploadDataStream::GetterConnected() const {
  return getter && !getter->client()->encountered_error();
}

int ChunkedDataPipeUploadDataStream::InitInternal(const net::SourcedNetLog&) {
  if (status < 0) return status;
  if (!GetterConnected()) return net::ERR_FAILED;
  // An exhausted cache no longer holds everything that was read, so the body cannot be replayed
  // from its start.
  if (cache_state == ReplayCacheState::Exhausted) return net::ERR_FAILED;
  // With a replay cache the pipe stays open across a rewind: the cached
  // bytes come first, then reading goes on where the pipe stands.
  if (cache_state == ReplayCacheState::Active && data_pipe.is_valid()) {
    return net::OK;
  }
  LumoHandle producer = 0, consumer = 0;
  if (lumo::SystemThunks::Entry136(nullptr, &producer, &consumer) !=
      LUMO_RESULT_OK) {
    return net::ERR_INSUFFICIENT_RESOURCES;
  }
  (*getter)->StartBodyTransfer(lumo::ScopedHandle(producer));
  // The watcher is detached first, because assigning the new consumer closes the handle it may
  // still be watching.
  watcher.Cancel();
  data_pipe = lumo::ScopedHandle(consumer);
  return net::OK;
}

int ChunkedDataPipeUploadDataStream::ReadInternal(net::NetBuffer* buf,
                                                  int buf_len) {
  CHECK(buf);
  CHECK_GT(buf_len, 0);
  CHECK(!pending_buffer) << "a read is already pending";
  if (status < 0) return status;
  // Reached when the size matched the bytes read while no read was waiting, or when a replay ended
  // exactly at the size. Returning 0 as the final chunk ends the body.
  if (body_size && bytes_read == *body_size) {
    SetIsFinalChunk();
    return 0;
  }

  if (cache_state == ReplayCacheState::Active && bytes_read < cache.size()) {
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(buf_len),
                                              cache.size() - bytes_read);
    std::memcpy(buf->data(), cache.data() + bytes_read, count);
    bytes_read += count;
    return static_cast<int>(count);
  }

  // A rewind without a cache needs Init, which opens a new pipe.
  if (!data_pipe.is_valid()) return net::ERR_FAILED;
  if (!watcher.IsWatching()) {
    watcher.Watch(
        data_pipe.get(),
        LUMO_HANDLE_SIGNAL_READABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED,
        lumo::kSignalsSatisfied,
        base::BindReusable(
            [](const base::WeakHandle<ChunkedDataPipeUploadDataStream>& stream,
               LumoResult result, const LumoHandleSignalsState&) {
              if (ChunkedDataPipeUploadDataStream* self = stream.get())
                self->OnHandleReadable(result);
            },
            weak_factory_.GetWeakHandle()));
  }

  uint64_t wanted = static_cast<uint64_t>(buf_len);
  // Never asks the pipe for more than the announced rest: with a size of 10, 7 bytes read and room
  // for 8, `wanted` is 3, and a full read of those marks the final chunk.
  if (body_size) wanted = std::min(wanted, *body_size - bytes_read);
  uint32_t num_bytes = static_cast<uint32_t>(wanted);
  const LumoResult result = lumo::SystemThunks::ReadData(
      data_pipe.get(), nullptr, buf->data(), &num_bytes);
  if (result == LUMO_RESULT_SHOULD_WAIT) {
    // Stored before the watcher is armed, since OnHandleReadable CHECKs for it. With manual
    // arming, each read that waits has to arm again.
    pending_buffer = net::NetBufferRef<net::NetBuffer>(buf);
    pending_length = buf_len;
    watcher.ArmOrNotify();
    return net::ERR_IO_PENDING;
  }
  if (result == LUMO_RESULT_OK) {
    bytes_read += num_bytes;
    if (body_size && bytes_read == *body_size) SetIsFinalChunk();
    AppendToCache(buf->data(), num_bytes);
    return static_cast<int>(num_bytes);
  }

  // The producer closed the pipe.
  if (body_size) return net::ERR_FAILED;
  // Whether the body is complete is up to the size answer still owed.
  pending_buffer = net::NetBufferRef<net::NetBuffer>(buf);
  // The parked buffer together with an invalid pipe tells OnSizeReceived that no more bytes will
  // come. After 10 bytes, a size of 10 then completes the read with the final chunk, while 12
  // fails it.
  pending_length = buf_len;
  watcher.Cancel();
  data_pipe.reset();
  return net::ERR_IO_PENDING;
}

void ChunkedDataPipeUploadDataStream::AppendToCache(const char* data,
                                                    uint32_t num_bytes) {
  // Only bytes not yet cached: after a rewind the replayed bytes come from
  // the cache itself.
  if (cache_state != ReplayCacheState::Active || cache.size() >= bytes_read)
    return;
  // The limit is tested before appending, so one read may overshoot it. With 65535 and reads of
  // 40000 bytes, the cache grows to 40000, then 80000, and the third read exhausts it.
  if (cache.size() >= cache_limit) {
    cache_state = ReplayCacheState::Exhausted;
    return;
  }
  cache.insert(cache.end(), data, data + num_bytes);
}

void ChunkedDataPipeUploadDataStream::ResetInternal() {
  pending_buffer = net::NetBufferRef<net::NetBuffer>();
  pending_length = 0;
  watcher.Cancel();
  bytes_read = 0;
  // With a cache the pipe stays open, as its earlier bytes cannot be read from it twice.
  if (cache_state == ReplayCacheState::Disabled) data_pipe.reset();
}

void ChunkedDataPipeUploadDataStream::OnHandleReadable(LumoResult) {
  CHECK(pending_buffer) << "the pipe is watched only while a read waits";
  // Moved out first, because ReadInternal CHECKs that no read is pending and may park the same
  // buffer again. The local reference keeps the buffer alive meanwhile.
  net::NetBufferRef<net::NetBuffer> buffer = std::move(pending_buffer);
  const int length = pending_length;
  pending_length = 0;
  const int result = ReadInternal(buffer.get(), length);
  if (result == net::ERR_IO_PENDING) return;
  if (result <= net::ERR_FAILED) {
    LOG(ERROR) << "OnHandleReadable failed with Error: " << result;
  }
  // The completion may destroy this stream's owner, and the stream.
  OnReadCompleted(result);
}

void ChunkedDataPipeUploadDataStream::OnSizeReceived(int32_t size_status,
                                                     uint64_t size) {
  if (size_status > 0 || size_status == net::ERR_IO_PENDING) {
    // The getter broke the interface: the stream fails first, so nothing
    // the report sets off finds it healthy.
    status = net::ERR_INVALID_ARGUMENT;
    if (lumo::MessageDispatchContext::Current())
      lumo::ReportBadMessageForCurrent("Only net::Errors allowed.");
  } else {
    status = size_status;
    if (status == net::OK) {
      body_size = size;
      if (size == bytes_read) {
        // Without a waiting read nothing is marked here; the next ReadInternal sees the matching
        // size and ends the body.
        if (pending_buffer) SetIsFinalChunk();
      } else if (size < bytes_read ||
                 (pending_buffer && !data_pipe.is_valid())) {
        status = net::ERR_FAILED;
      }
    }
  }

  // A failure with no read waiting stays in `status` and is returned by the next Init or read.
  if (!pending_buffer || !(IsEOF() || status < 0)) return;
  watcher.Cancel();
  data_pipe.reset();
  // All pending state is cleared before OnReadCompleted, the last step, which may destroy the
  // stream. With the getter gone, a later Init fails.
  pending_buffer = net::NetBufferRef<net::NetBuffer>();
  pending_length = 0;
  getter.reset();
  if (status <= net::ERR_FAILED) {
    LOG(ERROR) << "OnSizeReceived failed with Error: " << status;
  }
  OnReadCompleted(status);
}

void ChunkedDataPipeUploadDataStream::OnGetterDisconnected() {
  // Losing the getter matters only while the size is still owed; it then counts as a failed size
  // answer. Once the size is known, bytes already on their way can still be read from the pipe.
  if (status == net::OK && !body_size) OnSizeReceived(net::ERR_FAILED, 0);
}

}  // namespace network
