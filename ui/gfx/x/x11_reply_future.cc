/*
 * Passes waits and handlers to the connection held in the future's state. An empty future has
 * none, so callers of Wait test for that first. Reply readers start with ReadReplyHeader and end
 * with FinishReply, which compares the final offset with the header's length.
 */
#include "ui/gfx/x/x11_reply_future.h"

#include "ui/gfx/x/x11_connection.h"

namespace x11 {

void X11FutureBase::Wait(SharedBytesRef* reply,
                         std::unique_ptr<X11Error>* error) {
  CHECK(state_);
  state_->connection->WaitForResponse(*state_);
  state_->connection->TakeResponse(*state_, reply, error);
}

void X11FutureBase::OnRawResponse(X11RawResponseHandler handler) {
  if (!state_) {
    std::move(handler).Run(nullptr, nullptr);
    return;
  }
  state_->connection->SetResponseHandler(*state_, std::move(handler));
}

X11Response<void> X11ReplyFuture<void>::Sync() {
  X11Response<void> response;
  if (empty()) return response;
  SharedBytesRef raw;
  Wait(&raw, &response.error);
  return response;
}

void X11ReplyFuture<void>::OnResponse(
    base::SingleUseCallback<void(X11Response<void>)> handler) {
  OnRawResponse(base::BindSingleUse(
      [](base::SingleUseCallback<void(X11Response<void>)> handler,
         SharedBytesRef, std::unique_ptr<X11Error> error) {
        std::move(handler).Run(X11Response<void>{std::move(error)});
      },
      std::move(handler)));
}

void X11ReplyFuture<void>::IgnoreError() {
  OnResponse(base::BindSingleUse([](X11Response<void>) {}));
}

ReplyHeader ReadReplyHeader(X11ReadBuffer& buffer, uint8_t* byte1) {
  ReplyHeader header;
  buffer.Skip(1);  // response type
  if (byte1)
    buffer.Read(byte1);
  else
    buffer.Skip(1);
  // Both branches above consume one byte, keeping this 16-bit read aligned at offset 2.
  buffer.Read(&header.sequence);
  buffer.Read(&header.length);
  return header;
}

bool FinishReply(X11ReadBuffer& buffer, const ReplyHeader& header) {
  buffer.AlignTo4();
  // The length leaves out the first 32 bytes: ending at offset 40 needs a length of 2, ending at
  // 12 a length of 0.
  const size_t body = buffer.offset() < 32 ? 0 : buffer.offset() - 32;
  return buffer.ok() && body == 4 * size_t{header.length};
}

}  // namespace x11
