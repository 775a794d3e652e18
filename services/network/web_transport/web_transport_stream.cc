// WebTransport::Stream: bytes the client writes into its sending pipe go to
// the QUIC stream, bytes the QUIC stream receives go into the client's
// receiving pipe. Each direction is open while its stream pointer is set;
// when both have ended the stream has its endpoint erase it, one task
// later.

#include <algorithm>
#include <utility>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/web_transport/web_transport.h"

namespace network {

namespace {

// The default options record of two-phase reads and writes.
constexpr uint32_t kDefaultOptions[2] = {8, 0};

// The file and line recorded are those of this helper for every caller, so the function label is
// what tells one post or watcher from another in a location.
base::SourceLocation StreamLocation(const char* function) {
  return base::SourceLocation(function, __FILE__, __LINE__);
}

}  // namespace

// Forwards the QUIC stream's events to the stream while it lives.
class WebTransport::Stream::StreamVisitor : public WebTransportStreamVisitor {
 public:
  explicit StreamVisitor(base::WeakHandle<Stream> stream)
      : stream_(std::move(stream)) {}
  // A visitor destroyed while the Stream still exists means the QUIC stream is letting go, and
  // OnVisitorGone must drop the raw pointers to it. If the Stream went first, the weak handle is
  // empty and nothing happens.
  ~StreamVisitor() override {
    if (Stream* stream = stream_.get()) stream->OnVisitorGone();
  }

  // Posted instead of called, so that ReceiveToPipe reads from the QUIC stream after the library's
  // own call has returned. The task holds the weak handle and does nothing if the Stream goes in
  // between.
  void OnCanRead() override {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        StreamLocation("OnCanRead"),
        base::BindSingleUse(&Stream::ReceiveToPipe, stream_));
  }
  void OnCanWrite() override {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        StreamLocation("OnCanWrite"),
        base::BindSingleUse(&Stream::SendFromPipe, stream_));
  }
  // This event and the two below are handled inside the library's call: they drop a pointer and a
  // pipe end and tell the transport, while the erasing is left to the task from MayDisposeLater.
  void OnResetReceived(uint32_t code) override {
    if (Stream* stream = stream_.get()) stream->OnResetReceived(code);
  }
  void OnStopSendingReceived(uint32_t code) override {
    if (Stream* stream = stream_.get()) stream->OnStopSendingReceived(code);
  }
  void OnWriteSideFinished() override {
    if (Stream* stream = stream_.get()) stream->OnWriteSideFinished();
  }

 private:
  const base::WeakHandle<Stream> stream_;
};

// Bidirectional form: both direction pointers name the same QUIC stream, which Init uses to set a
// single visitor.
WebTransport::Stream::Stream(WebTransport* transport,
                             WebTransportQuicStream* stream,
                             lumo::ScopedHandle readable,
                             lumo::ScopedHandle writable)
    : transport_(transport),
      id_(stream->GetStreamId()),
      outgoing_(stream),
      incoming_(stream),
      readable_(std::move(readable)),
      writable_(std::move(writable)),
      readable_watcher_(StreamLocation("Stream"),
                        lumo::SimpleWatcher::ArmingPolicy::kManual,
                        base::GetCurrentSequencedTaskRunner()),
      writable_watcher_(StreamLocation("Stream"),
                        lumo::SimpleWatcher::ArmingPolicy::kManual,
                        base::GetCurrentSequencedTaskRunner()) {
  Init();
}

// Sending-only form: incoming_ is not set and has to stay null, which makes ReceiveToPipe and
// StopSending return at once.
WebTransport::Stream::Stream(WebTransport* transport,
                             WebTransportQuicStream* outgoing,
                             lumo::ScopedHandle readable)
    : transport_(transport),
      id_(outgoing->GetStreamId()),
      outgoing_(outgoing),
      readable_(std::move(readable)),
      readable_watcher_(StreamLocation("Stream"),
                        lumo::SimpleWatcher::ArmingPolicy::kManual,
                        base::GetCurrentSequencedTaskRunner()),
      writable_watcher_(StreamLocation("Stream"),
                        lumo::SimpleWatcher::ArmingPolicy::kManual,
                        base::GetCurrentSequencedTaskRunner()) {
  Init();
}

// Receiving-only form. The unnamed bool is not read; it gives this overload a signature of its
// own, since the sending-only one also takes a single ScopedHandle.
WebTransport::Stream::Stream(WebTransport* transport,
                             WebTransportQuicStream* incoming,
                             lumo::ScopedHandle writable, bool)
    : transport_(transport),
      id_(incoming->GetStreamId()),
      incoming_(incoming),
      writable_(std::move(writable)),
      readable_watcher_(StreamLocation("Stream"),
                        lumo::SimpleWatcher::ArmingPolicy::kManual,
                        base::GetCurrentSequencedTaskRunner()),
      writable_watcher_(StreamLocation("Stream"),
                        lumo::SimpleWatcher::ArmingPolicy::kManual,
                        base::GetCurrentSequencedTaskRunner()) {
  Init();
}

WebTransport::Stream::~Stream() {
  // Events the library sends while the stream goes find no stream.
  weak_factory_.InvalidateAll();
  // While both directions are open the pointers are equal, so one call covers the QUIC stream.
  // With both ended there is nothing to reset, and a closing or torn-down transport leaves open
  // streams to the session.
  WebTransportQuicStream* open = incoming_ ? incoming_ : outgoing_;
  if (open && !transport_->closing_ && !transport_->torn_down_)
    open->MaybeResetDueToStreamObjectGone();
  readable_watcher_.Cancel();
  writable_watcher_.Cancel();
}

void WebTransport::Stream::Init() {
  if (outgoing_) {
    outgoing_->SetVisitor(
        std::make_unique<StreamVisitor>(weak_factory_.GetWeakHandle()));
    // PEER_CLOSED is watched too, because a client that closes its producer without writing more
    // must still wake SendFromPipe, where readable_eof is set.
    readable_watcher_.Watch(
        readable_.get(),
        LUMO_HANDLE_SIGNAL_READABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED,
        lumo::kSignalsSatisfied,
        base::BindReusable(
            [](const base::WeakHandle<Stream>& stream, LumoResult,
               const LumoHandleSignalsState&) {
              if (Stream* self = stream.get()) self->SendFromPipe();
            },
            weak_factory_.GetWeakHandle()));
    // Arming is manual: this first call starts the flow, and SendFromPipe arms again only after a
    // read that said SHOULD_WAIT.
    readable_watcher_.ArmOrNotify();
  }
  if (incoming_) {
    // A bidirectional stream has its visitor already. A second one would replace and destroy the
    // first, whose destructor calls OnVisitorGone and ends both directions.
    if (incoming_ != outgoing_) {
      incoming_->SetVisitor(
          std::make_unique<StreamVisitor>(weak_factory_.GetWeakHandle()));
    }
    writable_watcher_.Watch(
        writable_.get(), LUMO_HANDLE_SIGNAL_WRITABLE, lumo::kSignalsSatisfied,
        base::BindReusable(
            [](const base::WeakHandle<Stream>& stream, LumoResult,
               const LumoHandleSignalsState&) {
              if (Stream* self = stream.get()) self->ReceiveToPipe();
            },
            weak_factory_.GetWeakHandle()));
    // An empty pipe is writable, so this also picks up bytes or a FIN that arrived before the
    // stream was accepted, without an OnCanRead.
    writable_watcher_.ArmOrNotify();
  }
}

// --- Client to network ----------------------------------------------------

void WebTransport::Stream::SendFromPipe() {
  // Retries a FIN that an earlier Write refused, since OnCanWrite leads back here.
  MaySendFin();
  // When the QUIC stream cannot write, the loop ends without arming the watcher and OnCanWrite
  // restarts it. After a sent FIN readable_ is invalid, so nothing more is read although outgoing_
  // is still set.
  while (readable_.is_valid() && outgoing_ && outgoing_->CanWrite()) {
    const void* data = nullptr;
    uint32_t available = 0;
    const LumoResult result = lumo::SystemThunks::Entry176(
        readable_.get(), kDefaultOptions, &data, &available);
    if (result == LUMO_RESULT_SHOULD_WAIT) {
      readable_watcher_.ArmOrNotify();
      return;
    }
    if (result != LUMO_RESULT_OK) {
      // The client closed its producer and everything was read.
      readable_eof = true;
      MaySendFin();
      return;
    }
    const bool written = outgoing_->Write(
        std::string_view(static_cast<const char*>(data), available), false);
    // The two-phase read has to be ended on either outcome, and data must not be used afterwards.
    // Consuming 0 after a refused write keeps the bytes for the next attempt.
    lumo::SystemThunks::Entry184(readable_.get(), written ? available : 0,
                                 nullptr);
    // A failed write leaves the bytes in the pipe until OnCanWrite.
    if (!written) return;
  }
}

// Sends the FIN once the pipe was read to its end and the client asked for it, in whichever order
// that happened. Closing readable_ after success keeps a later call from sending it twice.
void WebTransport::Stream::MaySendFin() {
  if (!readable_.is_valid() || !outgoing_ || !readable_eof || !fin_requested)
    return;
  if (!outgoing_->Write(std::string_view(), true)) return;
  // The direction stays open until the library reports the write side
  // finished.
  CloseReadable();
}

void WebTransport::Stream::SendFin() {
  fin_requested = true;
  MaySendFin();
}

// --- Network to client ----------------------------------------------------

void WebTransport::Stream::ReceiveToPipe() {
  while (incoming_) {
    bool fin = false;
    // A FIN can come alone. The empty Read collects it without needing room in the pipe; otherwise
    // a stream ending without data would stay open.
    if (incoming_->ReadableBytes() == 0) {
      fin = incoming_->Read(nullptr, 0).fin;
      if (!fin) return;
    } else {
      void* buffer = nullptr;
      uint32_t granted = 0;
      const LumoResult result = lumo::SystemThunks::BeginWriteData(
          writable_.get(), kDefaultOptions, &buffer, &granted);
      if (result == LUMO_RESULT_SHOULD_WAIT) {
        // The pipe is full: the bytes stay in the QUIC stream until the client has read some.
        writable_watcher_.ArmOrNotify();
        return;
      }
      if (result != LUMO_RESULT_OK) {
        // The client closed its consumer: the direction ends quietly.
        CloseWritable();
        incoming_ = nullptr;
        MayDisposeLater();
        return;
      }
      const WebTransportQuicStream::ReadResult read =
          incoming_->Read(static_cast<char*>(buffer), granted);
      // Commits what was read, which may be less than granted: 6 bytes read into a grant of 4096
      // make 6 visible to the client.
      lumo::SystemThunks::EndWriteData(
          writable_.get(), static_cast<uint32_t>(read.bytes_read), nullptr);
      fin = read.fin;
    }
    if (fin) {
      transport_->OnIncomingStreamClosed(id_, true);
      CloseWritable();
      incoming_ = nullptr;
      MayDisposeLater();
      return;
    }
  }
}

// --- Client requests ------------------------------------------------------

void WebTransport::Stream::AbortStream(uint8_t code) {
  // Only sending is reset. Receiving goes on, and the stream is disposed of here only if that has
  // ended too.
  if (!outgoing_) return;
  outgoing_->ResetWithUserCode(code);
  outgoing_ = nullptr;
  CloseReadable();
  if (!incoming_) MayDisposeLater();
}

void WebTransport::Stream::StopSending(uint8_t code) {
  if (!incoming_) return;
  incoming_->SendStopSending(code);
  incoming_ = nullptr;
  CloseWritable();
  if (!outgoing_) MayDisposeLater();
}

// --- Library events -------------------------------------------------------

void WebTransport::Stream::OnResetReceived(uint32_t code) {
  transport_->OnReceivedResetStream(id_, code);
  incoming_ = nullptr;
  CloseWritable();
  if (!outgoing_) MayDisposeLater();
}

void WebTransport::Stream::OnStopSendingReceived(uint32_t code) {
  transport_->OnReceivedStopSending(id_, code);
  outgoing_ = nullptr;
  CloseReadable();
  if (!incoming_) MayDisposeLater();
}

void WebTransport::Stream::OnWriteSideFinished() {
  transport_->OnOutgoingStreamClosed(id_);
  outgoing_ = nullptr;
  CloseReadable();
  if (!incoming_) MayDisposeLater();
}

// Neither pointer may be used after this. An open receiving side is reported with fin false; a
// lost sending side gets no report.
void WebTransport::Stream::OnVisitorGone() {
  if (incoming_) {
    CloseWritable();
    transport_->OnIncomingStreamClosed(id_, false);
    incoming_ = nullptr;
  }
  if (outgoing_) {
    CloseReadable();
    outgoing_ = nullptr;
  }
  MayDisposeLater();
}

void WebTransport::Stream::CloseReadable() {
  // Cancelled before the reset, so the watcher is off the handle when it closes.
  readable_watcher_.Cancel();
  readable_.reset();
}

void WebTransport::Stream::CloseWritable() {
  writable_watcher_.Cancel();
  writable_.reset();
}

// Posted because callers may still be inside a library callback or using members. If several tasks
// are posted, the first erases the stream and the weak handle empties the others.
void WebTransport::Stream::MayDisposeLater() {
  if (outgoing_ || incoming_) return;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      StreamLocation("MayDisposeLater"),
      base::BindSingleUse(&Stream::Dispose, weak_factory_.GetWeakHandle()));
}

// The object may be gone when this call returns, so nothing may follow it.
void WebTransport::Stream::Dispose() { transport_->RemoveStream(id_); }

}  // namespace network
