// ReceiveBudget: one bound on what the connections of the process hold of
// what clients are still sending them: the bytes of request bodies and of
// WebSocket messages that have arrived but are not complete yet.
//
// Each request body may carry up to HttpServer::kMaxContentLength bytes and
// each WebSocket message up to HttpServer::kMaxWebSocketMessageSize; without
// a bound across connections a few clients that start large bodies or
// messages and never finish them make the process hold hundreds of
// megabytes. A connection's reservation follows the bytes it holds as they
// arrive (an announced length takes nothing), and goes back when the body
// or message is handed over or the connection goes. A connection whose
// bytes do not fit is refused: status 413 for a request body, a close frame
// for a WebSocket message (see HttpServer).
//
// Reserving and releasing are atomic: any thread may use a budget.
#ifndef NET_SERVER_RECEIVE_BUDGET_H_
#define NET_SERVER_RECEIVE_BUDGET_H_

#include <atomic>
#include <cstdint>

namespace net {

class ReceiveBudget {
 public:
  // The bound of the process-wide budget: room for two bodies or messages
  // of the largest size, and then some, well below what a test machine
  // can spare.
  static constexpr uint64_t kDefaultLimit = 268435456;  // 256 MiB

  // What one connection holds of a budget; gives it back when it goes.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    uint64_t bytes() const { return bytes_; }
    // Holds `bytes` of `budget` from now on, taking or giving back the
    // difference. Taking more fails, changing nothing, when the difference
    // does not fit beside what the budget has handed out; giving back
    // always works. A reservation holds bytes of one budget at a time.
    [[nodiscard]] bool TryResize(ReceiveBudget* budget, uint64_t bytes);
    // Gives every byte back now.
    void Release();

   private:
    ReceiveBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  explicit ReceiveBudget(uint64_t limit);
  ReceiveBudget(const ReceiveBudget&) = delete;
  ReceiveBudget& operator=(const ReceiveBudget&) = delete;
  // Every reservation must be gone.
  ~ReceiveBudget();

  // The budget every HttpServer of the process uses, bound kDefaultLimit.
  static ReceiveBudget* ProcessWide();

  uint64_t limit() const { return limit_; }
  uint64_t reserved() const { return reserved_.load(); }

 private:
  // Takes `bytes` when they fit beside what is reserved.
  [[nodiscard]] bool Take(uint64_t bytes);
  void Give(uint64_t bytes);

  const uint64_t limit_;
  std::atomic<uint64_t> reserved_{0};
};

}  // namespace net

#endif  // NET_SERVER_RECEIVE_BUDGET_H_
