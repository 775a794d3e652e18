#include "lumo/bindings/multiplex_router.h"

#include "base/check.h"
#include "base/functional/bind.h"
#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/wait.h"

namespace lumo {

MultiplexRouter::MultiplexRouter(
    ScopedHandle pipe, RouterMode mode, bool set_side_bit,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    const char* primary_interface_name)
    : mode_(mode),
      set_side_bit_(set_side_bit),
      task_runner_(std::move(task_runner)),
      connector_(std::move(pipe), Connector::kSingleThreadedSend,
                 primary_interface_name) {
  connector_.set_incoming_receiver(&dispatcher_);
  if (primary_interface_name) {
    control_handler_.SetDescription(std::string(primary_interface_name) +
                                    " [primary] PipeControlMessageHandler");
  }
}

MultiplexRouter::~MultiplexRouter() { weak_factory_.InvalidateAll(); }

void MultiplexRouter::StartReceiving() {
  connector_.set_connection_error_handler(base::BindSingleUse(
      &MultiplexRouter::OnPipeError, weak_factory_.GetWeakHandle()));
  connector_.StartReceiving(task_runner_, mode_ != kSingleInterface);
}

EndpointController* MultiplexRouter::AttachClient(
    InterfaceEndpointClient* client) {
  CHECK(!client_) << "the primary endpoint has a client already";
  client_ = client;
  return this;
}

void MultiplexRouter::DetachClient() { client_ = nullptr; }

void MultiplexRouter::RaiseError() { connector_.RaiseError(); }

void MultiplexRouter::CloseMessagePipe() {
  encountered_error_ = true;
  connector_.CloseMessagePipe();
  StopFlush();
}

void MultiplexRouter::PauseIncoming(bool must_resume_manually) {
  connector_.PauseIncoming();
  paused_ = true;
  must_resume_manually_ |= must_resume_manually;
}

void MultiplexRouter::ResumeIncoming() {
  if (active_flush_pipe_.is_valid()) {
    // The flush's end resumes.
    must_resume_manually_ = false;
    return;
  }
  connector_.ResumeIncoming();
  paused_ = false;
  must_resume_manually_ = false;
}

void MultiplexRouter::CloseWithReason(const DisconnectReason& reason) {
  control_proxy_.NotifyPeerEndpointClosed(kPrimaryInterfaceId, reason);
  CloseMessagePipe();
}

bool MultiplexRouter::Accept(Message* message) {
  if (PipeControlMessageHandler::IsPipeControlMessage(message)) {
    return control_handler_.Accept(message);
  }
  // Only the primary interface lives on this pipe.
  if (message->interface_id() != kPrimaryInterfaceId) return false;
  if (!client_) return false;
  return client_->HandleIncomingMessage(message);
}

bool MultiplexRouter::SendMessage(Message* message) {
  if (encountered_error_) return false;
  message->set_interface_id(kPrimaryInterfaceId);
  return connector_.Accept(message);
}

bool MultiplexRouter::SyncWatch(const bool& should_stop) {
  base::WeakHandle<MultiplexRouter> self = weak_factory_.GetWeakHandle();
  while (!should_stop) {
    // Reading would break the peer's pause: wait for its flush first.
    if (active_flush_pipe_.is_valid()) {
      Wait(active_flush_pipe_.get(), LUMO_HANDLE_SIGNAL_PEER_CLOSED,
           kSignalsSatisfied);
      OnFlushPipeClosed();
      continue;
    }
    if (paused_) return false;
    // This pipe, and every pipe of the sequence that serves sync waits, is
    // read while the caller waits. A pause for a flush ends the watch; the
    // loop then waits for the flush.
    const bool watched = connector_.SyncWatch(should_stop);
    if (!self.IsValid()) return false;
    if (!watched && !active_flush_pipe_.is_valid()) return false;
  }
  return true;
}

bool MultiplexRouter::OnPeerEndpointClosed(
    uint32_t interface_id, const std::optional<DisconnectReason>& reason) {
  // Notices about endpoints this router never had change nothing.
  if (interface_id != kPrimaryInterfaceId) return true;
  peer_closed_reason_ = reason;
  task_runner_->PostTask(
      base::SourceLocation("NotifyLocalEndpointOfPeerClosure", __FILE__,
                           __LINE__),
      base::BindSingleUse(&MultiplexRouter::NotifyLocalEndpointOfPeerClosure,
                          weak_factory_.GetWeakHandle()));
  return true;
}

bool MultiplexRouter::WaitForFlushToComplete(ScopedHandle flush_pipe) {
  if (!task_runner_->IsOnCurrentSequence()) return false;
  flush_watcher_ = std::make_unique<SimpleWatcher>(
      base::SourceLocation("WaitForFlushToComplete", __FILE__, __LINE__),
      SimpleWatcher::ArmingPolicy::kManual, task_runner_);
  flush_watcher_->Watch(
      flush_pipe.get(), LUMO_HANDLE_SIGNAL_PEER_CLOSED, kSignalsSatisfied,
      base::BindReusable(
          [](base::WeakHandle<MultiplexRouter> router, LumoResult,
             const LumoHandleSignalsState&) {
            if (MultiplexRouter* self = router.get()) self->OnFlushPipeClosed();
          },
          weak_factory_.GetWeakHandle()));
  if (flush_watcher_->Arm() != LUMO_RESULT_OK) {
    // The other end is closed already: the flush is complete.
    flush_watcher_.reset();
    return true;
  }
  active_flush_pipe_ = std::move(flush_pipe);
  PauseIncoming(false);
  return true;
}

void MultiplexRouter::OnFlushPipeClosed() {
  StopFlush();
  if (!must_resume_manually_) ResumeIncoming();
}

void MultiplexRouter::StopFlush() {
  flush_watcher_.reset();
  active_flush_pipe_.reset();
}

void MultiplexRouter::NotifyLocalEndpointOfPeerClosure() {
  if (client_) client_->NotifyError(peer_closed_reason_);
}

void MultiplexRouter::OnPipeError() {
  if (encountered_error_) return;
  encountered_error_ = true;
  if (client_) client_->NotifyError(peer_closed_reason_);
}

}  // namespace lumo
