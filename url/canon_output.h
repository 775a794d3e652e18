// Growable output buffers that the canonicalisers write into.
//
// A buffer grows by doubling (from 16 when empty). Once the capacity about to
// be doubled exceeds 0x3FFFFFFF, growth fails and the unit or text being
// appended is dropped silently: canonicalisation carries on with the rest.

#ifndef URL_CANON_OUTPUT_H_
#define URL_CANON_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace url {

template <typename T>
class CanonOutputT {
 public:
  CanonOutputT() = default;
  CanonOutputT(const CanonOutputT&) = delete;
  CanonOutputT& operator=(const CanonOutputT&) = delete;
  virtual ~CanonOutputT() = default;

  // Replaces the storage by one of `new_capacity` units, keeping the first
  // min(length, new_capacity) units.
  virtual void Resize(size_t new_capacity) = 0;

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t capacity() const { return capacity_; }
  size_t length() const { return length_; }
  std::basic_string_view<T> view() const {
    return std::basic_string_view<T>(data_, length_);
  }
  T at(size_t i) const { return data_[i]; }

  // Truncates to `n` units. Code that wrote through data() may also extend
  // the length up to the capacity.
  void set_length(size_t n) {
    if (n <= capacity_)
      length_ = n;
  }

  void push_back(T unit) {
    if (length_ < capacity_ || Grow(1))
      data_[length_++] = unit;
  }

  void Append(const T* text, size_t count) {
    if (count == 0)
      return;
    if (capacity_ - length_ < count && !Grow(count))
      return;
    std::memcpy(data_ + length_, text, count * sizeof(T));
    length_ += count;
  }
  void Append(std::basic_string_view<T> text) {
    Append(text.data(), text.size());
  }

  // Moves the units from `position` on behind the inserted text.
  void Insert(size_t position, const T* text, size_t count) {
    if (position > length_ || count == 0)
      return;
    if (capacity_ - length_ < count && !Grow(count))
      return;
    std::memmove(data_ + position + count, data_ + position,
                 (length_ - position) * sizeof(T));
    std::memcpy(data_ + position, text, count * sizeof(T));
    length_ += count;
  }

  // Makes room for canonicalising an input of `n` units.
  void ReserveFor(size_t n) {
    if (capacity_ < n)
      Resize(n > SIZE_MAX - 8 ? SIZE_MAX : n + 8);
  }

  // The largest capacity that may still be doubled.
  static constexpr size_t kMaxDoublableCapacity = 0x3FFFFFFF;

 protected:
  // Grows so that `extra` more units fit. False when growth is impossible.
  [[nodiscard]] bool Grow(size_t extra) {
    const size_t needed = length_ + extra;
    if (needed < length_)
      return false;
    size_t new_capacity = capacity_ == 0 ? 16 : capacity_;
    while (new_capacity < needed) {
      if (new_capacity > kMaxDoublableCapacity)
        return false;
      new_capacity *= 2;
    }
    Resize(new_capacity);
    return capacity_ - length_ >= extra;
  }

  T* data_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
};

using CanonOutputBuffer = CanonOutputT<char>;
using CanonOutputBuffer16 = CanonOutputT<char16_t>;

// A buffer with N units of inline storage; it reaches the heap only when it
// must grow beyond them.
template <typename T, size_t N>
class InlineCanonOutputT : public CanonOutputT<T> {
 public:
  InlineCanonOutputT() {
    this->data_ = inline_;
    this->capacity_ = N;
  }

  void Resize(size_t new_capacity) override {
    auto fresh = std::make_unique<T[]>(new_capacity);
    size_t keep = this->length_ < new_capacity ? this->length_ : new_capacity;
    if (keep)
      std::memcpy(fresh.get(), this->data_, keep * sizeof(T));
    heap_ = std::move(fresh);  // Frees the previous heap array, if any.
    this->data_ = heap_.get();
    this->capacity_ = new_capacity;
    this->length_ = keep;
  }

 private:
  T inline_[N];
  std::unique_ptr<T[]> heap_;
};

template <size_t N>
using InlineCanonOutput = InlineCanonOutputT<char, N>;
using InlineCanonOutput16 = InlineCanonOutputT<char16_t, 1024>;

// Appends to a caller-owned string: output goes after whatever the string
// already holds. Call Complete() when done to trim the spare capacity.
class StringCanonOutput : public CanonOutputBuffer {
 public:
  explicit StringCanonOutput(std::string* str);

  void Resize(size_t new_capacity) override;
  // Shrinks the string to the written length.
  void Complete();

 private:
  std::string* str_;
};

}  // namespace url

#endif  // URL_CANON_OUTPUT_H_
