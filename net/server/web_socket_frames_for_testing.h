// Client frames and permessage-deflate payloads for the tests of the
// server's WebSocket frame codec.

#ifndef NET_SERVER_WEB_SOCKET_FRAMES_FOR_TESTING_H_
#define NET_SERVER_WEB_SOCKET_FRAMES_FOR_TESTING_H_

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "net/server/web_socket_frame_codec.h"

namespace net {

constexpr uint8_t kFin = 0x80;
constexpr uint8_t kRsv1 = 0x40;

// A client frame: `first` is the FIN/RSV/op-code byte.
inline std::string ClientFrame(uint8_t first, std::string_view payload,
                        bool masked = true) {
  std::string frame(1, static_cast<char>(first));
  const uint8_t mask_bit = masked ? 0x80 : 0;
  if (payload.size() <= 125) {
    frame += static_cast<char>(mask_bit | payload.size());
  } else if (payload.size() <= 0xFFFF) {
    frame += static_cast<char>(mask_bit | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i)
      frame += static_cast<char>((uint64_t{payload.size()} >> (8 * i)) & 0xFF);
  }
  if (!masked) return frame + std::string(payload);
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  frame.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += payload[i] ^ key[i % 4];
  return frame;
}

// A permessage-deflate sender with context takeover, zlib itself as the
// compressor: each message is raw deflate ended by a sync flush, without
// the 4-byte tail 00 00 FF FF.
class ZlibSender {
 public:
  ZlibSender() {
    EXPECT_EQ(Z_OK, deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, -15,
                                 8, Z_DEFAULT_STRATEGY));
  }
  ~ZlibSender() { deflateEnd(&stream_); }

  std::string Deflate(const std::string& text) {
    std::string out(deflateBound(&stream_, text.size()) + 16, '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = text.size();
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = out.size();
    EXPECT_EQ(Z_OK, deflate(&stream_, Z_SYNC_FLUSH));
    out.resize(out.size() - stream_.avail_out - 4);
    return out;
  }

 private:
  z_stream stream_{};
};

inline std::string DeflateWithZlib(const std::string& text) {
  return ZlibSender().Deflate(text);
}

inline std::unique_ptr<WebSocketFrameCodec> DeflateCodec() {
  DeflateParameters parameters;
  std::string failure;
  auto codec = WebSocketFrameCodec::CreateServer("permessage-deflate",
                                                 &parameters, &failure);
  EXPECT_TRUE(codec && codec->deflate_enabled());
  return codec;
}

}  // namespace net

#endif  // NET_SERVER_WEB_SOCKET_FRAMES_FOR_TESTING_H_
