// Tests only: a transport whose reads are scripted and whose writes are
// recorded, either completing at once or held until the test completes
// them.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_TRANSPORT_ADAPTER_FOR_TESTING_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_TRANSPORT_ADAPTER_FOR_TESTING_H_

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/websockets/client/websocket_transport_adapter.h"

namespace net::test {

class ScriptedTransportAdapter : public WebSocketTransportAdapter {
 public:
  struct ReadStep {
    // Bytes to deliver, or (when `data` is empty) a result such as 0 or an
    // error.
    std::string data;
    int result = 0;
    // Held until CompleteRead.
    bool async = false;
  };

  // The script and the record outlive the adapter, which the stream owns.
  struct Script {
    std::deque<ReadStep> reads;
    std::vector<int> read_lengths;
    std::string written;
    // Bytes each write takes at most; 0 for all.
    int write_limit = 0;
    bool async_writes = false;
    bool disconnected = false;
    NetCompletionCallback pending_read;
    NetBuffer* pending_read_buffer = nullptr;
    NetCompletionCallback pending_write;
    int pending_write_length = 0;

    void CompleteRead() {
      ASSERT_TRUE(pending_read);
      ReadStep next = std::move(reads.front());
      reads.pop_front();
      std::move(pending_read).Run(Deliver(next, pending_read_buffer));
    }
    void CompleteWrite() {
      ASSERT_TRUE(pending_write);
      std::move(pending_write).Run(pending_write_length);
    }
    [[nodiscard]] int Deliver(const ReadStep& read, NetBuffer* buffer) {
      if (read.data.empty()) return read.result;
      EXPECT_LE(read.data.size(), static_cast<size_t>(read_lengths.back()));
      std::memcpy(buffer->data(), read.data.data(), read.data.size());
      return static_cast<int>(read.data.size());
    }
  };

  explicit ScriptedTransportAdapter(Script* script) : script_(script) {}

  [[nodiscard]] int Read(NetBuffer* buffer, int length,
                         NetCompletionCallback callback) override {
    script_->read_lengths.push_back(length);
    if (script_->reads.empty()) {
      ADD_FAILURE() << "read beyond the script";
      return ERR_UNEXPECTED;
    }
    if (script_->reads.front().async) {
      script_->pending_read = std::move(callback);
      script_->pending_read_buffer = buffer;
      return ERR_IO_PENDING;
    }
    ReadStep next = std::move(script_->reads.front());
    script_->reads.pop_front();
    return script_->Deliver(next, buffer);
  }

  [[nodiscard]] int Write(NetBuffer* buffer, int length,
                          NetCompletionCallback callback,
                          const TrafficAnnotation&) override {
    const int taken = script_->write_limit > 0
                          ? std::min(length, script_->write_limit)
                          : length;
    script_->written.append(buffer->data(), taken);
    if (!script_->async_writes) return taken;
    script_->pending_write = std::move(callback);
    script_->pending_write_length = taken;
    return ERR_IO_PENDING;
  }

  void Disconnect() override { script_->disconnected = true; }
  bool is_initialized() const override { return true; }

 private:
  Script* const script_;
};

}  // namespace net::test

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_TRANSPORT_ADAPTER_FOR_TESTING_H_
