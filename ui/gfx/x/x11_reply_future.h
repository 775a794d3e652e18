#ifndef UI_GFX_X_X11_REPLY_FUTURE_H_
#define UI_GFX_X_X11_REPLY_FUTURE_H_

// X11ReplyFuture<Reply>: what a request function returns. An empty future
// stands for a request that was not sent (broken connection, absent
// extension, request too long); waiting on it gives neither reply nor error.
// Waiting twice on one future is a fatal check. A future is used on its
// connection's thread only; destroying it leaves the request's queue entry
// alone.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "ui/gfx/x/shared_bytes.h"
#include "ui/gfx/x/x11_error.h"
#include "ui/gfx/x/x11_read_buffer.h"

namespace x11 {

class X11Connection;

// A raw reply (or none) and an error (or none), as the connection collects
// them.
using X11RawResponseHandler = base::SingleUseCallback<void(
    SharedBytesRef reply, std::unique_ptr<X11Error> error)>;

// The state of a sent request.
struct X11FutureState {
  X11Connection* connection = nullptr;
  uint32_t sequence = 0;
  bool generates_reply = false;
  const char* name = nullptr;
};

// What a future yields.
template <typename Reply>
struct X11Response {
  std::unique_ptr<Reply> reply;
  std::unique_ptr<X11Error> error;
};
template <>
struct X11Response<void> {
  std::unique_ptr<X11Error> error;
};

class X11FutureBase {
 public:
  X11FutureBase() = default;
  explicit X11FutureBase(std::optional<X11FutureState> state)
      : state_(state) {}
  X11FutureBase(X11FutureBase&&) = default;
  X11FutureBase& operator=(X11FutureBase&&) = default;

  bool empty() const { return !state_.has_value(); }
  const std::optional<X11FutureState>& state() const { return state_; }

  // Blocks until the response is in, then moves it out.
  void Wait(SharedBytesRef* reply, std::unique_ptr<X11Error>* error);
  // Replaces the handler of the request's entry. On an empty future the
  // handler runs at once with nothing.
  void OnRawResponse(X11RawResponseHandler handler);

 private:
  std::optional<X11FutureState> state_;
};

template <typename Reply>
class X11ReplyFuture : public X11FutureBase {
 public:
  using X11FutureBase::X11FutureBase;

  X11Response<Reply> Sync() {
    X11Response<Reply> response;
    if (empty()) return response;
    SharedBytesRef raw;
    Wait(&raw, &response.error);
    if (raw) response.reply = Decode(std::move(raw));
    return response;
  }

  void OnResponse(base::SingleUseCallback<void(X11Response<Reply>)> handler) {
    OnRawResponse(base::BindSingleUse(
        [](base::SingleUseCallback<void(X11Response<Reply>)> handler,
           SharedBytesRef raw, std::unique_ptr<X11Error> error) {
          X11Response<Reply> response;
          response.error = std::move(error);
          if (raw) response.reply = Decode(std::move(raw));
          std::move(handler).Run(std::move(response));
        },
        std::move(handler)));
  }

 private:
  static std::unique_ptr<Reply> Decode(SharedBytesRef raw) {
    X11ReadBuffer buffer(std::move(raw));
    return Reply::Read(buffer);
  }
};

template <>
class X11ReplyFuture<void> : public X11FutureBase {
 public:
  using X11FutureBase::X11FutureBase;

  X11Response<void> Sync();
  void OnResponse(base::SingleUseCallback<void(X11Response<void>)> handler);
  // Neither an error object nor a log line results from the request.
  void IgnoreError();
};

// Reply-reading helpers shared by the readers: the header (response type,
// byte 1, sequence, length) and the final length check.
struct ReplyHeader {
  uint16_t sequence = 0;
  uint32_t length = 0;
};
ReplyHeader ReadReplyHeader(X11ReadBuffer& buffer, uint8_t* byte1);
// Aligns to 4 and checks that the reply was read whole and inside its bytes.
[[nodiscard]] bool FinishReply(X11ReadBuffer& buffer,
                               const ReplyHeader& header);

}  // namespace x11

#endif  // UI_GFX_X_X11_REPLY_FUTURE_H_
