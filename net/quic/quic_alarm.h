// The QUIC library's alarm: a deadline and a delegate that runs when the
// deadline passes. Subclasses arm and disarm the platform timer; the
// arena keeps a connection's alarms in one block of memory.

#ifndef NET_QUIC_QUIC_ALARM_H_
#define NET_QUIC_QUIC_ALARM_H_

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "base/check.h"
#include "net/quic/quic_time.h"

namespace net {

class QuicAlarm {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnAlarm() = 0;
  };

  explicit QuicAlarm(std::unique_ptr<Delegate> delegate)
      : delegate_(std::move(delegate)) {}
  QuicAlarm(const QuicAlarm&) = delete;
  QuicAlarm& operator=(const QuicAlarm&) = delete;
  virtual ~QuicAlarm() = default;

  // The alarm must not be set.
  void Set(QuicTime deadline) {
    CHECK(!IsSet()) << "an alarm is set once until it fires or is cancelled";
    CHECK(deadline != QuicTime::Zero()) << "zero means unset";
    deadline_ = deadline;
    SetImpl();
  }
  void Cancel() {
    if (!IsSet()) return;
    deadline_ = QuicTime::Zero();
    CancelImpl();
  }
  // A new deadline closer than `granularity` to the old one changes
  // nothing; a zero deadline cancels.
  void Update(QuicTime deadline, QuicTimeDelta granularity) {
    if (deadline == QuicTime::Zero()) {
      Cancel();
      return;
    }
    const int64_t moved = (deadline - deadline_).ToMicroseconds();
    if (IsSet() && (moved < 0 ? -moved : moved) < granularity.ToMicroseconds())
      return;
    const bool was_set = IsSet();
    deadline_ = deadline;
    if (was_set) {
      UpdateImpl();
    } else {
      SetImpl();
    }
  }
  bool IsSet() const { return deadline_ != QuicTime::Zero(); }
  QuicTime deadline() const { return deadline_; }

 protected:
  virtual void SetImpl() = 0;
  virtual void CancelImpl() = 0;
  // A set alarm moved to a new deadline (already stored): disarm and arm
  // again, unless a subclass can move its timer in one step.
  virtual void UpdateImpl() {
    CancelImpl();
    SetImpl();
  }
  // The deadline passed: clears it and runs the delegate.
  void Fire() {
    if (!IsSet()) return;
    deadline_ = QuicTime::Zero();
    if (delegate_) delegate_->OnAlarm();
  }

 private:
  std::unique_ptr<Delegate> delegate_;
  QuicTime deadline_ = QuicTime::Zero();
};

// Owns an alarm that lives either on the heap or in a connection's arena.
class QuicArenaScopedAlarm {
 public:
  QuicArenaScopedAlarm() = default;
  QuicArenaScopedAlarm(QuicAlarm* alarm, bool in_arena)
      : alarm_(alarm), in_arena_(in_arena) {}
  QuicArenaScopedAlarm(QuicArenaScopedAlarm&& other) noexcept
      : alarm_(std::exchange(other.alarm_, nullptr)),
        in_arena_(other.in_arena_) {}
  QuicArenaScopedAlarm& operator=(QuicArenaScopedAlarm&& other) noexcept {
    Reset();
    alarm_ = std::exchange(other.alarm_, nullptr);
    in_arena_ = other.in_arena_;
    return *this;
  }
  ~QuicArenaScopedAlarm() { Reset(); }

  QuicAlarm* get() const { return alarm_; }
  QuicAlarm* operator->() const { return alarm_; }
  bool is_in_arena() const { return in_arena_; }

 private:
  void Reset() {
    if (!alarm_) return;
    // An arena-held alarm is destroyed in place: its memory is the arena's.
    if (in_arena_) {
      alarm_->~QuicAlarm();
    } else {
      delete alarm_;
    }
    alarm_ = nullptr;
  }

  QuicAlarm* alarm_ = nullptr;
  bool in_arena_ = false;
};

// The per-connection block that holds up to five alarms without a heap
// allocation. It must outlive the alarms built in it.
class QuicConnectionArena {
 public:
  static constexpr size_t kSize = 320;
  static constexpr size_t kAlarmSlot = 56;

  // Memory for one alarm, or null once past the last slot.
  void* Allocate() {
    if (offset_ > kSize - kAlarmSlot) return nullptr;
    void* slot = storage_ + offset_;
    offset_ += kAlarmSlot;
    return slot;
  }
  size_t offset() const { return offset_; }
  void set_offset_for_testing(size_t offset) { offset_ = offset; }

 private:
  alignas(std::max_align_t) unsigned char storage_[kSize];
  size_t offset_ = 0;
};

class QuicAlarmFactory {
 public:
  virtual ~QuicAlarmFactory() = default;
  virtual std::unique_ptr<QuicAlarm> CreateAlarm(
      std::unique_ptr<QuicAlarm::Delegate> delegate) = 0;
  // In `arena` when it has room (or is null: then on the heap).
  virtual QuicArenaScopedAlarm CreateAlarm(
      std::unique_ptr<QuicAlarm::Delegate> delegate,
      QuicConnectionArena* arena) = 0;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_ALARM_H_
