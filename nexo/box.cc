#include "nexo/box.h"

#include <new>
#include <utility>

namespace nexo {

ApplicationObject::ApplicationObject(ApplicationObject&& other) noexcept
    : object_(other.object_),
      engaged_(std::exchange(other.engaged_, false)),
      serializer_(other.serializer_),
      destructor_(other.destructor_) {}

ApplicationObject::~ApplicationObject() {
  if (engaged_ && destructor_) destructor_(object_, 0, nullptr);
}

uintptr_t ApplicationObject::Release() {
  engaged_ = false;
  return object_;
}

bool ApplicationObject::IsSerializable() const {
  if (!serializer_) return false;
  return serializer_(object_, 0, nullptr, nullptr, nullptr, nullptr, nullptr) !=
         NEXO_RESULT_FAILED_PRECONDITION;
}

Box::Box(OwnedDriverObject object)
    : APIObject(kBox),
      contents_(Contents::kDriverObject),
      driver_object_(std::move(object)) {}

Box::Box(ApplicationObject object)
    : APIObject(kBox), contents_(Contents::kApplicationObject) {
  new (application_storage_) ApplicationObject(std::move(object));
}

Box::Box(Ref<ParcelObject> subparcel)
    : APIObject(kBox),
      contents_(Contents::kSubparcel),
      subparcel_(std::move(subparcel)) {}

Box::~Box() { DestroyContents(); }

void Box::DestroyContents() {
  switch (contents_) {
    case Contents::kEmpty:
      break;
    case Contents::kDriverObject:
      driver_object_.reset();
      break;
    case Contents::kApplicationObject:
      application().~ApplicationObject();
      break;
    case Contents::kSubparcel:
      subparcel_.reset();
      break;
  }
  contents_ = Contents::kEmpty;
}

NexoResult Box::Close() {
  DestroyContents();
  return NEXO_RESULT_OK;
}

OwnedDriverObject Box::TakeDriverObject() {
  if (contents_ != Contents::kDriverObject) return OwnedDriverObject();
  contents_ = Contents::kEmpty;
  return std::move(driver_object_);
}

bool Box::CanSendFrom(Router& sender) {
  switch (contents_) {
    case Contents::kEmpty:
      return false;
    case Contents::kDriverObject:
      return driver_object_.is_valid() && driver_object_.IsSerializable();
    case Contents::kApplicationObject:
      return true;
    case Contents::kSubparcel: {
      Parcel* parcel = subparcel_->parcel();
      if (!parcel) return true;
      for (auto& object : parcel->objects()) {
        if (!object->CanSendFrom(sender)) return false;
      }
      return true;
    }
  }
  return false;
}

NexoResult Box::Peek(NexoBoxContents& out) {
  out.padding = 0;
  out.object = 0;
  out.serializer = nullptr;
  out.destructor = nullptr;
  switch (contents_) {
    case Contents::kEmpty:
      return NEXO_RESULT_INVALID_ARGUMENT;
    case Contents::kDriverObject:
      out.type = NEXO_BOX_TYPE_DRIVER_OBJECT;
      out.object = driver_object_.handle();
      break;
    case Contents::kApplicationObject:
      out.type = NEXO_BOX_TYPE_APPLICATION_OBJECT;
      out.object = application().object();
      out.serializer = application().serializer();
      out.destructor = application().destructor();
      break;
    case Contents::kSubparcel:
      out.type = NEXO_BOX_TYPE_SUBPARCEL;
      out.object = reinterpret_cast<uintptr_t>(
          static_cast<APIObject*>(subparcel_.get()));
      break;
  }
  return NEXO_RESULT_OK;
}

NexoResult Box::Unbox(NexoBoxContents& out) {
  NexoResult result = Peek(out);
  if (result != NEXO_RESULT_OK) return result;
  switch (contents_) {
    case Contents::kDriverObject:
      driver_object_.release();
      break;
    case Contents::kApplicationObject:
      application().Release();
      break;
    case Contents::kSubparcel:
      subparcel_.release();  // The caller now owns this reference.
      break;
    case Contents::kEmpty:
      break;
  }
  return Close();
}

}  // namespace nexo
