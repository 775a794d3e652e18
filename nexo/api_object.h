#ifndef NEXO_API_OBJECT_H_
#define NEXO_API_OBJECT_H_

#include <cstdint>

#include "nexo/api.h"
#include "nexo/ref.h"

namespace nexo {

class Router;

// Everything a handle of the table can name. The handle is the object's
// address and owns one reference.
class APIObject : public RefCounted {
 public:
  enum Kind : uint32_t {
    kNode = 0,
    kPortal = 1,
    kBox = 2,
    kTransport = 3,
    kParcel = 4,
  };

  Kind kind() const { return kind_; }

  [[nodiscard]] virtual NexoResult Close() = 0;
  // Whether this object may ride in a parcel put on `sender`.
  virtual bool CanSendFrom(Router& sender);

  // The object a handle names, without touching its count.
  static APIObject* FromHandle(NexoHandle handle) {
    return reinterpret_cast<APIObject*>(static_cast<uintptr_t>(handle));
  }
  // Hands the caller's reference out as a handle.
  static NexoHandle ReleaseAsHandle(Ref<APIObject> object) {
    return reinterpret_cast<uintptr_t>(object.release());
  }
  // Takes the handle's reference back into an owner.
  static Ref<APIObject> TakeFromHandle(NexoHandle handle) {
    return AdoptRef(FromHandle(handle));
  }

 protected:
  explicit APIObject(Kind kind) : kind_(kind) {}
  ~APIObject() override = default;

 private:
  const Kind kind_;
};

using APIObjectKind = APIObject::Kind;

template <typename T>
NexoHandle ReleaseAsHandle(Ref<T> object) {
  return reinterpret_cast<uintptr_t>(static_cast<APIObject*>(object.release()));
}

}  // namespace nexo

#endif  // NEXO_API_OBJECT_H_
