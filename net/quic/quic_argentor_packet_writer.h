// QuicArgentorPacketWriter: the connection's packet writer over one
// connected UDP socket. Copies each packet into one buffer, reused while
// no earlier write still holds it, writes
// without blocking, retries writes refused for lack of buffer space with
// exponential back-off, marks packets with ECN through the socket's TOS,
// and lets its delegate rescue a failed write.

#ifndef NET_QUIC_QUIC_ARGENTOR_PACKET_WRITER_H_
#define NET_QUIC_QUIC_ARGENTOR_PACKET_WRITER_H_

#include <cstdint>
#include <string>

#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/quic/quic_connection.h"

namespace net {

class DatagramClientSocket;

enum class WriteStatus : int32_t {
  kOk = 0,
  kBlocked = 1,
  kBlockedDataBuffered = 2,
  kError = 3,
};

struct WriteResult {
  WriteStatus status = WriteStatus::kOk;
  // Bytes written, or the network error.
  int result = 0;
  friend bool operator==(const WriteResult&, const WriteResult&) = default;
};

// 0 not-ECT, 1 ECT(1), 2 ECT(0), 3 CE.
using QuicEcnCodepoint = uint8_t;

class QuicArgentorPacketWriter : public QuicPacketWriter {
 public:
  static constexpr size_t kMaxOutgoingPacketSize = 1452;
  // Retries after ERR_NO_BUFFER_SPACE, 1 ms doubling to 2048 ms.
  static constexpr int kMaxRetries = 12;

  // The reused packet buffer: a block of fixed capacity and a used size.
  class PacketBuffer : public NetBuffer {
   public:
    explicit PacketBuffer(size_t capacity);
    size_t capacity() const { return capacity_; }
    // Copies `length` bytes in; at most the capacity.
    void Assign(const char* data, size_t length);

   private:
    ~PacketBuffer() override;
    std::unique_ptr<char[]> block_;
    const size_t capacity_;
  };

  QuicArgentorPacketWriter(DatagramClientSocket* socket,
                           base::MonotonicClockSource* tick_clock,
                           base::TaskRunnerRef<base::SequencedTaskRunner> runner);
  ~QuicArgentorPacketWriter() override;

  [[nodiscard]] WriteResult WritePacket(const char* data, size_t length,
                                        QuicEcnCodepoint ecn);
  // Writes a packet again after a migration; the writer must be writable.
  void WritePacketToSocket(NetBufferRef<PacketBuffer> packet);
  void SetWritable() { write_in_progress_ = false; }
  int MessageTooBigErrorCode() const;
  size_t GetMaxPacketSize() const { return kMaxOutgoingPacketSize; }
  bool SupportsEcn() const { return true; }
  // Packets go out as they are written: no pacing by release time, no
  // batching, and the library serialises into its own buffer (no write
  // location is lent).
  bool SupportsReleaseTime() const { return false; }
  bool IsBatchMode() const { return false; }
  char* GetNextWriteLocation() const { return nullptr; }
  [[nodiscard]] WriteResult Flush() { return {WriteStatus::kOk, 0}; }
  void set_force_write_blocked(bool blocked) { SetForceWriteBlocked(blocked); }

  // QuicPacketWriter.
  [[nodiscard]] int WritePacket(const uint8_t* data, size_t length,
                                int ecn_codepoint) override;
  void set_delegate(Delegate* delegate) override { delegate_ = delegate; }
  void SetForceWriteBlocked(bool blocked) override;
  bool IsWriteBlocked() const override {
    return force_write_blocked_ || write_in_progress_;
  }
  [[nodiscard]] bool OnSocketClosed(DatagramClientSocket* socket) override;
  // The UDP client socket has no use for it on this platform.
  void RegisterConnectionClosePayload(std::string) override {}
  void UnregisterConnectionClosePayload() override {}

  uint8_t outgoing_ecn_history() const { return outgoing_ecn_history_; }
  size_t packet_capacity() const { return packet_ ? packet_->capacity() : 0; }
  int retry_count() const { return retry_count_; }

 private:
  void CopyPacket(const char* data, size_t length);
  [[nodiscard]] WriteResult WriteToSocket();
  [[nodiscard]] int WriteRaw();
  void WriteAgain();
  [[nodiscard]] bool MaybeRetryAfterWriteError(int rv);
  // Records the retries made into their histogram and starts counting anew.
  void RecordRetryCount();
  void RetryWrite();
  void OnWriteComplete(int rv);

  DatagramClientSocket* socket_;
  Delegate* delegate_ = nullptr;
  base::MonotonicClockSource* const tick_clock_;
  NetBufferRef<PacketBuffer> packet_;
  bool write_in_progress_ = false;
  bool force_write_blocked_ = false;
  QuicEcnCodepoint current_ecn_ = 0;
  uint8_t outgoing_ecn_history_ = 0;
  int retry_count_ = 0;
  base::OneShotTimer retry_timer_;
  base::WeakHandleFactory<QuicArgentorPacketWriter> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_ARGENTOR_PACKET_WRITER_H_
