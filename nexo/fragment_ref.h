#ifndef NEXO_FRAGMENT_REF_H_
#define NEXO_FRAGMENT_REF_H_

#include "nexo/fragment.h"
#include "nexo/ref.h"

namespace nexo {

class NodeLinkMemory;

// A counted hold on a fragment of node link memory whose first 32 bits are
// a reference count both processes share (a router link state's, for one).
// Letting go decrements that count and frees the fragment with its last
// holder on either side. Move-only.
class FragmentRef {
 public:
  FragmentRef();
  // Adopts one count already taken on the fragment; a null fragment gives
  // a null reference.
  FragmentRef(Ref<NodeLinkMemory> memory, const Fragment& fragment);
  FragmentRef(FragmentRef&& other) noexcept;
  FragmentRef& operator=(FragmentRef&& other) noexcept;
  ~FragmentRef();

  // Drops this hold's count (when the fragment is mapped here) and frees
  // the fragment when it was the last.
  void reset();
  // Gives the fragment up without touching its count.
  Fragment release();

  const Fragment& fragment() const { return fragment_; }
  bool is_null() const { return fragment_.is_null(); }
  bool is_pending() const { return fragment_.is_pending(); }
  bool is_addressable() const { return fragment_.is_addressable(); }
  template <typename T>
  T* As() const {
    return static_cast<T*>(fragment_.address());
  }

 private:
  Ref<NodeLinkMemory> memory_;
  Fragment fragment_;
};

}  // namespace nexo

#endif  // NEXO_FRAGMENT_REF_H_
