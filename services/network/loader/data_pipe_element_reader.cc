#include "services/network/loader/data_pipe_element_reader.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/net_errors.h"

namespace network {

DataPipeElementReader::DataPipeElementReader(
    std::shared_ptr<const RequestBodyRecord> request_body,
    lumo::PendingRemoteHandle data_pipe_getter)
    : request_body_(std::move(request_body)),
      handle_watcher_(FROM_HERE, lumo::SimpleWatcher::ArmingPolicy::kManual,
                      base::GetCurrentSequencedTaskRunner(),
                      "DataPipeElementReader") {
  CHECK(data_pipe_getter.is_valid()) << "a data-pipe element needs its getter";
  data_pipe_getter_ = std::make_unique<lumom::DataPipeGetterRemote>(
      data_pipe_getter.PassPipe(), base::GetCurrentSequencedTaskRunner());
  // The remote is the reader's own, so the handler cannot outlive it; it
  // is not bound to the weak handles, which each Init invalidates.
  data_pipe_getter_->client()->set_connection_error_handler(
      base::BindSingleUse(
          [](DataPipeElementReader* reader) { reader->OnGetterGone(); },
          this));
}

DataPipeElementReader::~DataPipeElementReader() {
  weak_factory_.InvalidateAll();
  handle_watcher_.Cancel();
}

int DataPipeElementReader::Init(net::NetCompletionCallback callback) {
  buf_ = nullptr;
  buf_length_ = 0;
  handle_watcher_.Cancel();
  size_ = 0;
  bytes_read_ = 0;
  // A reply still owed to an earlier Init must not count for this one.
  weak_factory_.InvalidateAll();
  // A getter that has gone answers no more reads: the element cannot be
  // read again.
  if (getter_gone_) return net::ERR_FAILED;

  LumoHandle producer = 0, consumer = 0;
  if (lumo::SystemThunks::Entry136(nullptr, &producer, &consumer) !=
      LUMO_RESULT_OK) {
    return net::ERR_FAILED;
  }
  data_pipe_ = lumo::ScopedHandle(consumer);
  (*data_pipe_getter_)
      ->Read(lumo::ScopedHandle(producer),
             base::BindSingleUse(&DataPipeElementReader::ReadCallback,
                                 weak_factory_.GetWeakHandle()));
  handle_watcher_.Watch(
      data_pipe_.get(), LUMO_HANDLE_SIGNAL_READABLE, lumo::kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<DataPipeElementReader>& reader,
             LumoResult result, const LumoHandleSignalsState&) {
            if (DataPipeElementReader* self = reader.get())
              self->OnHandleReadable(result);
          },
          weak_factory_.GetWeakHandle()));
  init_callback_ = std::move(callback);
  return net::ERR_IO_PENDING;
}

uint64_t DataPipeElementReader::GetContentLength() const { return size_; }

uint64_t DataPipeElementReader::BytesRemaining() const {
  return size_ - bytes_read_;
}

bool DataPipeElementReader::IsInMemory() const { return false; }

int DataPipeElementReader::Read(net::NetBuffer* buf, int buf_length,
                                net::NetCompletionCallback callback) {
  const int result = ReadInternal(buf, buf_length);
  if (result == net::ERR_IO_PENDING) {
    buf_ = net::NetBufferRef<net::NetBuffer>(buf);
    buf_length_ = buf_length;
    read_callback_ = std::move(callback);
  }
  return result;
}

void DataPipeElementReader::ReadCallback(int32_t status, uint64_t size) {
  if (status == net::OK) size_ = size;
  if (status > 0 || status == net::ERR_IO_PENDING) {
    if (lumo::MessageDispatchContext::Current())
      lumo::ReportBadMessageForCurrent("Only net::Errors allowed.");
    status = net::ERR_INVALID_ARGUMENT;
  }
  if (init_callback_) std::move(init_callback_).Run(status);
}

void DataPipeElementReader::OnGetterGone() {
  getter_gone_ = true;
  // Its answer to a pending Init will never come; without this the upload,
  // and the load that sends it, would wait forever. A getter that answered
  // and then went is no failure: the bytes are in the pipe.
  if (init_callback_) std::move(init_callback_).Run(net::ERR_FAILED);
}

int DataPipeElementReader::ReadInternal(net::NetBuffer* buf, int buf_length) {
  CHECK(buf);
  CHECK_GT(buf_length, 0);
  if (BytesRemaining() == 0) return 0;
  const uint64_t wanted =
      std::min(BytesRemaining(), static_cast<uint64_t>(buf_length));
  CHECK_GE(static_cast<uint64_t>(buf->size()), wanted);
  uint32_t num_bytes = static_cast<uint32_t>(wanted);
  const LumoResult result = lumo::SystemThunks::ReadData(
      data_pipe_.get(), nullptr, buf->data(), &num_bytes);
  if (result == LUMO_RESULT_SHOULD_WAIT) {
    handle_watcher_.ArmOrNotify();
    return net::ERR_IO_PENDING;
  }
  if (result != LUMO_RESULT_OK) return net::ERR_FAILED;
  bytes_read_ += num_bytes;
  return static_cast<int>(num_bytes);
}

void DataPipeElementReader::OnHandleReadable(LumoResult result) {
  CHECK(buf_) << "the pipe is watched only while a read waits";
  int answer = net::ERR_FAILED;
  if (result == LUMO_RESULT_OK) {
    answer = ReadInternal(buf_.get(), buf_length_);
    if (answer == net::ERR_IO_PENDING) return;
  }
  buf_ = nullptr;
  buf_length_ = 0;
  if (read_callback_) std::move(read_callback_).Run(answer);
}

}  // namespace network
