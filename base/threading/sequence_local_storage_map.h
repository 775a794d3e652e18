#ifndef BASE_THREADING_SEQUENCE_LOCAL_STORAGE_MAP_H_
#define BASE_THREADING_SEQUENCE_LOCAL_STORAGE_MAP_H_

// The storage behind sequence-local slots: a map from slot id to an owned
// value. Each sequence owns one map; the code that runs the sequence's tasks
// makes it current for each task with ScopedSetSequenceLocalSlotMap, so a
// task reaches its sequence's values through SequenceLocalSlotMap::Current().

#include <cstdint>
#include <utility>
#include <vector>

namespace base {

class SequenceLocalSlotMap {
 public:
  // An owned, type-erased value: `destroy` (null for an empty holder) is
  // called with the holder to destroy `value`.
  class ValueHolder {
   public:
    using DestroyFunction = void (*)(ValueHolder& holder);

    ValueHolder() = default;
    ValueHolder(void* value, DestroyFunction destroy)
        : value_(value), destroy_(destroy) {}
    // Owns a new T built from `args`.
    template <typename T, typename... Args>
    static ValueHolder Create(Args&&... args) {
      return ValueHolder(new T(std::forward<Args>(args)...),
                         [](ValueHolder& holder) {
                           delete static_cast<T*>(holder.value_);
                         });
    }

    ValueHolder(ValueHolder&& other) noexcept
        : value_(std::exchange(other.value_, nullptr)),
          destroy_(std::exchange(other.destroy_, nullptr)) {}
    ValueHolder& operator=(ValueHolder&& other) noexcept;
    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    ~ValueHolder() { Destroy(); }

    bool empty() const { return destroy_ == nullptr; }
    void* value() const { return value_; }
    void** value_address() { return &value_; }

   private:
    void Destroy();

    void* value_ = nullptr;
    DestroyFunction destroy_ = nullptr;
  };

  SequenceLocalSlotMap();
  SequenceLocalSlotMap(const SequenceLocalSlotMap&) = delete;
  SequenceLocalSlotMap& operator=(const SequenceLocalSlotMap&) = delete;
  // Destroys the values, last slot id first.
  ~SequenceLocalSlotMap();

  // The calling thread's current map. A fatal check when none is set or when
  // called from a task that runs synchronously inside a post operation (it
  // is not on its sequence's thread).
  static SequenceLocalSlotMap& Current();
  static bool IsSetForCurrentThread();

  bool Has(int32_t slot_id) const;
  // The address of the stored value, or null when `slot_id` is absent.
  void** Get(int32_t slot_id);
  // Stores `holder` under `slot_id`, destroying a value already there.
  // Returns the stored value (null for an empty holder).
  void* Set(int32_t slot_id, ValueHolder holder);
  // Removes and destroys the value of `slot_id`, if any.
  void Reset(int32_t slot_id);

 private:
  struct Entry {
    int32_t slot_id;
    ValueHolder holder;
  };

  std::vector<Entry>::iterator LowerBound(int32_t slot_id);
  std::vector<Entry>::const_iterator LowerBound(int32_t slot_id) const;

  std::vector<Entry> entries_;  // Sorted by slot_id.
};

// Makes `map` the calling thread's current map for the life of the scope.
class ScopedSetSequenceLocalSlotMap {
 public:
  explicit ScopedSetSequenceLocalSlotMap(SequenceLocalSlotMap* map);
  ScopedSetSequenceLocalSlotMap(const ScopedSetSequenceLocalSlotMap&) = delete;
  ScopedSetSequenceLocalSlotMap& operator=(
      const ScopedSetSequenceLocalSlotMap&) = delete;
  ~ScopedSetSequenceLocalSlotMap();

 private:
  SequenceLocalSlotMap* const previous_;
};

}  // namespace base

#endif  // BASE_THREADING_SEQUENCE_LOCAL_STORAGE_MAP_H_
