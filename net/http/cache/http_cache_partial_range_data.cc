/*
 * Serves one byte range as a series of pieces, some from the stored entry and some from the
 * network. ParseRangeRequest, ApplyStoredHeaders and ResolveRequestedRange settle the range and
 * the resource size; then each round finds the next stored stretch, prepares the headers for one
 * piece, reads or writes it and advances. The state shared by all steps is the current start, the
 * end of the current piece, and the start and length of the next stored stretch. Reads and writes
 * do not move the start themselves, so the matching Advance call has to follow each of them.
 */
#include "net/http/cache/http_cache_partial_range_data.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/strings/string_number_conversions.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace net {

namespace {

constexpr int64_t kMaxPieceLength = std::numeric_limits<int32_t>::max();
constexpr int kDataStream = 1;

}  // namespace

PartialRangeData::PartialRangeData() = default;
PartialRangeData::~PartialRangeData() = default;

// False covers a missing header as well as one that is malformed, invalid or names several ranges;
// range_requested_ tells the first case from the others.
bool PartialRangeData::ParseRangeRequest(const HttpRequestHeaders& headers) {
  std::optional<std::string> value = headers.GetHeader("Range");
  if (!value) {
    range_requested_ = false;
    return false;
  }
  range_requested_ = true;
  std::vector<HttpByteRange> ranges;
  if (!HttpText::ParseRanges(*value, &ranges) || ranges.size() != 1)
    return false;
  byte_range_ = ranges[0];
  // Kept as the caller asked for it, because byte_range_ is later filled in with resolved
  // positions.
  user_byte_range_ = byte_range_;
  if (!byte_range_.IsValid()) return false;
  // Negative for a suffix range until ResolveRequestedRange or a network response supplies the
  // first byte.
  current_range_start_ = byte_range_.first_byte_position();
  return true;
}

void PartialRangeData::SetExtraHeaders(const HttpRequestHeaders& headers) {
  extra_headers_ = headers;
  // The range differs from piece to piece, so it is put back each time on top of this copy.
  extra_headers_.Erase("Range");
}

void PartialRangeData::RestoreRangeHeaders(HttpRequestHeaders* headers) const {
  *headers = extra_headers_;
  if (truncated_ || !byte_range_.IsValid()) return;
  // A suffix range keeps its own form only until its first byte is known;
  // from then on the range runs from the current start to its last byte
  // (a suffix length is a count of bytes, never a position).
  headers->Put("Range",
               current_range_start_ < 0
                   ? HttpByteRange::Suffix(byte_range_.suffix_length())
                         .GetHeaderValue()
                   : HttpByteRange::Bounded(current_range_start_,
                                            byte_range_.last_byte_position())
                         .GetHeaderValue());
}

// Zero means finished or size unknown. With last byte 999, a start of 900 gives 100 and a start of
// 1000 gives 0; longer stretches are cut to what a 32-bit length can hold.
int32_t PartialRangeData::NextRangeLength() const {
  if (resource_size_ == 0) return 0;
  if (!byte_range_.HasLastBytePosition()) return kMaxPieceLength;
  const int64_t length =
      byte_range_.last_byte_position() - current_range_start_ + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(length, 0, kMaxPieceLength));
}

// Returns 0 when the range is finished, 1 when the next stretch is known, or a negative error. For
// a truncated entry the stretch set by ApplyStoredHeaders is kept as it is.
int PartialRangeData::FindNextCachedRange(disk_cache::DiskCacheEntry* entry,
                                          NetCompletionCallback callback) {
  int32_t length = NextRangeLength();
  if (length == 0) return 0;

  if (sparse_entry_) {
    const disk_cache::AvailableRange range = entry->GetAvailableRange(
        current_range_start_, length,
        base::BindSingleUse(&PartialRangeData::OnAvailableRange,
                            weak_factory_.GetWeakHandle()));
    // One field holds either a length or a negative error, which the return statement at the end
    // tells apart.
    cached_min_length_ =
        range.net_error == OK ? range.available_len : range.net_error;
    if (cached_min_length_ == ERR_IO_PENDING) {
      // Saved just for this case; when the lookup answers at once, the result is returned and the
      // callback is not run.
      callback_ = std::move(callback);
      return ERR_IO_PENDING;
    }
    cached_start_ = range.start;
  } else if (!truncated_) {
    if (byte_range_.HasFirstBytePosition() &&
        byte_range_.first_byte_position() >= resource_size_) {
      length = 0;
    }
    cached_min_length_ = length;
    cached_start_ = current_range_start_;
  }
  return cached_min_length_ < 0 ? cached_min_length_ : 1;
}

// The late half of FindNextCachedRange: stores the same two values and reports the same results, 1
// or the error.
void PartialRangeData::OnAvailableRange(
    const disk_cache::AvailableRange& range) {
  cached_start_ = range.start;
  cached_min_length_ =
      range.net_error == OK ? range.available_len : range.net_error;
  const int result = range.net_error == OK ? 1 : range.net_error;
  if (callback_) std::move(callback_).Run(result);
}

// Chooses the next piece. For range 0-999 with bytes 200-499 stored, the first piece is 0-199 from
// the network, since the start 0 is not the stored start 200. The second is 200-499 from the
// entry. For the third nothing more is stored, so the stored start is set to 500 + 500 = 1000 and
// the piece becomes 500-999, marked final.
void PartialRangeData::PreparePieceRequestHeaders(
    disk_cache::DiskCacheEntry* /*entry*/, HttpRequestHeaders* headers) {
  const int32_t length = NextRangeLength();
  if (length == 0) {
    // Nothing is stored: the network answers the range as asked.
    headers->Put("Range", user_byte_range_.GetHeaderValue());
    return;
  }
  range_present_ = false;
  *headers = extra_headers_;
  if (cached_min_length_ == 0) {
    // No stored bytes from here on: one network piece finishes the range.
    final_range_ = true;
    cached_start_ = byte_range_.HasLastBytePosition()
                        ? current_range_start_ + length
                        : 0;
  }
  if (current_range_start_ == cached_start_) {
    range_present_ = true;
    current_range_end_ = cached_start_ + cached_min_length_ - 1;
    if (length == cached_min_length_) final_range_ = true;
  } else {
    current_range_end_ = cached_start_ - 1;
  }
  headers->Put("Range",
               HttpByteRange::Bounded(current_range_start_, current_range_end_)
                   .GetHeaderValue());
}

// False means the entry cannot be used for this request.
bool PartialRangeData::ApplyStoredHeaders(const HttpResponseHeaders& headers,
                                          disk_cache::DiskCacheEntry* entry,
                                          bool truncated,
                                          bool writing_in_progress) {
  // Zero stands for an unknown size: NextRangeLength then returns 0, and CheckNetworkRangeResponse
  // takes the size from the server.
  resource_size_ = 0;
  const std::optional<int64_t> body_length = headers.BodyLength();
  if (truncated) {
    // A range request must not write into a resumable download.
    if (byte_range_.IsValid()) return false;
    // Old and new bytes are joined into one body, which is sound only if both come from the same
    // version of the resource.
    if (!headers.HasStrongEntityValidators()) return false;
    if (!body_length || *body_length <= 0) return false;
    truncated_ = true;
    initial_validation_ = true;
    sparse_entry_ = false;
    const int32_t stored = entry->StreamSize(kDataStream);
    byte_range_.set_first_byte_position(stored);
    resource_size_ = *body_length;
    // The first network piece is the single byte after the stored ones: it
    // validates the entry before the rest is fetched.
    current_range_start_ = stored;
    // With 100 bytes stored, the start 100 differs from the stored start 101, so
    // PreparePieceRequestHeaders asks for 100-100.
    cached_min_length_ = stored;
    cached_start_ = int64_t{stored} + 1;
    return true;
  }

  sparse_entry_ = headers.response_code() == 206;
  // While the body is still being written, or is held in parts, the stream size is not the full
  // size, so the header's length is used.
  if (writing_in_progress || sparse_entry_) {
    if (!body_length || *body_length <= 0) return false;
    resource_size_ = *body_length;
  } else {
    resource_size_ = entry->StreamSize(kDataStream);
  }
  if (!sparse_entry_) return true;
  return headers.HasStrongEntityValidators() && entry->SupportsSparse();
}

// Follows the one-byte validation of a truncated entry. The stored length is left alone, so with
// 100 bytes stored the next piece is 0-99 from the entry.
void PartialRangeData::RestartFromFirstByte() {
  current_range_start_ = 0;
  cached_start_ = 0;
  initial_validation_ = false;
}

bool PartialRangeData::ResolveRequestedRange() {
  if (byte_range_.IsValid()) {
    // Turns suffix and open-ended ranges into positions: the last 100 bytes of 1000 start at 900.
    // Fails when the range lies outside the resource.
    if (!byte_range_.ComputeBounds(resource_size_)) return false;
    // The start already points at the first byte that is not stored.
    if (truncated_) return true;
    if (current_range_start_ < 0)
      current_range_start_ = byte_range_.first_byte_position();
  } else {
    // No range was asked but only parts are stored: serve them all.
    current_range_start_ = 0;
    byte_range_.set_last_byte_position(resource_size_ - 1);
  }
  const bool ok = current_range_start_ >= 0;
  if (!ok) current_range_start_ = 0;
  return ok;
}

// Accepts a response only if it is exactly the piece asked for; otherwise its bytes would be
// stored or served at the wrong offset.
bool PartialRangeData::CheckNetworkRangeResponse(
    const HttpResponseHeaders& headers) {
  if (headers.response_code() == 304) {
    if (!byte_range_.IsValid() || truncated_) return true;
    // An open-ended range cannot be checked against the stored stretch.
    return byte_range_.HasFirstBytePosition() &&
           byte_range_.HasLastBytePosition();
  }

  int64_t start, end, total;
  if (!headers.PartialContentRange(&start, &end, &total) || total <= 0)
    return false;
  const std::optional<int64_t> length = headers.BodyLength();
  // A missing length is tolerated, a wrong one is not: 100-199 must come with 100.
  if (length && *length > 0 && *length != end - start + 1) return false;

  // First answer for an unknown resource: the server's numbers fill in what the request left open.
  if (resource_size_ == 0) {
    resource_size_ = total;
    if (!byte_range_.HasFirstBytePosition()) {
      byte_range_.set_first_byte_position(start);
      current_range_start_ = start;
    }
    if (!byte_range_.HasLastBytePosition())
      byte_range_.set_last_byte_position(end);
  } else if (total != resource_size_) {
    // A different total means the resource is not the one stored.
    return false;
  }

  if (truncated_ && !byte_range_.HasLastBytePosition())
    byte_range_.set_last_byte_position(end);
  if (start != current_range_start_) return false;

  if (current_range_end_ == 0) {
    current_range_end_ = byte_range_.last_byte_position();
    // The request may reach past the end: for 0-4999 of a 1000-byte resource the server ends at
    // 999, and that becomes the end of the range.
    if (current_range_end_ >= resource_size_) {
      current_range_end_ = end;
      byte_range_.set_last_byte_position(end);
    }
  }
  return end == current_range_end_;
}

// Gives the caller headers for the range it asked for, not for the pieces used to build it.
// Headers of a truncated entry are left unchanged.
void PartialRangeData::RewriteResponseHeaders(HttpResponseHeaders* headers,
                                              bool success) const {
  if (truncated_) return;
  if (!success) {
    headers->SetStatusLine("HTTP/1.1 416 Requested Range Not Satisfiable");
    headers->Erase("Content-Range");
    headers->Erase("Content-Length");
    headers->Append("Content-Range",
                    "bytes 0-0/" + base::FormatDecimal(resource_size_));
    headers->Append("Content-Length", "0");
    return;
  }
  if (byte_range_.IsValid() && resource_size_ != 0) {
    headers->ApplyByteRange(byte_range_.first_byte_position(),
                            byte_range_.last_byte_position(), resource_size_,
                            !sparse_entry_);
    return;
  }
  // The caller asked for no range, so a body assembled from stored parts is presented as a whole
  // one.
  if (headers->response_code() == 206)
    headers->SetStatusLine("HTTP/1.1 200 OK");
  headers->Erase("Content-Range");
  SetFullContentLength(headers);
}

// Writes the size of the whole resource, which is what ApplyStoredHeaders expects as the length of
// a stored 206.
void PartialRangeData::SetFullContentLength(
    HttpResponseHeaders* headers) const {
  headers->Erase("Content-Length");
  headers->Append("Content-Length", base::FormatDecimal(resource_size_));
}

int PartialRangeData::ReadPiece(disk_cache::DiskCacheEntry* entry,
                                NetBuffer* buffer, int length,
                                NetCompletionCallback callback) {
  // Stops at the end of the stored stretch, even if the buffer has room; what follows has to come
  // from the network.
  const int n = std::min(length, cached_min_length_);
  if (n <= 0) return 0;
  if (sparse_entry_)
    return entry->ReadSparseData(current_range_start_, buffer, n,
                                 std::move(callback));
  // Plain streams are limited to 32-bit offsets here; sparse entries take the branch above and are
  // not.
  if (current_range_start_ > kMaxPieceLength) return ERR_INVALID_ARGUMENT;
  return entry->ReadData(kDataStream, current_range_start_, buffer, n,
                         std::move(callback));
}

// Writes at the current start, so AdvanceAfterNetworkRead has to come after the write, or the
// bytes land too far along.
int PartialRangeData::WritePiece(disk_cache::DiskCacheEntry* entry,
                                 NetBuffer* buffer, int length,
                                 NetCompletionCallback callback) {
  if (sparse_entry_)
    return entry->WriteSparseData(current_range_start_, buffer, length,
                                  std::move(callback));
  if (current_range_start_ > kMaxPieceLength) return ERR_INVALID_ARGUMENT;
  return entry->WriteData(kDataStream, current_range_start_, buffer, length,
                          std::move(callback), /*truncate=*/true);
}

// Start and remaining length move together: after 100 of the 300 bytes stored at 200, the start is
// 300 and 200 are left. Errors and empty reads change nothing.
void PartialRangeData::AdvanceAfterCacheRead(int result) {
  if (result <= 0) return;
  current_range_start_ += result;
  cached_min_length_ -= result;
}

// The stored stretch is left as it is, since it lies ahead of the bytes just received.
void PartialRangeData::AdvanceAfterNetworkRead(int result) {
  if (result > 0) current_range_start_ += result;
}

}  // namespace net
