#ifndef LUMO_BINDINGS_SHARED_VALUE_H_
#define LUMO_BINDINGS_SHARED_VALUE_H_

// A record field whose value is shared, not copied: copies of the record
// hold one more reference to the same immutable block (a response's header
// text, a certificate chain), so a copy costs nothing in proportion to it.
// The block never changes once made: every mutator builds a fresh block
// for this holder alone, so no copy ever sees another's change.

#include <stddef.h>

#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

namespace lumo {

template <typename T>
class SharedValue {
 public:
  using value_type = typename T::value_type;
  using const_iterator = typename T::const_iterator;

  SharedValue() = default;
  // A plain value converts, as it did to the field's old type.
  SharedValue(T value) : block_(std::make_shared<const T>(std::move(value))) {}
  SharedValue(std::initializer_list<value_type> values)
      : SharedValue(T(values)) {}
  template <typename Iterator>
    requires(!std::is_integral_v<Iterator>)
  SharedValue(Iterator first, Iterator last) : SharedValue(T(first, last)) {}

  const T& get() const { return block_ ? *block_ : Empty(); }
  operator const T&() const { return get(); }
  const T* operator->() const { return &get(); }

  size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const value_type* data() const { return get().data(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  const value_type& operator[](size_t i) const { return get()[i]; }
  const value_type& front() const { return get().front(); }
  const value_type& back() const { return get().back(); }

  template <typename Iterator>
    requires(!std::is_integral_v<Iterator>)
  void assign(Iterator first, Iterator last) {
    block_ = std::make_shared<const T>(first, last);
  }
  void assign(std::initializer_list<value_type> values) {
    block_ = std::make_shared<const T>(values);
  }
  void push_back(value_type value) {
    T fresh = get();
    fresh.push_back(std::move(value));
    block_ = std::make_shared<const T>(std::move(fresh));
  }
  void clear() { block_.reset(); }

  bool operator==(const SharedValue& other) const {
    return block_ == other.block_ || get() == other.get();
  }
  bool operator==(const T& other) const { return get() == other; }

 private:
  static const T& Empty() {
    static const T* const empty = new T();
    return *empty;
  }

  std::shared_ptr<const T> block_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_SHARED_VALUE_H_
