/*
 * Tracks how far one frame has been read and reports each step to callbacks. Consume and the
 * destructor both advance the offset through ConsumeHelper, so the reported sizes add up to the
 * whole frame: 10 bytes consumed by 4 and then destroyed give 4 as CONSUME and 6 as DISCARD.
 */
#include "net/spdy/spdy_buffer.h"

#include <utility>

#include "base/check.h"

namespace net {

namespace {

// The largest frame the 24-bit length field allows.
constexpr size_t kMaxSpdyFrameSize = 0xffffff;

}  // namespace

SpdyBuffer::SpdyBuffer(std::unique_ptr<std::string> frame) {
  CHECK(frame);
  frame_ = MakeNetBuffer<StringNetBuffer>(std::move(*frame));
}

SpdyBuffer::SpdyBuffer(const char* data, size_t size) {
  CHECK(size > 0);
  CHECK(size <= kMaxSpdyFrameSize);
  frame_ = MakeNetBuffer<StringNetBuffer>(std::string(data, size));
}

SpdyBuffer::~SpdyBuffer() {
  // A fully consumed buffer skips this, as ConsumeHelper rejects a size of 0.
  if (GetRemainingSize() > 0) ConsumeHelper(GetRemainingSize(), DISCARD);
}

const char* SpdyBuffer::GetRemainingData() const {
  return frame_->text().data() + offset_;
}

size_t SpdyBuffer::GetRemainingSize() const {
  return frame_->text().size() - offset_;
}

void SpdyBuffer::AddConsumeCallback(ConsumeCallback callback) {
  consume_callbacks_.push_back(std::move(callback));
}

void SpdyBuffer::Consume(size_t consume_size) {
  ConsumeHelper(consume_size, CONSUME);
}

void SpdyBuffer::ConsumeHelper(size_t consume_size, ConsumeSource source) {
  CHECK(consume_size >= 1);
  CHECK(consume_size <= GetRemainingSize());
  // Moved before the callbacks run, so one that asks for the remaining size gets the new value.
  offset_ += consume_size;
  // A copy: a callback may add another, or destroy what added it.
  std::vector<ConsumeCallback> callbacks = consume_callbacks_;
  for (const ConsumeCallback& callback : callbacks) {
    callback.Run(consume_size, source);
  }
}

NetBufferRef<NetBuffer> SpdyBuffer::GetIOBufferForRemainingData() {
  NetBufferRef<ConsumableNetBuffer> view =
      ConsumableNetBuffer::Create(frame_, frame_->size());
  // The view spans the whole frame, so it is advanced past the bytes already consumed.
  view->SetConsumed(static_cast<int>(offset_));
  return view;
}

}  // namespace net
