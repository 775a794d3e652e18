/*
 * Walks a gzip header with state_ as the place reached: 0 to 9 are the fixed bytes, 10 to 12 the
 * extra field, 13 the name, 14 the comment, 15 and 16 the header CRC. ReadMore repeats Step until
 * the header is done or the data runs out, and the members carry what the next call needs. The
 * optional fields are skipped, the header CRC included.
 */
#include "net/filter/gzip_header_reader.h"

#include <algorithm>

namespace net {

namespace {
constexpr int kDone = 17;
}  // namespace

// `*header_end` counts from the start of this call's data: if 4 bytes of a 10-byte header came
// before, it is 6. It is written only with kComplete.
GzipHeaderReader::Status GzipHeaderReader::ReadMore(
    std::span<const uint8_t> data, size_t* header_end) {
  size_t pos = 0;
  while (state_ != kDone) {
    bool progressed = false;
    Status status = Step(data, &pos, &progressed);
    if (status == Status::kInvalid) return status;
    if (!progressed) break;
  }
  if (state_ == kDone || (state_ >= 10 && flags_ == 0)) {
    state_ = kDone;
    *header_end = pos;
    return Status::kComplete;
  }
  return Status::kIncomplete;
}

// One state at a time; `*progressed` says whether the state moved or took
// bytes, so that the caller stops when the input has run out.
GzipHeaderReader::Status GzipHeaderReader::Step(std::span<const uint8_t> data,
                                                size_t* pos, bool* progressed) {
  const bool have_byte = *pos < data.size();
  switch (state_) {
    case 0:
    case 1:
    case 2: {
      if (!have_byte) return Status::kIncomplete;
      static constexpr uint8_t kExpected[] = {0x1F, 0x8B, 8};
      if (data[*pos] != kExpected[state_]) return Status::kInvalid;
      break;
    }
    case 3:
      if (!have_byte) return Status::kIncomplete;
      // The text bit and the reserved bits change nothing here.
      flags_ = data[*pos] & (kHeaderCrc | kExtra | kName | kComment);
      break;
    case 10:
      // An absent field takes no input but still sets `*progressed`, so the loop goes on and the
      // header can complete on its last byte.
      if (!(flags_ & kExtra)) {
        state_ = 13;
        *progressed = true;
        return Status::kIncomplete;
      }
      if (!have_byte) return Status::kIncomplete;
      extra_left_ = data[*pos];
      break;
    case 11:
      if (!have_byte) return Status::kIncomplete;
      // The low byte came first: 0x2C and then 0x01 give 44 + 256 = 300.
      extra_left_ = static_cast<uint16_t>(extra_left_ + data[*pos] * 256);
      break;
    case 12: {
      // `take` may be 0, for an empty field or for lack of data; the count left decides whether
      // the field is over.
      size_t take = std::min<size_t>(extra_left_, data.size() - *pos);
      *pos += take;
      extra_left_ = static_cast<uint16_t>(extra_left_ - take);
      if (extra_left_ != 0) return Status::kIncomplete;
      flags_ &= ~kExtra;
      state_ = 13;
      *progressed = true;
      return Status::kIncomplete;
    }
    case 13:
    case 14: {
      const uint8_t flag = state_ == 13 ? kName : kComment;
      const int before = state_;
      if (flags_ & flag) {
        SkipToNul(data, pos, flag, state_ + 1);
      } else {
        state_++;
      }
      *progressed = state_ != before;
      return Status::kIncomplete;
    }
    case 15:
      if (!(flags_ & kHeaderCrc)) {
        state_ = kDone;
        *progressed = true;
        return Status::kIncomplete;
      }
      if (!have_byte) return Status::kIncomplete;
      break;
    case 16:
      if (!have_byte) return Status::kIncomplete;
      flags_ &= ~kHeaderCrc;
      break;
    default:
      // 4 to 9: modification time, extra flags, operating system.
      if (!have_byte) return Status::kIncomplete;
      break;
  }
  // The states that take exactly one byte and move to the next.
  ++*pos;
  state_ = state_ == 11 ? 12 : state_ + 1;
  *progressed = true;
  return Status::kIncomplete;
}

// Without a NUL all the data belongs to the field and the state stays, so the next call goes on
// searching. With one, `*pos` lands just past it.
void GzipHeaderReader::SkipToNul(std::span<const uint8_t> data, size_t* pos,
                                 uint8_t flag, int next) {
  auto begin = data.begin() + static_cast<std::ptrdiff_t>(*pos);
  auto nul = std::find(begin, data.end(), uint8_t{0});
  if (nul == data.end()) {
    *pos = data.size();
    return;
  }
  *pos = static_cast<size_t>(nul - data.begin()) + 1;
  flags_ &= static_cast<uint8_t>(~flag);
  state_ = next;
}

}  // namespace net
