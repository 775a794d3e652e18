// DeflatePredictor: decides, message by message, whether the deflate frame
// stream compresses what it sends.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_DEFLATE_PREDICTOR_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_DEFLATE_PREDICTOR_H_

#include <cstddef>

#include "net/websockets/client/websocket_frame_stream.h"

namespace net {

class DeflatePredictor {
 public:
  enum Result { kDeflate = 0, kDoNotDeflate = 1, kTryDeflate = 2 };

  virtual ~DeflatePredictor() = default;

  // The mode of the data message whose first frame is frames[index].
  [[nodiscard]] virtual Result Predict(const WebSocketFrameRecords& frames,
                                       size_t index) = 0;
  // Every data frame taken for sending, then every data frame written.
  virtual void RecordInputDataFrame(const WebSocketFrameRecord& frame) = 0;
  virtual void RecordWrittenDataFrame(const WebSocketFrameRecord& frame) = 0;
};

// The system's predictor: every message is compressed.
class AlwaysDeflatePredictor : public DeflatePredictor {
 public:
  [[nodiscard]] Result Predict(const WebSocketFrameRecords&, size_t) override {
    return kDeflate;
  }
  void RecordInputDataFrame(const WebSocketFrameRecord&) override {}
  void RecordWrittenDataFrame(const WebSocketFrameRecord&) override {}
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_DEFLATE_PREDICTOR_H_
