#ifndef NEXO_BOX_H_
#define NEXO_BOX_H_

#include <cstdint>

#include "nexo/api.h"
#include "nexo/api_object.h"
#include "nexo/driver_object.h"
#include "nexo/parcel.h"

namespace nexo {

// An object of the application that travels in a box; nexo never looks
// inside the value.
class ApplicationObject {
 public:
  ApplicationObject(uintptr_t object,
                    NexoApplicationObjectSerializer serializer,
                    NexoApplicationObjectDestructor destructor)
      : object_(object),
        engaged_(true),
        serializer_(serializer),
        destructor_(destructor) {}
  ApplicationObject(ApplicationObject&& other) noexcept;
  ApplicationObject& operator=(ApplicationObject&&) = delete;
  ~ApplicationObject();

  uintptr_t object() const { return object_; }
  NexoApplicationObjectSerializer serializer() const { return serializer_; }
  NexoApplicationObjectDestructor destructor() const { return destructor_; }

  // Hands the value out; its destructor will not be called by nexo.
  uintptr_t Release();

  // False without a serializer, or when a size query answers 9.
  bool IsSerializable() const;

  // The object as a parcel of its own, to travel to another node: its
  // bytes (in `memory` when a fragment is free there, else on the heap)
  // and the handles the serializer gave as the parcel's objects. Null when
  // the serializer refuses.
  Ref<ParcelObject> SerializeIntoParcel(NodeLinkMemory* memory) const;

 private:
  uintptr_t object_ = 0;
  bool engaged_ = false;
  NexoApplicationObjectSerializer serializer_ = nullptr;
  NexoApplicationObjectDestructor destructor_ = nullptr;
};

// Wraps one driver object, application object or subparcel so that it can
// be attached to a parcel like any other handle.
class Box : public APIObject {
 public:
  enum class Contents : uint8_t {
    kEmpty = 0,
    kDriverObject = 1,
    kApplicationObject = 2,
    kSubparcel = 3,
  };

  explicit Box(OwnedDriverObject object);
  explicit Box(ApplicationObject object);
  explicit Box(Ref<ParcelObject> subparcel);

  Contents contents() const { return contents_; }

  [[nodiscard]] NexoResult Close() override;
  bool CanSendFrom(Router& sender) override;

  // Fills `out` and keeps ownership of everything.
  [[nodiscard]] NexoResult Peek(NexoBoxContents& out);
  // Fills `out`, moves ownership to the caller and leaves the box empty.
  [[nodiscard]] NexoResult Unbox(NexoBoxContents& out);
  // The driver object of a box holding one, to send it to another node;
  // the box is left empty. Null for other contents.
  const OwnedDriverObject* driver_object() const {
    return contents_ == Contents::kDriverObject ? &driver_object_ : nullptr;
  }
  OwnedDriverObject TakeDriverObject();
  // The application object of a box holding one; null otherwise.
  const ApplicationObject* application_object() {
    return contents_ == Contents::kApplicationObject ? &application()
                                                     : nullptr;
  }
  // The parcel object of a box holding a subparcel; null otherwise.
  ParcelObject* subparcel() const {
    return contents_ == Contents::kSubparcel ? subparcel_.get() : nullptr;
  }

 private:
  ~Box() override;
  void DestroyContents();

  Contents contents_ = Contents::kEmpty;
  OwnedDriverObject driver_object_;
  // Engaged only while `contents_` is kApplicationObject.
  alignas(ApplicationObject) unsigned char application_storage_[sizeof(
      ApplicationObject)];
  Ref<ParcelObject> subparcel_;

  ApplicationObject& application() {
    return *reinterpret_cast<ApplicationObject*>(application_storage_);
  }
};

}  // namespace nexo

#endif  // NEXO_BOX_H_
