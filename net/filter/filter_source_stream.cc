/*
 * Runs a decoder as a small state machine: read the upstream, note the result, decode, and read
 * again while decoding yields nothing and more input is wanted. Read starts the loop, and
 * OnIoComplete resumes it after a pending upstream read. Input the decoder leaves unused waits in
 * pending_input_ for the next Read.
 */
#include "net/filter/filter_source_stream.h"

#include <limits>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"

namespace net {

namespace {
constexpr char kTraceCategory[] = "disabled-by-default-net";
}  // namespace

FilterSourceStream::FilterSourceStream(ContentCodingType type,
                                       std::unique_ptr<SourceStream> upstream)
    : SourceStream(type), upstream_(std::move(upstream)) {
  CHECK(upstream_);
}

FilterSourceStream::~FilterSourceStream() = default;

int FilterSourceStream::Read(NetBuffer* buffer, int size,
                             NetCompletionCallback callback) {
  CHECK_GE(size, 0);
  // The callback is stored only when a read goes pending, so this catches a second Read that
  // overlaps the first.
  CHECK(!callback_);
  if (upstream_error_ != 0) return upstream_error_;
  // No room for output: nothing can be decoded, and reading on would drop
  // the input that waits for the next read.
  if (size == 0) return 0;
  if (!input_buffer_) {
    input_buffer_ = SizedNetBuffer::Create(kInputBufferSize);
    next_state_ = State::kReadData;
  } else {
    // Left-over input, or output the decoder holds, comes first.
    next_state_ = State::kFilterData;
  }
  output_buffer_ = buffer;
  output_size_ = size;
  int rv = DoLoop(0);
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
  } else {
    output_buffer_ = nullptr;
    output_size_ = 0;
  }
  return rv;
}

std::string FilterSourceStream::DescribeChain() const {
  std::string chain = upstream_->DescribeChain();
  if (!chain.empty()) chain += ",";
  return chain + TypeName();
}

// Follows the upstream, not the decoder: it stays true until a read has met the end or an error,
// even when every byte is already out.
bool FilterSourceStream::HasMoreBytes() const { return !upstream_end_reached_; }

bool FilterSourceStream::NeedsMoreInput() const {
  return !upstream_end_reached_;
}

int FilterSourceStream::DoLoop(int result) {
  int rv = result;
  do {
    // Clearing the state first makes each step name its successor; a step that sets none, as after
    // output or an error, ends the loop.
    State state = std::exchange(next_state_, State::kNone);
    switch (state) {
      case State::kReadData:
        rv = DoReadData();
        break;
      case State::kReadDataComplete:
        rv = DoReadDataComplete(rv);
        break;
      case State::kFilterData:
        rv = DoFilterData();
        break;
      case State::kNone:
        NOTREACHED();
    }
  } while (rv != ERR_IO_PENDING && next_state_ != State::kNone);
  return rv;
}

int FilterSourceStream::DoReadData() {
  // Set before the call, so that a result given at once and one that comes through OnIoComplete
  // both continue in DoReadDataComplete.
  next_state_ = State::kReadDataComplete;
  return upstream_->Read(
      input_buffer_.get(), kInputBufferSize,
      base::BindSingleUse(&FilterSourceStream::OnIoComplete, this));
}

// A result of 0 still goes to the decoder, with empty input and the end flag set, so that it can
// give out what it holds or fail a cut body. An error skips the decoder.
int FilterSourceStream::DoReadDataComplete(int result) {
  if (result >= 0) {
    pending_input_ = ConsumableNetBuffer::Create(input_buffer_, result);
    next_state_ = State::kFilterData;
  }
  if (result <= 0) upstream_end_reached_ = true;
  if (result < 0) upstream_error_ = result;
  return result;
}

int FilterSourceStream::DoFilterData() {
  const int remaining = pending_input_ ? pending_input_->size() : 0;
  TRACE_EVENT_BEGIN(kTraceCategory, "FilterSourceStream::FilterData",
                    "remaining", remaining, "upstream_end_reached",
                    upstream_end_reached_);
  int consumed = 0;
  int rv = FilterData(output_buffer_.get(), output_size_, pending_input_.get(),
                      remaining, &consumed, upstream_end_reached_);
  TRACE_EVENT_END(kTraceCategory, "consumed_bytes", consumed, "output_or_error",
                  rv);
  CHECK_GE(consumed, 0);
  CHECK_LE(consumed, remaining);
  if (consumed > 0) pending_input_->Consume(consumed);
  if (rv < 0) {
    CHECK_NE(rv, ERR_IO_PENDING);
    return rv;
  }
  CHECK_LE(rv, output_size_);
  if (rv == 0) {
    // The next upstream read refills input_buffer_ and replaces pending_input_, so input left
    // unused here would be lost. Once the upstream has ended, the default NeedsMoreInput is false
    // and the 0 goes to the caller as the end of the body.
    CHECK_EQ(consumed, remaining);
    if (NeedsMoreInput()) next_state_ = State::kReadData;
  }
  return rv;
}

void FilterSourceStream::OnIoComplete(int result) {
  int rv = DoLoop(result);
  if (rv == ERR_IO_PENDING) return;
  // Cleared before the callback runs: a Read started inside it sets both fields anew, and clearing
  // them afterwards would wipe that read's buffer.
  output_buffer_ = nullptr;
  output_size_ = 0;
  std::move(callback_).Run(rv);
}

}  // namespace net
