/*
 * Each step makes one ZSTD_decompressStream call over the input buffer this object holds.
 * DecompressInput begins at offset 0 with fresh bytes, DrainPendingInput resumes at the offset the
 * last step saved, and both leave the accounting of pending input, stalls and totals to Step.
 * Initialize has to succeed first, and pending input has to be drained before PrepareInput is
 * called again.
 */
#include "net/http/cache/http_cache_entry_decompressor.h"

#include <zstd.h>

#include "base/check.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

// Larger windows would let a small entry claim much memory.
constexpr int kMaxWindowLog = 23;
constexpr int64_t kMaxOutput = int64_t{1} << 31;
constexpr int kMaxStalledRounds = 20;

}  // namespace

CacheEntryDecompressor::CacheEntryDecompressor() = default;

CacheEntryDecompressor::~CacheEntryDecompressor() {
  if (context_) ZSTD_freeDCtx(context_);
}

bool CacheEntryDecompressor::Initialize() {
  CHECK(!context_) << "a decompressor starts once";
  context_ = ZSTD_createDCtx();
  if (!context_) return false;
  if (ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax,
                                          kMaxWindowLog))) {
    // Cleared after the free so that the destructor does not free it a second time.
    ZSTD_freeDCtx(context_);
    context_ = nullptr;
    return false;
  }
  return true;
}

NetBuffer* CacheEntryDecompressor::PrepareInput(int length) {
  CHECK(pending_length_ == 0) << "input is still pending";
  // Kept between reads and replaced when too small; new bytes go in from offset 0, over whatever
  // was there.
  if (!input_ || input_->size() < length) input_ = SizedNetBuffer::Create(length);
  return input_.get();
}

int CacheEntryDecompressor::DecompressInput(int length, NetBuffer* out,
                                            int out_length, int* consumed) {
  CHECK(input_ && length > 0 && length <= input_->size());
  return Step(0, static_cast<size_t>(length), out, out_length, consumed);
}

int CacheEntryDecompressor::DrainPendingInput(NetBuffer* out, int out_length,
                                              int* consumed) {
  CHECK(input_ && pending_offset_ + pending_length_ <=
                      static_cast<size_t>(input_->size()));
  return Step(pending_offset_, pending_length_, out, out_length, consumed);
}

int CacheEntryDecompressor::Step(size_t offset, size_t length, NetBuffer* out,
                                 int out_length, int* consumed) {
  ZSTD_inBuffer in = {input_->data() + offset, length, 0};
  ZSTD_outBuffer output = {out->data(), static_cast<size_t>(out_length), 0};
  const size_t rv = ZSTD_decompressStream(context_, &output, &in);
  if (ZSTD_isError(rv)) {
    *consumed = 0;
    return ERR_CACHE_READ_FAILURE;
  }
  *consumed = static_cast<int>(in.pos);
  pending_offset_ = offset + in.pos;
  pending_length_ = length - in.pos;
  // Zstandard returns 0 once a frame is fully decoded and flushed.
  frame_complete_ = rv == 0;
  if (output.pos > 0) {
    stalled_rounds_ = 0;
    total_ += static_cast<int64_t>(output.pos);
    // Reaching the expected total is fine, passing it is not: 100000 bytes against 99999 fails.
    if (total_ > kMaxOutput || (expected_total_ && total_ > *expected_total_))
      return ERR_CACHE_READ_FAILURE;
    return static_cast<int>(output.pos);
  }
  // Twenty rounds in a row without output are allowed, the 21st fails.
  if (in.pos > 0) return ++stalled_rounds_ > kMaxStalledRounds ? ERR_CACHE_READ_FAILURE : 0;
  // Neither side moved, so repeating the step could loop forever.
  return ERR_CACHE_READ_FAILURE;
}

}  // namespace net
