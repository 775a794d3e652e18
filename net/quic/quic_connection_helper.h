// What the QUIC library asks of its embedder for every connection: the
// clock, a source of random bytes (connection IDs, stateless-reset
// tokens) and the allocator of stream send buffers.

#ifndef NET_QUIC_QUIC_CONNECTION_HELPER_H_
#define NET_QUIC_QUIC_CONNECTION_HELPER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/quic/quic_time.h"

namespace net {

class QuicRandom {
 public:
  virtual ~QuicRandom() = default;
  // The process's source over the kernel's random bytes; never destroyed.
  static QuicRandom* GetInstance();

  virtual void RandBytes(void* data, size_t length) = 0;
  virtual uint64_t RandUint64() = 0;
};

// Buffers of stream data waiting to be sent.
class QuicBufferAllocator {
 public:
  virtual ~QuicBufferAllocator() = default;
  virtual char* New(size_t size) = 0;
  virtual void Delete(char* buffer) = 0;
};

// Plain heap buffers.
class SimpleQuicBufferAllocator : public QuicBufferAllocator {
 public:
  char* New(size_t size) override { return new char[size]; }
  void Delete(char* buffer) override { delete[] buffer; }
};

class QuicConnectionHelper {
 public:
  // Neither is owned.
  QuicConnectionHelper(const QuicClock* clock, QuicRandom* random_generator)
      : clock_(clock), random_generator_(random_generator) {}
  QuicConnectionHelper(const QuicConnectionHelper&) = delete;
  QuicConnectionHelper& operator=(const QuicConnectionHelper&) = delete;
  virtual ~QuicConnectionHelper() = default;

  virtual const QuicClock* GetClock() const { return clock_; }
  virtual QuicRandom* GetRandomGenerator() { return random_generator_; }
  // One process-wide allocator, made on first use and never destroyed.
  virtual QuicBufferAllocator* GetStreamSendBufferAllocator();

 private:
  const QuicClock* const clock_;
  QuicRandom* const random_generator_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CONNECTION_HELPER_H_
