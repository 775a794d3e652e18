/*
 * Gives a driver object, an application object or a subparcel one owner, with `contents_` telling
 * which member is live. Peek copies the contents out, while Unbox builds on it and then disowns
 * them, so that the closing cleanup destroys nothing the caller now holds. Application objects can
 * also be turned into parcels, by asking their serializer for sizes first and for the data second.
 */
#include "nexo/box.h"

#include <memory>
#include <new>
#include <vector>
#include <utility>

namespace nexo {

// Only `engaged_` is cleared in the source, which is enough to have the destructor function run
// once, by the new owner.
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
  // With every output pointer null this is only a question; any answer but this one, including a
  // request for more room, counts as serializable.
  return serializer_(object_, 0, nullptr, nullptr, nullptr, nullptr, nullptr) !=
         NEXO_RESULT_FAILED_PRECONDITION;
}

Ref<ParcelObject> ApplicationObject::SerializeIntoParcel(
    NodeLinkMemory* memory) const {
  if (!serializer_) return nullptr;
  auto parcel = std::make_unique<Parcel>();
  size_t num_bytes = 0;
  size_t num_handles = 0;
  // The sizing call: null buffers with real counters, so a serializer with something to write
  // answers RESOURCE_EXHAUSTED and leaves the sizes needed.
  NexoResult result = serializer_(object_, 0, nullptr, nullptr, &num_bytes,
                                  nullptr, &num_handles);
  if (result == NEXO_RESULT_OK) {
    // Nothing to carry but the fact of the object.
    return MakeRefCounted<ParcelObject>(std::move(parcel));
  }
  if (result != NEXO_RESULT_RESOURCE_EXHAUSTED) return nullptr;
  if (memory) {
    parcel->AllocateData(num_bytes, /*allow_partial=*/false, *memory);
  } else {
    parcel->AllocateData(num_bytes);
  }
  std::vector<NexoHandle> handles(num_handles, 0);
  // The counters go in as capacities and come back as amounts used. If 100 bytes were asked for
  // and 80 written, the parcel is cut to 80 below.
  size_t written_bytes = num_bytes;
  size_t written_handles = num_handles;
  result = serializer_(object_, 0, nullptr, parcel->data(), &written_bytes,
                       handles.data(), &written_handles);
  // A serializer that now wants more than it asked for is as good as a
  // refusal.
  if (result != NEXO_RESULT_OK || written_bytes > num_bytes ||
      written_handles > num_handles) {
    return nullptr;
  }
  parcel->SetDataSize(written_bytes);
  std::vector<Ref<APIObject>> objects;
  objects.reserve(written_handles);
  for (size_t i = 0; i < written_handles; ++i) {
    // Each handle's reference passes to the parcel.
    if (handles[i]) objects.push_back(APIObject::TakeFromHandle(handles[i]));
  }
  parcel->SetObjects(std::move(objects));
  return MakeRefCounted<ParcelObject>(std::move(parcel));
}

Box::Box(OwnedDriverObject object)
    : APIObject(kBox),
      contents_(Contents::kDriverObject),
      driver_object_(std::move(object)) {}

Box::Box(ApplicationObject object)
    : APIObject(kBox), contents_(Contents::kApplicationObject) {
  // The raw storage holds no object until this placement new, so DestroyContents has to call the
  // destructor by hand. The moved-from parameter is disengaged and destroys nothing.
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
  // Marking the box empty makes a second pass harmless, as when Close is followed by the
  // destructor.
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
      // Each attached object decides for itself, so boxes nested in the subparcel are checked
      // recursively and one empty box inside refuses the whole.
      for (auto& object : parcel->objects()) {
        if (!object->CanSendFrom(sender)) return false;
      }
      return true;
    }
  }
  return false;
}

NexoResult Box::Peek(NexoBoxContents& out) {
  // Cleared before the switch so that fields a content type doesn't use are never left stale.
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
      // Converting to the base first makes the integer an APIObject address, which could differ
      // from the ParcelObject one.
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
      // Disengages the object, so the destructor call made by Close skips the application's
      // destructor function.
      application().Release();
      break;
    case Contents::kSubparcel:
      subparcel_.release();  // The caller now owns this reference.
      break;
    case Contents::kEmpty:
      break;
  }
  // Leaves the box empty, so a second Unbox gets INVALID_ARGUMENT from Peek.
  return Close();
}

}  // namespace nexo
