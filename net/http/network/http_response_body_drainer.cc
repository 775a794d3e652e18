/*
 * Runs a two-state loop that alternates a read with a check of its result until the body ends, an
 * error comes up or a read stays pending. Start enters the loop first and OnIoComplete re-enters
 * it for each read that finished later; both end in Finish, while OnTimeout closes the stream by
 * itself. Every ending calls RemoveResponseDrainer last, because the session may destroy this
 * object there.
 */
#include "net/http/network/http_response_body_drainer.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_session.h"
#include "net/http/http_stream.h"

namespace net {

HttpResponseBodyDrainer::HttpResponseBodyDrainer(
    std::unique_ptr<HttpStream> stream)
    : stream_(std::move(stream)) {
  CHECK(stream_);
}

HttpResponseBodyDrainer::~HttpResponseBodyDrainer() {
  if (timer_) timer_->Stop();
}

void HttpResponseBodyDrainer::Start(HttpNetworkSession* session) {
  session_ = session;
  read_buf_ = SizedNetBuffer::Create(kDrainBodyBufferSize);
  next_state_ = STATE_DRAIN;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) {
    // Only a pending read needs the limit; a drain that ends inside the first DoLoop never makes a
    // timer.
    timer_ = session->context().tick_clock
                 ? std::make_unique<base::OneShotTimer>(
                       session->context().tick_clock)
                 : std::make_unique<base::OneShotTimer>();
    // A fixed posting location: task traces name the time limit the same
    // whatever file or line this code moves to.
    timer_->Start(base::SourceLocation("Start",
                                       "net/http/http_response_body_drainer", 34),
                  kTimeout,
                  base::BindSingleUse(&HttpResponseBodyDrainer::OnTimeout,
                                      weak_factory_.GetWeakHandle()));
    return;
  }
  Finish(rv);
}

int HttpResponseBodyDrainer::DoLoop(int result) {
  CHECK_NE(next_state_, STATE_NONE);
  int rv = result;
  do {
    const State state = next_state_;
    next_state_ = STATE_NONE;
    switch (state) {
      case STATE_DRAIN:
        CHECK_EQ(OK, rv);
        rv = ReadMore();
        break;
      case STATE_DRAIN_COMPLETE:
        rv = DoDrainComplete(rv);
        break;
      default:
        CHECK(false) << "bad drainer state " << state;
    }
  } while (rv != ERR_IO_PENDING && next_state_ != STATE_NONE);
  return rv;
}

int HttpResponseBodyDrainer::ReadMore() {
  // Set before the read so that DoLoop, or OnIoComplete later, goes on with the check of its
  // result.
  next_state_ = STATE_DRAIN_COMPLETE;
  // Each read overwrites the buffer from its start; only the length shrinks, so after 8,192 bytes
  // 8,192 more may come.
  return stream_->ReadResponseBody(
      read_buf_.get(), kDrainBodyBufferSize - total_read_,
      base::BindSingleUse(&HttpResponseBodyDrainer::OnIoComplete,
                          weak_factory_.GetWeakHandle()));
}

int HttpResponseBodyDrainer::DoDrainComplete(int result) {
  CHECK_NE(ERR_IO_PENDING, result);
  if (result < 0) return result;
  total_read_ += result;
  if (stream_->IsResponseBodyComplete()) return OK;
  // Comes after the completeness check, so a body of exactly 16,384 bytes passes. It also keeps
  // ReadMore from asking for 0 bytes.
  if (total_read_ > kDrainBodyBufferSize - 1)
    return ERR_RESPONSE_BODY_TOO_BIG_TO_DRAIN;
  if (result == 0) return ERR_CONNECTION_CLOSED;
  next_state_ = STATE_DRAIN;
  return OK;
}

void HttpResponseBodyDrainer::OnIoComplete(int result) {
  const int rv = DoLoop(result);
  if (rv == ERR_IO_PENDING) return;
  if (timer_) timer_->Stop();
  Finish(rv);
}

void HttpResponseBodyDrainer::OnTimeout() {
  stream_->Close(/*not_reusable=*/true);
  session_->RemoveResponseDrainer(this);
}

void HttpResponseBodyDrainer::Finish(int result) {
  CHECK_NE(ERR_IO_PENDING, result);
  stream_->Close(!(result >= 0 && stream_->CanReuseConnection()));
  session_->RemoveResponseDrainer(this);
}

}  // namespace net
