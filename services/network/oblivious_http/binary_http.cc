/*
 * Encodes requests and decodes responses as binary HTTP, where strings and sections carry their
 * length in front as a variable-length integer. On the way out, the request's parts go through
 * AppendString into one buffer in a fixed order. On the way in, a Cursor walks over the bytes and
 * gives up at the first length that exceeds what is left, which makes the whole decode return
 * nothing.
 */
#include "services/network/oblivious_http/binary_http.h"

#include "base/strings/string_util.h"

namespace network {

namespace {

// Two of the 64 bits hold the length prefix, which leaves 62 for the value.
constexpr uint64_t kMaxVarint = (uint64_t{1} << 62) - 1;

// The top two bits of the first byte give the size as a power of two, and the rest is the value in
// big-endian order. For example, 300 is 0x012c: it needs two bytes, the prefix 0x40 is set on the
// first, and 0x41 0x2c is written. A value that is too large is refused before anything is
// appended.
bool AppendVarint(uint64_t value, std::string* out) {
  if (value > kMaxVarint) return false;
  int bytes;
  uint8_t prefix;
  if (value < 64) {
    bytes = 1;
    prefix = 0x00;
  } else if (value < 16384) {
    bytes = 2;
    prefix = 0x40;
  } else if (value < (uint64_t{1} << 30)) {
    bytes = 4;
    prefix = 0x80;
  } else {
    bytes = 8;
    prefix = 0xc0;
  }
  for (int i = bytes - 1; i >= 0; --i) {
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (i == bytes - 1) b |= prefix;
    out->push_back(static_cast<char>(b));
  }
  return true;
}

bool AppendString(std::string_view text, std::string* out) {
  if (!AppendVarint(text.size(), out)) return false;
  out->append(text);
  return true;
}

// A view that shrinks from the front as it is read. It does not own the bytes, so the buffer has
// to outlive it and the spans it returns.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> data) : data_(data) {}
  bool empty() const { return data_.empty(); }
  std::span<const uint8_t> rest() const { return data_; }

  std::optional<uint64_t> Varint() {
    if (data_.empty()) return std::nullopt;
    // The prefix 0, 1, 2 or 3 becomes 1, 2, 4 or 8 bytes; 0x41 has prefix 1, hence two bytes.
    // Longer forms than needed are accepted.
    const size_t bytes = size_t{1} << (data_[0] >> 6);
    if (data_.size() < bytes) return std::nullopt;
    uint64_t value = data_[0] & 0x3f;
    for (size_t i = 1; i < bytes; ++i) value = (value << 8) | data_[i];
    data_ = data_.subspan(bytes);
    return value;
  }
  std::optional<std::span<const uint8_t>> Bytes(uint64_t n) {
    // Compared as 64 bits before narrowing, so a huge length from the message cannot wrap into a
    // small one.
    if (n > data_.size()) return std::nullopt;
    std::span<const uint8_t> out = data_.first(n);
    data_ = data_.subspan(n);
    return out;
  }
  std::optional<std::string> String() {
    std::optional<uint64_t> n = Varint();
    if (!n) return std::nullopt;
    std::optional<std::span<const uint8_t>> bytes = Bytes(*n);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

 private:
  std::span<const uint8_t> data_;
};

// A known-length field section: its length, then name and value pairs.
bool ReadFieldSection(Cursor* cursor, std::vector<BinaryHttpField>* fields) {
  std::optional<uint64_t> length = cursor->Varint();
  if (!length) return false;
  std::optional<std::span<const uint8_t>> section = cursor->Bytes(*length);
  if (!section) return false;
  // The inner cursor ends with the section, so a name or value cannot reach into the bytes that
  // follow it.
  Cursor inner(*section);
  while (!inner.empty()) {
    std::optional<std::string> name = inner.String();
    if (!name) return false;
    std::optional<std::string> value = inner.String();
    if (!value) return false;
    if (fields) fields->push_back({std::move(*name), std::move(*value)});
  }
  return true;
}

}  // namespace

BinaryHttpRequest::BinaryHttpRequest(ControlData control_data)
    : control_data_(std::move(control_data)) {}

void BinaryHttpRequest::AddHeaderField(std::string_view name,
                                       std::string_view value) {
  fields_.push_back({base::LowercaseAscii(name), std::string(value)});
}

std::optional<std::string> BinaryHttpRequest::EncodeAsKnownLength() const {
  std::string out;
  AppendVarint(0, &out);  // known-length request
  if (!AppendString(control_data_.method, &out) ||
      !AppendString(control_data_.scheme, &out) ||
      !AppendString(control_data_.authority, &out) ||
      !AppendString(control_data_.path, &out)) {
    return std::nullopt;
  }
  // Built apart because its total length has to be written before its content.
  std::string section;
  for (const BinaryHttpField& field : fields_) {
    if (!AppendString(field.name, &section) ||
        !AppendString(field.value, &section)) {
      return std::nullopt;
    }
  }
  if (!AppendString(section, &out) || !AppendString(body_, &out)) {
    return std::nullopt;
  }
  AppendVarint(0, &out);  // empty trailer
  return out;
}

std::optional<BinaryHttpResponse> BinaryHttpResponse::Create(
    std::span<const uint8_t> data) {
  Cursor cursor(data);
  std::optional<uint64_t> framing = cursor.Varint();
  // 1 marks a known-length response.
  if (!framing || *framing != 1) return std::nullopt;
  BinaryHttpResponse response;
  while (true) {
    std::optional<uint64_t> status = cursor.Varint();
    if (!status || *status < 100 || *status > 599) return std::nullopt;
    if (*status >= 200) {
      response.status_code_ = static_cast<uint16_t>(*status);
      break;
    }
    // An informational response: its fields are read and dropped.
    if (!ReadFieldSection(&cursor, nullptr)) return std::nullopt;
  }
  if (!ReadFieldSection(&cursor, &response.fields_)) return std::nullopt;
  if (!cursor.empty()) {
    std::optional<std::string> body = cursor.String();
    if (!body) return std::nullopt;
    response.body_ = std::move(*body);
  }
  // After a complete message this reads the trailer. If the trailer was left out but padding
  // follows, the first zero byte reads as a trailer of length 0 and the loop below checks the
  // others.
  if (!cursor.empty() && !ReadFieldSection(&cursor, nullptr))
    return std::nullopt;
  for (uint8_t b : cursor.rest()) {
    if (b != 0) return std::nullopt;
  }
  return response;
}

}  // namespace network
