#include "services/network/sockets/socket_data_pump.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/socket/traffic_annotation.h"

namespace network {

namespace {

base::SourceLocation PumpLocation() {
  return base::SourceLocation("SocketDataPump", __FILE__, __LINE__);
}

int RegionLength(uint32_t size) {
  return static_cast<int>(std::min<uint32_t>(
      size, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
}

}  // namespace

SocketDataPump::SocketDataPump(net::StreamSocket* socket, Delegate* delegate,
                               lumo::ScopedHandle receive_pipe_producer,
                               lumo::ScopedHandle send_pipe_consumer,
                               uint32_t traffic_annotation)
    : socket_(socket),
      delegate_(delegate),
      receive_pipe_(std::move(receive_pipe_producer)),
      receive_watcher_(PumpLocation(),
                       lumo::SimpleWatcher::ArmingPolicy::kManual,
                       base::GetCurrentSequencedTaskRunner()),
      close_watcher_(PumpLocation(), lumo::SimpleWatcher::ArmingPolicy::kManual,
                     base::GetCurrentSequencedTaskRunner()),
      send_pipe_(std::move(send_pipe_consumer)),
      send_watcher_(PumpLocation(), lumo::SimpleWatcher::ArmingPolicy::kManual,
                    base::GetCurrentSequencedTaskRunner()),
      traffic_annotation_(traffic_annotation) {
  send_watcher_.Watch(
      send_pipe_.get(),
      LUMO_HANDLE_SIGNAL_READABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED,
      lumo::kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<SocketDataPump>& pump, LumoResult result,
             const LumoHandleSignalsState&) {
            if (SocketDataPump* self = pump.get())
              self->OnSendStreamReadable(result);
          },
          weak_factory_.GetWeakHandle()));
  receive_watcher_.Watch(
      receive_pipe_.get(),
      LUMO_HANDLE_SIGNAL_WRITABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED,
      lumo::kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<SocketDataPump>& pump, LumoResult result,
             const LumoHandleSignalsState&) {
            if (SocketDataPump* self = pump.get())
              self->OnReceiveStreamWritable(result);
          },
          weak_factory_.GetWeakHandle()));
  close_watcher_.Watch(
      receive_pipe_.get(), LUMO_HANDLE_SIGNAL_PEER_CLOSED,
      lumo::kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<SocketDataPump>& pump, LumoResult result,
             const LumoHandleSignalsState&) {
            if (SocketDataPump* self = pump.get())
              self->OnReceiveStreamClosed(result);
          },
          weak_factory_.GetWeakHandle()));
  base::WeakHandle<SocketDataPump> alive = weak_factory_.GetWeakHandle();
  ReceiveMore();
  // The owner may have destroyed the pump when both directions closed.
  if (alive) SendMore();
}

SocketDataPump::~SocketDataPump() {
  // Socket completions still to come find the pump gone.
  weak_factory_.InvalidateAll();
  send_watcher_.Cancel();
  pending_send_.reset();
  send_pipe_.reset();
  close_watcher_.Cancel();
  receive_watcher_.Cancel();
  receive_pipe_.reset();
}

void SocketDataPump::ReceiveMore() {
  // Reads that complete at once loop here rather than recurse, so a socket
  // with much data waiting cannot grow the stack.
  while (ReceiveOnce()) {
  }
}

bool SocketDataPump::ReceiveOnce() {
  std::shared_ptr<PendingPipeWrite> region;
  const LumoResult begin = PendingPipeWrite::Begin(&receive_pipe_, &region);
  if (begin == LUMO_RESULT_SHOULD_WAIT) {
    receive_watcher_.ArmOrNotify();
    return false;
  }
  if (begin != LUMO_RESULT_OK) {
    ShutdownReceive();
    return false;
  }
  auto buffer = net::MakeNetBuffer<PipeWriteNetBuffer>(region, 0);
  const int length = RegionLength(region->size());
  int result = socket_->ReadWhenReady(
      buffer.get(), length,
      base::BindSingleUse(&SocketDataPump::OnNetworkReadCompleted,
                          weak_factory_.GetWeakHandle(),
                          std::shared_ptr<PendingPipeWrite>()));
  if (result == net::ERR_IO_PENDING) {
    // Nothing to read yet: hold no pipe region while waiting.
    receive_pipe_ = region->Complete(0);
    wait_pending_ = true;
    close_watcher_.ArmOrNotify();
    return false;
  }
  if (result == net::ERR_READ_IF_READY_NOT_IMPLEMENTED) {
    result = socket_->Read(
        buffer.get(), length,
        base::BindSingleUse(&SocketDataPump::OnNetworkReadCompleted,
                            weak_factory_.GetWeakHandle(), region));
    if (result == net::ERR_IO_PENDING) {
      close_watcher_.ArmOrNotify();
      return false;
    }
  }
  return HandleReadResult(std::move(region), result);
}

void SocketDataPump::OnNetworkReadCompleted(
    std::shared_ptr<PendingPipeWrite> pending_write, int result) {
  if (HandleReadResult(std::move(pending_write), result)) ReceiveMore();
}

bool SocketDataPump::HandleReadResult(
    std::shared_ptr<PendingPipeWrite> pending_write, int result) {
  if (receive_closed_) {
    // The client went while the read ran: its data is dropped.
    return false;
  }
  if (wait_pending_ && !pending_write) {
    wait_pending_ = false;
    // The socket may have data now: the next round reads it.
    if (result == net::OK) return true;
  }
  if (pending_write) {
    receive_pipe_ =
        pending_write->Complete(static_cast<uint32_t>(std::max(result, 0)));
  }
  if (result > 0) return true;
  if (delegate_) delegate_->OnNetworkReadError(result);
  // The owner may destroy the pump in here: nothing touches it afterwards.
  ShutdownReceive();
  return false;
}

void SocketDataPump::OnReceiveStreamWritable(LumoResult result) {
  if (result == LUMO_RESULT_OK) {
    ReceiveMore();
  } else {
    ShutdownReceive();
  }
}

void SocketDataPump::OnReceiveStreamClosed(LumoResult) { ShutdownReceive(); }

void SocketDataPump::ShutdownReceive() {
  if (receive_closed_) return;
  receive_closed_ = true;
  receive_watcher_.Cancel();
  close_watcher_.Cancel();
  receive_pipe_.reset();
  if (wait_pending_) {
    socket_->CancelReadWhenReady();
    wait_pending_ = false;
  }
  if (delegate_ && send_closed_) delegate_->OnShutdown();
}

void SocketDataPump::SendMore() {
  // Writes that complete at once loop here rather than recurse, so a socket
  // that takes a few bytes at a time cannot grow the stack.
  while (SendOnce()) {
  }
}

bool SocketDataPump::SendOnce() {
  const LumoResult begin = PendingPipeRead::Begin(&send_pipe_, &pending_send_);
  if (begin == LUMO_RESULT_SHOULD_WAIT) {
    send_watcher_.ArmOrNotify();
    return false;
  }
  if (begin != LUMO_RESULT_OK) {
    ShutdownSend();
    return false;
  }
  auto buffer = net::MakeNetBuffer<PipeReadNetBuffer>(pending_send_, 0);
  net::TrafficAnnotation annotation;
  annotation.unique_id_hash_code = static_cast<int32_t>(traffic_annotation_);
  const int result = socket_->Write(
      buffer.get(), RegionLength(pending_send_->size()),
      base::BindSingleUse(&SocketDataPump::OnNetworkWriteCompleted,
                          weak_factory_.GetWeakHandle()),
      annotation);
  if (result == net::ERR_IO_PENDING) return false;
  return HandleWriteResult(result);
}

void SocketDataPump::OnNetworkWriteCompleted(int result) {
  if (HandleWriteResult(result)) SendMore();
}

bool SocketDataPump::HandleWriteResult(int result) {
  // Bytes the socket did not take stay in the pipe for the next write.
  send_pipe_ =
      pending_send_->Complete(static_cast<uint32_t>(std::max(result, 0)));
  pending_send_.reset();
  if (result > 0) return true;
  if (delegate_) delegate_->OnNetworkWriteError(result);
  // The owner may destroy the pump in here: nothing touches it afterwards.
  ShutdownSend();
  return false;
}

void SocketDataPump::OnSendStreamReadable(LumoResult result) {
  if (result == LUMO_RESULT_OK) {
    SendMore();
  } else {
    ShutdownSend();
  }
}

void SocketDataPump::ShutdownSend() {
  if (send_closed_) return;
  send_closed_ = true;
  send_watcher_.Cancel();
  pending_send_.reset();
  send_pipe_.reset();
  if (delegate_ && receive_closed_) delegate_->OnShutdown();
}

}  // namespace network
