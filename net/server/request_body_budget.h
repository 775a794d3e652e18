// RequestBodyBudget: one bound on the request bodies that all connections
// of the process hold while they are being received.
//
// Each request may carry up to HttpServer::kMaxContentLength bytes, and
// each connection's read buffer may grow to hold that much; without a
// bound across connections a few clients that announce large bodies and
// send them slowly (or never) make the process hold hundreds of megabytes.
// A connection reserves its body's announced length here once the request
// head is complete, and gives the reservation back when the whole body has
// been handed over or the connection goes; a connection whose body stops
// arriving is closed (HttpServer::kRequestBodyIdleTimeout), so a stalled
// client cannot keep its reservation. A request whose reservation does not
// fit is refused (status 413).
//
// Reserving and releasing are atomic: any thread may use a budget.
#ifndef NET_SERVER_REQUEST_BODY_BUDGET_H_
#define NET_SERVER_REQUEST_BODY_BUDGET_H_

#include <atomic>
#include <cstdint>

namespace net {

class RequestBodyBudget {
 public:
  // The bound of the process-wide budget: room for two bodies of the
  // largest size a request may have, and then some, well below what a
  // test machine can spare.
  static constexpr uint64_t kDefaultLimit = 268435456;  // 256 MiB

  // What one request holds of a budget; gives it back when it goes.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    bool is_held() const { return budget_ != nullptr; }
    // Gives the bytes back now; nothing when none are held.
    void Release();

   private:
    friend class RequestBodyBudget;
    Reservation(RequestBodyBudget* budget, uint64_t bytes)
        : budget_(budget), bytes_(bytes) {}

    RequestBodyBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  explicit RequestBodyBudget(uint64_t limit);
  RequestBodyBudget(const RequestBodyBudget&) = delete;
  RequestBodyBudget& operator=(const RequestBodyBudget&) = delete;
  // Every reservation must be gone.
  ~RequestBodyBudget();

  // The budget every HttpServer of the process uses, bound kDefaultLimit.
  static RequestBodyBudget* ProcessWide();

  // Takes `bytes` when they fit beside what is reserved; otherwise nothing
  // is taken and the reservation returned is not held. Zero bytes always
  // fit.
  Reservation TryReserve(uint64_t bytes);

  uint64_t limit() const { return limit_; }
  uint64_t reserved() const { return reserved_.load(); }

 private:
  void Give(uint64_t bytes);

  const uint64_t limit_;
  std::atomic<uint64_t> reserved_{0};
};

}  // namespace net

#endif  // NET_SERVER_REQUEST_BODY_BUDGET_H_
